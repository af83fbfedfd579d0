#pragma once

#include "measurement/EnhancedIdentityResolver.h"
#include "measurement/MachineSource.h"
#include "measurement/Records.h"
#include "measurement/RunningApplications.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

// Turns successive whole-machine readings into measured intervals. Between two captures it decides
// whether their counters may be subtracted at all: a sleep, a restart, a clock change, a pause or a
// change of what may be read breaks the chain and is recorded as a session event, never bridged.
//
// Not thread-safe: its owner runs every call on one serial executor, one call at a time.
class SamplingEngine {
public:
    explicit SamplingEngine(std::unique_ptr<MachineSource> source = makeSystemMachineSource());

    // Once, after the history opened, with its newest saved reading.
    void restore(const RecordedState& state);
    // Queues a session boundary the desktop reported; a repeat of the last queued kind is held once.
    void record(SessionEventType type, const std::string& detail);

    struct SampleInput {
        RunningApplications runningApplications;
        PresenceResult presence;
        std::optional<EnhancedTelemetrySnapshot> enhanced;
        double expectedInterval = 0;
    };
    // One standard capture.
    SystemInterval sample(const SampleInput& input);

    struct Classification {
        std::vector<SessionEvent> events;
        bool resetDeltas = false;
    };
    Classification classifyEvents(Date now, const BatterySnapshot& battery, std::int64_t readableCount,
        double uptime, double expectedInterval);

    // The previous reading the next capture compares with.
    struct Previous {
        std::unordered_map<ProcessInstanceKey, ProcessCumulative, ProcessInstanceKeyHash> processes;
        std::optional<Date> timestamp;
        std::optional<double> uptime;
        std::optional<std::uint64_t> absoluteTime;
        std::optional<BatterySnapshot> battery;
        std::optional<std::int64_t> readableProcessCount;
        std::optional<std::uint32_t> bootFingerprint;
    };
    const Previous& previous() const { return previous_; }
    const std::vector<SessionEvent>& pendingEvents() const { return pendingEvents_; }
    bool pendingDeltaReset() const { return pendingDeltaReset_; }
    const EnhancedIdentityResolver& enhancedIdentities() const { return enhancedIdentities_; }

private:
    std::optional<std::uint32_t> currentBootFingerprint();
    void rememberReading(Date now, double uptime, std::uint64_t absoluteTime, const BatterySnapshot& battery,
        std::vector<ProcessCumulative>&& processes);

    std::unique_ptr<MachineSource> source_;
    Previous previous_;
    std::vector<SessionEvent> pendingEvents_;
    bool pendingDeltaReset_ = false;
    EnhancedIdentityResolver enhancedIdentities_;
    bool awaitingFirstCapture_ = true;
};

// The reading a session event is derived from, for the pure rule below.
struct PreviousReading {
    std::optional<Date> timestamp;
    std::optional<double> uptime;
    std::optional<BatterySnapshot> battery;
    std::optional<std::int64_t> readableProcessCount;
    // Whether it was taken in the boot the new reading is taken in, when both boots are known. Then
    // a restart is a change of boot, whatever the clocks say; otherwise the clocks decide.
    std::optional<bool> sameBoot;
};

// At most one event derived from the clocks and two readings, in the fixed order of tests: timing
// unusable, first reading, timing recovered, reboot, battery change, cross-application permission,
// clock change, paused sampling. Pure; no side effects.
std::optional<SessionEvent> deriveSessionEvent(const PreviousReading& previous, bool resumed, Date now,
    const BatterySnapshot& battery, std::int64_t readableCount, double uptime, double expectedInterval);

// The uptime step beyond which sampling counts as paused: 2.5 × the expected interval, at least 45 s,
// and 75 s when the interval is unusable.
double gapThreshold(double expectedInterval);

// Whether the wall clock moved more than 5 s against the uptime between the two readings.
bool wallClockMoved(const PreviousReading& previous, Date now, double uptime);

// Whether a pending enhanced capture may be merged into this capture: at most 300 s old and not from
// the future, newer than the previous capture, and not older than the latest non-launch event.
bool isAcceptableEnhancedCapture(Date captureTime, Date now, std::optional<Date> previousCaptureTime,
    const std::optional<SessionEvent>& latestEvent);

} // namespace jm
