#pragma once

// Saving one measured interval: its sample row, its application and process rows and its session
// events in one immediate transaction, each sample with its boot and whether its wall clock was
// synchronized, and after the commit the decision whether to prune.

#include "measurement/Records.h"
#include "store/Database.h"
#include "store/TelemetryStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace jm {

// A prune waits until the boot has been awake this long, unless the clock is synchronized: until
// then a network-time client may still be about to set a wrong clock right.
inline constexpr double pruneWaitAfterBoot = 3600;

// The whole save, `TelemetryStore::save` on the store's connection and state. Validates before any
// transaction; a failure between BEGIN and COMMIT rolls every row of this save back and leaves
// `state` as it was. After the commit it prunes when due (the first save of a run, an hour of
// uptime since the last prune, or while the last prune ran out of time) once the boot's wait is
// over; a failed prune is dropped. Returns whether no reading is held back, as the last prune saw.
bool saveInterval(Database& database, TelemetryStore::SavedState& state, const SystemInterval& interval,
    const BootClocks& clocks);

// The row writers, run only inside the save's transaction.

// The `system_samples` row, with the enhanced snapshot encoded as its payload and the boot it was
// taken in; returns its id. Raises "save the system sample", or the payload's encoding error.
std::int64_t insertSystemSample(
    Database& database, const SystemInterval& interval, const TelemetryStore::SavedState& state);
// One `app_samples` row per application, in order; raises "save application history".
void insertAppSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval);
// One `process_samples` row per process that shows any activity; raises "save process history".
void insertProcessSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval);
// One `session_events` row, saved with sample `sampleID`; raises "save the session boundary".
void insertSessionEvent(Database& database, const SessionEvent& event, std::int64_t sampleID);

// Whether a process has anything worth a row. Resident memory alone is not.
bool hasRecordedActivity(const ProcessInterval& process);

} // namespace jm
