// The model's making, its publishing of changes, the sheet flags and the derivations from a
// workspace snapshot that every concern shares.

#include "model/JoulemarksModel.h"

#include "platform/power/PowerState.h"

#include <algorithm>

namespace jm {
namespace {

constexpr double initialCustomRangeSeconds = 1800;

// Without a window: the application never counts as active, nothing is visible and no export can
// be saved.
class HeadlessEnvironment final : public ModelEnvironment {
public:
    bool applicationIsActive() const override { return false; }
    bool hasVisibleWindow() const override { return false; }
    QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest&, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// The placeholder before the first sample: no level, no power source, only the system's Low Power
// Mode flag as it is now. Never a reading of 0.
BatterySnapshot placeholderBattery()
{
    BatterySnapshot battery;
    battery.powerSource = std::string(unavailablePowerSource);
    battery.lowPowerMode = platform::lowPowerModeFromPlatformProfile(); // never a bus wait on the main thread
    return battery;
}

} // namespace

// Makes the services and the initial state; starts no task, opens no history and does not start
// collection (startCollection does).
JoulemarksModel::JoulemarksModel(std::shared_ptr<Actor<TelemetryStore>> store,
    std::shared_ptr<ModelEnvironment> environment, QObject* parent)
    : QObject(parent)
    , workspace_(platform::makeSystemWorkspace())
    , environment_(environment ? std::move(environment) : std::make_shared<HeadlessEnvironment>())
    , store_(std::move(store))
    , latestBattery_(placeholderBattery())
{
    // The engine is made on its own executor: its machine source opens nothing on this thread.
    engine_->make([] { return std::make_unique<SamplingEngine>(); });
    Date now = Date::now();
    published_.customRange = DateRange {now - initialCustomRangeSeconds, now};
    published_.enhancedStatus = currentEnhancedStatus();
}

// Tasks hold the model weakly and end when they find it gone; cancelling their waits here only lets
// them find it sooner, so that nothing sleeps on after the model for minutes. Saves in flight are
// not cancellable and complete.
JoulemarksModel::~JoulemarksModel()
{
    for (auto* task : {&samplingTask_, &refreshTask_, &selectedDetailsTask_, &selectedPaginationTask_,
             &enhancedCaptureTask_, &enhancedRecoveryTask_, &transientMessageTask_, &exportTask_}) {
        if (*task)
            (*task)->cancel();
    }
}

JoulemarksModel::Published& JoulemarksModel::publish()
{
    if (!changeAnnounced_) {
        changeAnnounced_ = true;
        QMetaObject::invokeMethod(
            this, [this] { announceChanges(); }, Qt::QueuedConnection);
    }
    return published_;
}

void JoulemarksModel::announceChanges()
{
    changeAnnounced_ = false;
    emit changed();
}

void JoulemarksModel::setShowsMethodology(bool shows)
{
    publish().showsMethodology = shows;
}

void JoulemarksModel::setShowsEnhancedTelemetry(bool shows)
{
    publish().showsEnhancedTelemetry = shows;
}

std::unordered_map<std::string, std::vector<RunningAppIdentity>> JoulemarksModel::identitiesByAppKey(
    const std::vector<RunningAppIdentity>& identities)
{
    std::unordered_map<std::string, std::vector<RunningAppIdentity>> groups;
    for (const auto& identity : identities)
        groups[appKey(identity)].push_back(identity);
    return groups;
}

// An application's processes are those of its primary instances; one that has none counts all.
std::unordered_map<std::string, std::set<std::int32_t>> JoulemarksModel::processIDsByAppKey(
    const RunningApplications& snapshot)
{
    std::vector<RunningAppIdentity> userFacing;
    for (const auto& [pid, identity] : snapshot) {
        if (identity.isUserFacing)
            userFacing.push_back(identity);
    }
    std::unordered_map<std::string, std::set<std::int32_t>> table;
    for (const auto& [key, group] : identitiesByAppKey(userFacing)) {
        bool hasPrimary = std::any_of(group.begin(), group.end(),
            [](const RunningAppIdentity& identity) { return identity.isPrimaryApplication; });
        auto& pids = table[key];
        for (const auto& identity : group) {
            if (identity.isPrimaryApplication || !hasPrimary)
                pids.insert(identity.pid);
        }
    }
    return table;
}

std::unordered_map<std::string, AppCurrentEvidence> JoulemarksModel::filterEvidence(
    const std::unordered_map<std::string, AppCurrentEvidence>& evidence,
    const std::unordered_set<std::string>& keys)
{
    std::unordered_map<std::string, AppCurrentEvidence> kept;
    for (const auto& [key, entry] : evidence) {
        if (keys.contains(key))
            kept.emplace(key, entry);
    }
    return kept;
}

} // namespace jm
