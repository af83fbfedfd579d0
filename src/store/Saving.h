#pragma once

// Saving one measured interval: its sample row, its application and process rows and its session
// events in one immediate transaction, the wall clock watched against the uptime around it, and
// after the commit the decision whether to prune.

#include "measurement/Records.h"
#include "store/Database.h"
#include "store/TelemetryStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace jm {

// What the clock test makes of a capture compared with the newest saved sample. A clock-suspect
// capture protects the history saved before it until the change is proven; a postponing one only
// holds the prune back, so that no row is judged by a clock that may have just moved.
// When the boots of both samples are known, nothing is suspect: a change of boot only holds the
// prune back, and a step within one boot is a jump of known size, marked at once.
struct ClockAssessment {
    bool postponesPruning = false;
    bool isClockSuspect = false;
    bool bootChanged = false;
    std::optional<double> knownJump;
    bool operator==(const ClockAssessment&) const = default;
};

// With both boots known: another boot postpones pruning; within the same boot a wall clock that
// moved more than 5 s against the uptime is a jump of that size, which postpones pruning too.
// Otherwise the clocks alone decide. An uptime that ran back is another boot all the same. For a
// sample seeded at open the machine may have booted more than 5 s after it: the two clocks cannot
// be compared, so that capture only postpones pruning. Otherwise a capture whose wall clock and
// uptime moved more than 5 s apart, or whose wall clock went back more than 5 s, is suspect.
// Without a previous sample nothing is.
ClockAssessment assessClock(const TelemetryStore::SavedState& state, const SystemInterval& interval);

// Monotonic seconds for the pruning schedule: the uptime clock, which counts through suspend.
using MonotonicSeconds = std::function<double()>;

// The whole save, `TelemetryStore::save` on the store's connection and state. Validates before any
// transaction; a failure between BEGIN and COMMIT rolls every row of this save back and leaves
// `state` as it was. After the commit it prunes when due (an hour of monotonic time since the last
// decision, the first save, or while the last prune ran out of time), never for a capture that
// postpones pruning or carries a clock change; a failed prune is dropped. Returns whether no
// retention protection is pending; when that test fails it raises, though the capture is committed.
bool saveInterval(Database& database, TelemetryStore::SavedState& state, const SystemInterval& interval,
    const MonotonicSeconds& monotonicSeconds);

// The row writers, run only inside the save's transaction.

// The `system_samples` row, with the enhanced snapshot encoded as its payload; returns its id.
// Raises "save the system sample", or the payload's encoding error.
std::int64_t insertSystemSample(Database& database, const SystemInterval& interval);
// One `app_samples` row per application, in order; raises "save application history".
void insertAppSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval);
// One `process_samples` row per process that shows any activity; raises "save process history".
void insertProcessSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval);
// One `session_events` row; raises "save the session boundary". Returns its id.
std::int64_t insertSessionEvent(Database& database, const SessionEvent& event);

// Whether a process has anything worth a row. Resident memory alone is not.
bool hasRecordedActivity(const ProcessInterval& process);

} // namespace jm
