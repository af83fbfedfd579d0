/*
 * Decides whether two successive captures may be compared and names what came between them. A
 * saved reading can seed the previous state before the first capture, and boundaries reported from
 * outside wait in a queue. At each capture classifyEvents drains that queue, derives at most one
 * event from the clocks, battery and readable process count, and merges the two into an ordered
 * list. Any event, a pending reset or the first capture makes it ask for a delta reset. It must
 * run before the previous reading is replaced, and once per capture, because it consumes the state
 * it reads.
 */
#include "measurement/SamplingEngine.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

constexpr double clockSlackSeconds = 5;
// Used for the first capture after a saved reading in place of the caller's interval; it allows a
// step of 2.5 × 240 = 600 s before a pause is reported.
constexpr double resumedExpectedInterval = 240;

bool batteryTelemetryKnown(const BatterySnapshot& battery)
{
    return battery.powerSource == batteryPowerSource || battery.powerSource == acPowerSource;
}

bool isDischarging(const BatterySnapshot& battery)
{
    return battery.powerSource == batteryPowerSource && !battery.isCharging;
}

SessionEvent eventAt(SessionEventType type, Date now, double uptime, std::string detail)
{
    return SessionEvent {type, now, uptime, std::move(detail)};
}

// Reports at most one change, testing availability first because the other comparisons mean
// nothing if either side is unknown.
std::optional<SessionEvent> batteryChange(
    const BatterySnapshot& before, const BatterySnapshot& now, Date time, double uptime)
{
    bool knownBefore = batteryTelemetryKnown(before), knownNow = batteryTelemetryKnown(now);
    if (knownBefore != knownNow) {
        return eventAt(SessionEventType::permissionChange, time, uptime,
            knownNow ? "Battery telemetry became available" : "Battery telemetry became unavailable");
    }
    if (!knownNow)
        return std::nullopt;
    // Leaving battery power counts as charging even if the battery is not being charged, for
    // example on external power with a full battery.
    if (isDischarging(before) != isDischarging(now)) {
        return eventAt(isDischarging(now) ? SessionEventType::unplugged : SessionEventType::charging, time,
            uptime, now.powerSource);
    }
    // Reached only if both readings agree on discharging, as when the charging flag flips on
    // external power. A stop has the same event type as a start; only the detail differs.
    if (before.isCharging != now.isCharging) {
        return eventAt(SessionEventType::charging, time, uptime,
            now.isCharging ? "Battery charging started" : "Battery charging stopped");
    }
    return std::nullopt;
}

bool holdsExplainedPause(const std::vector<SessionEvent>& events)
{
    return std::any_of(events.begin(), events.end(), [](const SessionEvent& event) {
        return event.type == SessionEventType::sleep || event.type == SessionEventType::wake
            || event.type == SessionEventType::userSwitch;
    });
}

// These are the kinds that deriveSessionEvent tests before the clock, so they can hide a clock
// change found in the same interval.
bool isReadingChange(SessionEventType type)
{
    return type == SessionEventType::unplugged || type == SessionEventType::charging
        || type == SessionEventType::permissionChange;
}

} // namespace

double gapThreshold(double expectedInterval)
{
    constexpr double fallback = 75, floor = 45;
    if (!std::isfinite(expectedInterval) || expectedInterval <= 0)
        return fallback;
    // An interval of 10 s gives 25 and is raised to 45, 30 s gives 75, and 60 s gives 150. A
    // product that overflows to infinity uses the fallback.
    double threshold = 2.5 * expectedInterval;
    if (!std::isfinite(threshold))
        return fallback;
    return std::max(threshold, floor);
}

bool wallClockMoved(const PreviousReading& previous, Date now, double uptime)
{
    if (!previous.timestamp || !previous.uptime)
        return false;
    // Counts in either direction: a wall step of 70 s against an uptime step of 60 s differs by 10
    // and is a move, while a difference of exactly 5 is not.
    return std::fabs((now - *previous.timestamp) - (uptime - *previous.uptime)) > clockSlackSeconds;
}

std::optional<SessionEvent> deriveSessionEvent(const PreviousReading& previous, bool resumed, Date now,
    const BatterySnapshot& battery, std::int64_t readableCount, double uptime, double expectedInterval)
{
    using Type = SessionEventType;
    // Tested first because the later arithmetic and comparisons need finite times.
    if (!now.isFinite() || !std::isfinite(uptime) || uptime < 0)
        return eventAt(Type::telemetryGap, now, uptime, "Collection timing unavailable");
    if (!previous.timestamp || !previous.uptime || !previous.battery)
        return eventAt(Type::launch, now, uptime, "Collection started");
    if (!previous.timestamp->isFinite() || !std::isfinite(*previous.uptime) || *previous.uptime < 0)
        return eventAt(Type::telemetryGap, now, uptime, "Collection timing recovered");

    // Now minus uptime is the wall time of this boot; a resumed reading saved well before it belongs
    // to an earlier boot.
    double bootTime = now.secondsSince1970() - uptime;
    // Known boot identity decides first, though an uptime that fell still means a restart.
    // Otherwise a resumed reading is also checked against the boot time: with now at 10000 and
    // uptime 1000 the boot was at 9000, so a reading saved at 8990 is from an earlier boot, while
    // one at 8996 is within the slack.
    bool restarted = previous.sameBoot ? !*previous.sameBoot || uptime < *previous.uptime
                                       : uptime < *previous.uptime
            || (resumed && previous.timestamp->secondsSince1970() + clockSlackSeconds < bootTime);
    if (restarted)
        return eventAt(Type::reboot, now, uptime, "System uptime restarted");
    if (auto change = batteryChange(*previous.battery, battery, now, uptime))
        return change;
    // Only a crossing between zero and non-zero matters: 12 to 3 is no event, 12 to 0 is. A
    // restored state has no count, so the test is skipped then.
    if (previous.readableProcessCount && (readableCount == 0) != (*previous.readableProcessCount == 0)) {
        return eventAt(Type::permissionChange, now, uptime,
            readableCount != 0 ? "Cross-application telemetry became available"
                               : "Cross-application telemetry became unavailable");
    }
    double uptimeStep = uptime - *previous.uptime;
    if (wallClockMoved(previous, now, uptime))
        return eventAt(Type::clockChange, now, uptime, "Wall clock changed");
    if (uptimeStep > gapThreshold(resumed ? resumedExpectedInterval : expectedInterval))
        return eventAt(Type::telemetryGap, now, uptime, "Sampling paused");
    return std::nullopt;
}

