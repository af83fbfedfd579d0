#include "verification/InteractionFixture.h"

#include "enhanced/EnhancedTelemetryClient.h"
#include "model/ModelClock.h"
#include "platform/Clock.h"
#include "verification/FixtureDatabase.h"
#include "verification/Fixtures.h"
#include "verification/ModelPolls.h"

#include <algorithm>
#include <set>

namespace jm::CoreVerifier {
namespace {

constexpr double fixtureSpanSeconds = 1200; // twenty intervals of a minute, the newest ending now

constexpr const char* processOutage = "ALTER TABLE process_samples RENAME TO unavailable_process_samples;";
constexpr const char* processRestore = "ALTER TABLE unavailable_process_samples RENAME TO process_samples;";
constexpr const char* applicationOutage = "ALTER TABLE app_samples RENAME TO unavailable_app_samples;";
constexpr const char* applicationRestore = "ALTER TABLE unavailable_app_samples RENAME TO app_samples;";

// Nothing of the user's: no helper registration, no defaults, and a client whose captures fail
// their check before any connection is made (it knows no bundle). Collection never starts, so no
// workspace snapshot is taken: every application's live state stays unknown.
JoulemarksModel::Services isolatedServices()
{
    JoulemarksModel::Services services;
    services.enhancedClient = EnhancedTelemetryClient::create(EnhancedTelemetryClient::standardSettings(""));
    services.clock = ModelClock::boottime();
    return services;
}

} // namespace

InteractionFixture::InteractionFixture()
    : folder_(FixtureKind::interaction)
    , database_(folder_.file("interaction.sqlite"))
    , base_(Date::now() - fixtureSpanSeconds)
    , store_(std::make_shared<Actor<TelemetryStore>>())
{ }

QCoro::Task<> InteractionFixture::open()
{
    // The history is written on the store's own executor, never on the main thread.
    auto seeding = [database = database_, base = base_] { return seedInteractionFixture(database, base); };
    auto filling = store_->create(std::stop_token(), std::move(seeding));
    co_await filling;
    // Without an environment the model is headless: never active, no window and no save panel.
    model_ = std::make_unique<JoulemarksModel>(store_);
    model_->useServices(isolatedServices());
}

QCoro::Task<> InteractionFixture::settle(const char* failure, ShownCondition settled) const
{
    auto wait = awaitModelState(failure, *model_, std::move(settled));
    co_await wait;
}

QCoro::Task<> InteractionFixture::pause(double seconds)
{
    auto sleep = sleepFor(seconds, std::stop_token());
    co_await sleep;
}

void InteractionFixture::takeProcessesOutOfService()
{
    executeFixtureSQL(database_, processOutage);
    processOutage_ = true;
}

void InteractionFixture::restoreProcesses()
{
    executeFixtureSQL(database_, processRestore);
}

void InteractionFixture::takeApplicationsOutOfService()
{
    executeFixtureSQL(database_, applicationOutage);
    applicationOutage_ = true;
}

void InteractionFixture::restoreApplications()
{
    executeFixtureSQL(database_, applicationRestore);
}

// A table that is already back makes its statement fail harmlessly.
void InteractionFixture::repairOutages() noexcept
{
    auto attempt = [this](const char* statement) {
        try {
            executeFixtureSQL(database_, statement);
        } catch (...) { }
    };
    if (applicationOutage_)
        attempt(applicationRestore);
    if (processOutage_ || applicationOutage_)
        attempt(processRestore);
}

QCoro::Task<> InteractionFixture::close()
{
    repairOutages();
    if (model_) {
        model_->stopCollection();
        model_.reset();
    }
    // Tasks the model left behind hold the store until they have seen it gone; let them end, so
    // that the store closes its files before the folder is removed. Never longer than the waits.
    const double deadline = platform::uptimeSeconds() + 5.0;
    while (store_.use_count() > 1 && platform::uptimeSeconds() < deadline) {
        auto turn = pause(0.010);
        co_await turn;
    }
    store_.reset();
}

std::vector<std::string> appKeys(const std::vector<AppSummary>& apps)
{
    std::vector<std::string> keys;
    for (const auto& app : apps)
        keys.push_back(app.key);
    return keys;
}

std::vector<std::string> lifetimeKeys(const std::vector<ProcessSummary>& processes)
{
    std::vector<std::string> keys;
    for (const auto& process : processes)
        keys.push_back(std::to_string(process.pid) + ":" + std::to_string(process.startAbsoluteTime));
    return keys;
}

bool hasOnlyOlderFixtureProcesses(const std::vector<ProcessSummary>& processes)
{
    return std::all_of(processes.begin(), processes.end(),
        [](const ProcessSummary& process) { return process.pid >= 1000 && process.pid < 2000; });
}

bool allDistinct(const std::vector<std::string>& texts)
{
    return std::set<std::string>(texts.begin(), texts.end()).size() == texts.size();
}

} // namespace jm::CoreVerifier
