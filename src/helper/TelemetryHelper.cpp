#include "helper/TelemetryHelper.h"

#include "base/Paths.h"
#include "enhanced/SigningRequirement.h"
#include "helper/ActiveSampler.h"
#include "helper/TelemetryProtocol.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/service/ApprovalRecords.h"

#include <vector>

namespace jm::helper {
namespace {

// Connecting and owning the name; a bus daemon that takes longer is not serving anyone anyway.
constexpr std::chrono::seconds busSetupBudget {5};

constexpr const char* refusalText = "This user or program is not allowed to read enhanced detail.";

} // namespace

TelemetryHelperSettings TelemetryHelperSettings::installed(const std::string& helperExecutable)
{
    TelemetryHelperSettings settings;
    settings.samplerPath
        = appendingPathComponent(deletingLastPathComponent(helperExecutable), samplerFileName);
    settings.approvalFolder = platform::approvalRecordFolder;
    settings.callerMeetsRequirement
        = [](pid_t process) { return bool(platform::checkRunningCode(process, appSigningRequirement())); };
    settings.watchTermination = true;
    return settings;
}

TelemetryHelper::TelemetryHelper(TelemetryHelperSettings settings)
    : settings_(std::move(settings))
    , lifetime_([this](std::uint64_t generation) { armIdleTimer(generation); })
    , approvals_(settings_.approvalFolder)
{ }

TelemetryHelper::~TelemetryHelper()
{
    // The capture thread may still be running a sampler; it ends within its bounds.
    service_.reset();
}

std::unique_ptr<TelemetryHelper> TelemetryHelper::start(TelemetryHelperSettings settings)
{
    std::unique_ptr<TelemetryHelper> helper(new TelemetryHelper(std::move(settings)));
    if (!helper->loop_.isUsable())
        return nullptr;
    if (helper->settings_.watchTermination
        && !helper->loop_.watchTermination([raw = helper.get()] { raw->handleTermination(); }))
        return nullptr;
    helper->service_
        = std::make_unique<TelemetryCaptureService>(helper->lifetime_, helper->settings_.samplerPath);
    auto* raw = helper.get();
    helper->approvals_.watch();
    helper->loop_.watchReadable(helper->approvals_.fd(), [raw] { raw->recheckApprovals(); });
    helper->bus_ = platform::BusServer::open(
        helper->settings_.bus, telemetryServiceName, {telemetryObjectPath, telemetryInterface, captureMethod},
        [raw](platform::BusCall call) { raw->handleCall(std::move(call)); },
        [raw](const std::string& name) { raw->handleDeparture(name); }, busSetupBudget);
    if (!helper->bus_)
        return nullptr;
    // Nobody has called yet: an extra end arms the first idle exit.
    helper->lifetime_.connectionEnded();
    return helper;
}

int TelemetryHelper::run()
{
    return loop_.run(*bus_);
}

void TelemetryHelper::requestStop()
{
    loop_.post([this] { loop_.stop(0); });
}

bool TelemetryHelper::mayServe(const platform::BusCaller& caller)
{
    // The approval is the real gate: a user can still inject code into their own process. It is
    // also the cheap one, so a refused user costs one look at a file.
    return platform::isUserApproved(caller.user, settings_.approvalFolder) && settings_.callerMeetsRequirement
        && settings_.callerMeetsRequirement(caller.process);
}

// One served call, from its arrival to its answer.
struct TelemetryHelper::PendingCall {
    platform::BusCall call;
    uid_t user;
};

void TelemetryHelper::handleCall(platform::BusCall call)
{
    auto caller = bus_->caller(call.sender());
    if (!caller || !mayServe(*caller)) {
        call.refuse(refusalText);
        // A counted connection whose user is no longer approved stops keeping the helper alive.
        if (caller)
            forgetConnection(call.sender());
        return;
    }
    countConnection(call.sender(), caller->user);
    // The reply may come from the capture's thread; the bus is answered from the loop's.
    auto pending = std::make_shared<PendingCall>(PendingCall {std::move(call), caller->user});
    bool admitted = service_->captureTelemetry(
        caller->user, [this, pending](std::optional<std::string> sample, std::optional<std::string> error) {
            loop_.post([this, pending, sample = std::move(sample), error = std::move(error)]() mutable {
                finishCall(*pending, std::move(sample), std::move(error));
            });
        });
    if (admitted)
        capturing_ = pending;
}

void TelemetryHelper::finishCall(
    PendingCall& pending, std::optional<std::string> sample, std::optional<std::string> error)
{
    if (capturing_.get() == &pending)
        capturing_.reset();
    // The user may have lost the approval while the capture ran.
    if (!platform::isUserApproved(pending.user, settings_.approvalFolder)) {
        forgetConnection(pending.call.sender());
        pending.call.refuse(refusalText);
        return;
    }
    std::string_view bytes = sample ? std::string_view(*sample) : std::string_view();
    pending.call.replyBytesAndText(bytes, error ? *error : std::string());
}

void TelemetryHelper::countConnection(const std::string& uniqueName, uid_t user)
{
    if (!connections_.emplace(uniqueName, user).second)
        return;
    lifetime_.activityStarted();
    // The folder may have been made since the helper started, or made again.
    approvals_.watch();
}

void TelemetryHelper::forgetConnection(const std::string& uniqueName)
{
    if (connections_.erase(uniqueName) > 0)
        lifetime_.connectionEnded();
}

void TelemetryHelper::handleDeparture(const std::string& uniqueName)
{
    forgetConnection(uniqueName);
}

// A record was added, removed or replaced: users no longer approved stop being served at once,
// their connections no longer count and a capture of theirs is stopped.
void TelemetryHelper::recheckApprovals()
{
    if (!approvals_.takeChanges())
        return;
    approvals_.watch();
    std::vector<std::string> revoked;
    for (const auto& [name, user] : connections_) {
        if (!platform::isUserApproved(user, settings_.approvalFolder))
            revoked.push_back(name);
    }
    for (const auto& name : revoked)
        forgetConnection(name);
    // The capture then fails, and its answer is the refusal.
    if (capturing_ && !platform::isUserApproved(capturing_->user, settings_.approvalFolder))
        ActiveSampler::shared().terminateActiveProcess();
}

void TelemetryHelper::armIdleTimer(std::uint64_t generation)
{
    // Only the timer of the latest generation can ever end the helper, so one timer suffices:
    // arming it again replaces an earlier one that would have found its generation changed.
    loop_.post([this, generation] {
        loop_.armTimer(std::chrono::seconds(ConnectionLifetime::idleSeconds), [this, generation] {
            // Stopping the loop stops admission too, so nothing can start between here and the exit.
            lifetime_.exitIfIdle(generation, [this] { loop_.stop(0); });
        });
    });
}

void TelemetryHelper::handleTermination()
{
    ActiveSampler::shared().terminateActiveProcess();
    loop_.stop(0);
}

} // namespace jm::helper