SamplingEngine::SamplingEngine(std::unique_ptr<MachineSource> source)
    : source_(std::move(source))
{ }

void SamplingEngine::restore(const RecordedState& state)
{
    // Ignored once a capture was classified or a timestamp is present, so saved data cannot
    // overwrite a live reading.
    if (!awaitingFirstCapture_ || previous_.timestamp)
        return;
    // No process counters or ticks are restored, so a restored reading serves to classify events
    // and not to subtract counters.
    previous_.timestamp = state.timestamp;
    previous_.uptime = state.uptime;
    previous_.battery = state.battery;
    previous_.bootFingerprint = state.bootFingerprint;
}

std::optional<std::uint32_t> SamplingEngine::currentBootFingerprint()
{
    auto identity = source_->bootIdentity();
    return identity ? std::optional(bootFingerprint(*identity)) : std::nullopt;
}

void SamplingEngine::record(SessionEventType type, const std::string& detail)
{
    // Only the last queued event is compared, so sleep, wake, sleep stays three events. A dropped
    // repeat leaves the first one's time in place.
    if (!pendingEvents_.empty() && pendingEvents_.back().type == type)
        return;
    // Coalition identifiers do not survive a restart.
    if (type == SessionEventType::reboot)
        enhancedIdentities_.forgetAll();
    pendingDeltaReset_ = true;
    Date now = source_->now();
    double uptime = source_->uptime();
    pendingEvents_.push_back(SessionEvent {type, now, uptime, detail});
}

SamplingEngine::Classification SamplingEngine::classifyEvents(Date now, const BatterySnapshot& battery,
    std::int64_t readableCount, double uptime, double expectedInterval)
{
    // Both flags are read before the member is cleared. A first capture with a timestamp already
    // present continues from a restored reading.
    bool first = awaitingFirstCapture_;
    bool resumed = first && previous_.timestamp.has_value();
    awaitingFirstCapture_ = false;

    auto boot = currentBootFingerprint();
    PreviousReading reading {
        previous_.timestamp, previous_.uptime, previous_.battery, previous_.readableProcessCount, {}};
    // Left empty unless both fingerprints are known, which makes deriveSessionEvent fall back to
    // the clocks.
    if (boot && previous_.bootFingerprint)
        reading.sameBoot = *boot == *previous_.bootFingerprint;
    // Stored after the comparison, even if absent, so the next capture compares with this boot and
    // not an older one.
    previous_.bootFingerprint = boot;
    auto derived
        = deriveSessionEvent(reading, resumed, now, battery, readableCount, uptime, expectedInterval);

    Classification result;
    // Queued events go first, ahead of those derived now. The explicit clear puts the moved-from
    // vector in a known empty state.
    result.events = std::move(pendingEvents_);
    pendingEvents_.clear();
    // A battery or permission change takes the derived event's place, but a clock that moved in the
    // same interval is a boundary of its own: the history needs it to date what came before.
    if (derived && isReadingChange(derived->type) && wallClockMoved(reading, now, uptime))
        result.events.push_back(eventAt(SessionEventType::clockChange, now, uptime, "Wall clock changed"));
    // Without the boots' identifiers, a boot that seems to have started after the saved reading
    // while the uptime ran on may as well be the same boot with its clock set forward while the
    // application was closed: the history is told of both, and keeps what either reading keeps.
    if (derived && derived->type == SessionEventType::reboot && !reading.sameBoot && reading.uptime
        && uptime >= *reading.uptime && wallClockMoved(reading, now, uptime))
        result.events.push_back(eventAt(SessionEventType::clockChange, now, uptime, "Wall clock changed"));
    // A pause already explained by sleep or a user switch is not reported a second time.
    if (derived && !(derived->type == SessionEventType::telemetryGap && holdsExplainedPause(result.events)))
        result.events.push_back(std::move(*derived));
    // The launch goes last, after whatever happened while the application was closed.
    if (resumed)
        result.events.push_back(eventAt(SessionEventType::launch, now, uptime, "Collection started"));
    // The first capture resets even when resumed, as it has no process baselines.
    result.resetDeltas = first || pendingDeltaReset_ || !result.events.empty();
    pendingDeltaReset_ = false;
    return result;
}

} // namespace jm
