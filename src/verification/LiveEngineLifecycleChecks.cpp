#include "enhanced/EnhancedTelemetryClient.h"
#include "measurement/ProcessCounters.h"
#include "measurement/SamplingEngine.h"
#include "platform/Clock.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <set>
#include <unistd.h>
#include <vector>

// The production sampling engine on the real machine: two captures with an injected enhanced
// capture and presence, then queued sleep and wake boundaries and a quick relaunch.
namespace jm::CoreVerifier {
namespace {

constexpr double expectedInterval = 30;
// How far back the relaunch's restored reading lies.
constexpr double relaunchAge = 30;

// Sleeps on the clock that keeps counting through suspend, so a suspend cannot stretch the wait.
void sleepOnContinuousClock(double seconds)
{
    std::uint64_t deadline
        = platform::boottimeNanoseconds() + static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    timespec until {
        static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) { }
}

// One presence key per identity, as the presence tracker keys them.
std::vector<std::string> presenceKeys(const RunningApplications& identities)
{
    std::vector<std::string> keys;
    for (const auto& [pid, identity] : identities)
        keys.push_back(appKey(identity));
    return keys;
}

std::unordered_map<std::string, double> unitValues(const std::set<std::string>& keys)
{
    std::unordered_map<std::string, double> values;
    for (const auto& key : keys)
        values.emplace(key, 1.0);
    return values;
}

// A second of running time for every application, and of foreground time for the active ones.
PresenceResult observedSecondOfPresence(const RunningApplications& identities)
{
    auto keys = presenceKeys(identities);
    PresenceResult presence;
    presence.running = unitValues({keys.begin(), keys.end()});
    for (const auto& [pid, identity] : identities) {
        if (identity.isActive)
            presence.foreground[appKey(identity)] = 1.0;
    }
    presence.observed = true;
    return presence;
}

// The enhanced fixture with this process's own lifetime proven across the capture.
EnhancedTelemetrySnapshot enhancedFixtureWithOwnStart()
{
    auto snapshot = makeEnhancedSnapshotFixture();
    auto own = processStartTimes(std::vector<std::int32_t> {::getpid()});
    snapshot.verifiedProcessStarts = keepUnchangedProcessStarts(own, own);
    return snapshot;
}

SystemInterval sample(SamplingEngine& engine, const RunningApplications& identities,
    const PresenceResult& presence = AppPresenceTracker::emptyDrain(),
    std::optional<EnhancedTelemetrySnapshot> enhanced = std::nullopt)
{
    return engine.sample({identities, presence, std::move(enhanced), expectedInterval});
}

std::vector<SessionEventType> eventTypes(const SystemInterval& interval)
{
    std::vector<SessionEventType> types;
    if (interval.event)
        types.push_back(interval.event->type);
    for (const auto& event : interval.laterEvents)
        types.push_back(event.type);
    return types;
}

void requireAttributedLiveInterval(const SystemInterval& live)
{
    require(live.readableProcessCount >= 2, "Cross-application process counters were unavailable.");
    require(!live.apps.empty(), "No application deltas were attributed.");

    bool enhancedEvidence = false, qosEvidence = false;
    std::vector<const ProcessInterval*> ownLifetimes;
    const std::int32_t ownPID = ::getpid();
    for (const auto& app : live.apps) {
        enhancedEvidence = enhancedEvidence || app.enhancedProcessCount > 0;
        qosEvidence = qosEvidence || app.qosUserInteractiveNanoseconds != 0;
        for (const auto& process : app.processes) {
            if (process.key.pid == ownPID)
                ownLifetimes.push_back(&process);
        }
    }
    require(enhancedEvidence, "Enhanced evidence did not enter attribution.");
    require(qosEvidence, "QoS evidence did not enter the application and process audit trail.");
    bool terminatedKept = std::any_of(ownLifetimes.begin(), ownLifetimes.end(),
        [](const ProcessInterval* process) { return process->isTerminated; });
    require(ownLifetimes.size() >= 2 && terminatedKept,
        "A terminated process lifetime was collapsed into the current process after PID reuse.");

    require(live.attributedShare + live.unallocatedShare == 1.0,
        "Allocation did not preserve the explicit remainder.");
    double appShares = 0;
    for (const auto& app : live.apps)
        appShares += app.attributedShare;
    require(
        appShares <= live.attributedShare + 0.000001, "Application shares exceeded the modeled allocation.");
}

// A relaunch restores a reading `relaunchAge` seconds old on this boot, which needs that much
// uptime; right after boot, wait until there is.
void awaitRelaunchUptime()
{
    double missing = relaunchAge - platform::uptimeSeconds();
    if (missing > 0)
        sleepOnContinuousClock(missing);
}

// A discharging battery with a level, so the forecast gate is tested whatever the machine is on.
BatterySnapshot dischargingFixtureBattery()
{
    return {0.8, std::string(batteryPowerSource), false, -500, 12000, std::nullopt, false};
}

} // namespace

SystemInterval verifyAttributionAndLifecycle(const RunningApplications& identities)
{
    SamplingEngine engine;
    sample(engine, identities, AppPresenceTracker::emptyDrain(), enhancedFixtureWithOwnStart());
    sleepOnContinuousClock(1.2);

    SystemInterval live
        = sample(engine, identities, observedSecondOfPresence(identities), enhancedFixtureWithOwnStart());
    requireAttributedLiveInterval(live);

    engine.record(SessionEventType::sleep, "Injected sleep");
    engine.record(SessionEventType::wake, "Injected wake");
    auto boundary = sample(engine, identities);
    require(eventTypes(boundary) == std::vector {SessionEventType::sleep, SessionEventType::wake},
        "A queued sleep or wake boundary was lost.");
    require(boundary.duration == 0,
        "Lifecycle boundaries allowed cumulative counters to bridge a discontinuity.");

    sleepOnContinuousClock(0.3);
    auto afterWake = sample(engine, identities);
    require(!afterWake.event && afterWake.laterEvents.empty() && afterWake.duration > 0,
        "A wake discarded the following measured interval.");

    awaitRelaunchUptime();
    SamplingEngine relaunched;
    relaunched.restore(
        {Date::now() - relaunchAge, platform::uptimeSeconds() - relaunchAge, live.battery, std::nullopt});
    auto first = sample(relaunched, identities);
    require(eventTypes(first) == std::vector {SessionEventType::launch} && first.duration == 0,
        "A quick relaunch split the battery session or bridged counters across the restart.");

    verifyShortHistoryForecastGate(live.battery);
    verifyShortHistoryForecastGate(dischargingFixtureBattery());
    return live;
}

} // namespace jm::CoreVerifier
