/*
 * Turns one captured interval into rows: a system sample, then application, process and
 * session-event rows that carry the sample's id. TelemetryStore::save hands over to saveInterval,
 * which adjusts and validates a copy, writes it through writeCapture in one transaction, and then
 * updates the SavedState and prunes when due. That state links saves to each other: the previous
 * sample id decides whether the next row continues the run, and the prune fields decide when old
 * history is looked at again. The state must change after the commit, because writeCapture still
 * reads the previous save's values.
 */
#include "store/Saving.h"

#include "base/Cancellation.h"
#include "platform/Clock.h"
#include "store/EnhancedPayload.h"
#include "store/Retention.h"
#include "store/StoredPresence.h"
#include "store/TelemetryStoreError.h"
#include "store/Validation.h"

#include <cmath>
#include <optional>

namespace jm {
namespace {

constexpr const char* updateAction = "update its private history";
// Seconds of uptime, so setting the wall clock neither hastens nor delays a prune.
constexpr double pruneInterval = 3600;

// Placeholders are positional and must stay in the order insertSystemSample binds them;
// monotonic_clock is the literal 1 and takes no argument. The last expression sets continues_run
// by comparing the previously saved id with the newest id before this insert. With 41 saved last
// and 41 the newest, it gives 1; if another row 42 has arrived since, it gives 0. A null id or an
// empty table makes the comparison NULL, which COALESCE turns into 0.
constexpr const char* insertSystemSampleSql
    = "INSERT INTO system_samples (timestamp, uptime, duration, battery_percent, power_source, is_charging, "
      "current_ma, voltage_mv, system_minutes_remaining, low_power_mode, readable_processes, "
      "total_processes, "
      "attributed_share, unallocated_share, enhanced_payload, monotonic_clock, boot_fingerprint, "
      "clock_synchronized, continues_run) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, "
      "COALESCE(? = (SELECT MAX(id) FROM system_samples), 0));";

constexpr const char* insertAppSampleSql
    = "INSERT INTO app_samples (sample_id, timestamp, app_key, name, bundle_id, bundle_path, model_version, "
      "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, wakeups, "
      "read_bytes, "
      "write_bytes, active_seconds, running_seconds, foreground_seconds, presence_observed, process_count, "
      "prevents_sleep, enhanced_energy_impact, enhanced_cpu_seconds, gpu_seconds, network_received, "
      "network_sent, "
      "qos_background_ns, qos_utility_ns, qos_user_initiated_ns, qos_user_interactive_ns, "
      "enhanced_process_count) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?);";

constexpr const char* insertProcessSampleSql
    = "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, path, energy_nj, "
      "cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, resident_bytes, prevents_sleep, "
      "responsible_pid, coalition_id, is_coalition_aggregate, is_terminated, enhanced_energy_impact, "
      "enhanced_cpu_seconds, gpu_seconds, network_received, network_sent, qos_background_ns, qos_utility_ns, "
      "qos_user_initiated_ns, qos_user_interactive_ns) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The time columns hold the event's own clock readings, which may differ from the sample's;
// sample_id is what ties the event to the sample it was saved with.
constexpr const char* insertSessionEventSql
    = "INSERT INTO session_events (timestamp, uptime, type, detail, monotonic_clock, sample_id) "
      "VALUES (?, ?, ?, ?, 1, ?);";

// Keeps an absent value absent, unlike clampedOrZero, which stores it as 0.
std::optional<BitPattern> bitPattern(const std::optional<std::uint64_t>& value)
{
    return value ? std::optional(BitPattern {*value}) : std::nullopt;
}
Clamped clampedOrZero(const std::optional<std::uint64_t>& value)
{
    return Clamped {value.value_or(0)};
}
std::optional<std::int64_t> widened(const std::optional<std::int32_t>& value)
{
    return value ? std::optional(std::int64_t(*value)) : std::nullopt;
}

// Absent, zero, negative and NaN values all give false.
bool isPositive(const std::optional<double>& value)
{
    return value && *value > 0;
}
bool isNonZero(const std::optional<std::uint64_t>& value)
{
    return value && *value != 0;
}

// The interval's main event comes first and the later ones follow in their given order, which is
// also the order they are inserted in.
std::vector<SessionEvent> eventList(const SystemInterval& interval)
{
    std::vector<SessionEvent> events;
    if (interval.event)
        events.push_back(*interval.event);
    events.insert(events.end(), interval.laterEvents.begin(), interval.laterEvents.end());
    return events;
}

// Everything the save writes, between BEGIN and COMMIT; returns the new sample id.
std::int64_t writeCapture(Database& database, const TelemetryStore::SavedState& state,
    const SystemInterval& interval, const std::vector<SessionEvent>& events)
{
    // The sample goes first because the other three inserts need its id.
    std::int64_t sampleID = insertSystemSample(database, interval, state);
    insertAppSamples(database, interval.apps, sampleID, interval);
    insertProcessSamples(database, interval.apps, sampleID, interval);
    for (const auto& event : events)
        insertSessionEvent(database, event, sampleID);
    return sampleID;
}

// Due at once when the last prune ran out of time, when none has run yet, or when uptime is below
// the remembered value and the difference would mean nothing. Otherwise more than an hour must
// have passed: after a prune at 1000, a save at 4600 is not yet due and one at 4601 is.
bool isPruneDue(const TelemetryStore::SavedState& state, double now)
{
    return state.pruneIncomplete || !state.lastPruneUptime || now < *state.lastPruneUptime
        || now - *state.lastPruneUptime > pruneInterval;
}

// A failed prune rolled itself back; it is tried again when the next one is due.
void pruneWhenDue(Database& database, TelemetryStore::SavedState& state, const SystemInterval& interval,
    const BootClocks& clocks)
{
    double now = clocks.uptime();
    if (!isPruneDue(state, now))
        return;
    // Returning before lastPruneUptime is set keeps the prune due, so each later save asks again
    // until a synchronized interval arrives or the machine has been awake long enough. A
    // synchronized sample fixes its boot's start exactly, which lets the prune prove more ages.
    if (!interval.clockSynchronized && clocks.awake() < pruneWaitAfterBoot)
        return;
    // Set before the attempt, so that a failing prune also waits out the interval instead of
    // running again on the next save.
    state.lastPruneUptime = now;
    // The sample is already committed here, so a prune failure must not make the save look failed.
    try {
        auto outcome = pruneOldHistory(database);
        state.pruneIncomplete = outcome.incomplete;
        state.heldBack = outcome.heldBack;
    } catch (const std::exception&) {
        // Left true from an earlier unfinished prune, this would make a failing prune due on every
        // save. heldBack keeps the last successful prune's answer.
        state.pruneIncomplete = false;
    }
}

} // namespace

// Decides whether a process gets a row. Resident memory is not considered, so a process that
// merely occupies memory is left out, while a responsible process or coalition id is enough by its
// presence, whatever its value.
bool hasRecordedActivity(const ProcessInterval& process)
{
    return process.energyNanojoules != 0 || process.cpuSeconds > 0 || process.wakeups != 0
        || process.bytesRead != 0 || process.bytesWritten != 0 || process.activeSeconds > 0
        || process.preventsSleep || process.responsiblePID || process.coalitionID
        || process.isCoalitionAggregate || process.isTerminated || isPositive(process.enhancedEnergyImpact)
        || isPositive(process.enhancedCPUSeconds) || isPositive(process.gpuSeconds)
        || isNonZero(process.networkBytesReceived) || isNonZero(process.networkBytesSent)
        || isNonZero(process.qosBackgroundNanoseconds) || isNonZero(process.qosUtilityNanoseconds)
        || isNonZero(process.qosUserInitiatedNanoseconds) || isNonZero(process.qosUserInteractiveNanoseconds);
}

std::int64_t insertSystemSample(
    Database& database, const SystemInterval& interval, const TelemetryStore::SavedState& state)
{
    auto insert = database.prepare(insertSystemSampleSql, "save the system sample");
    std::optional<std::vector<std::uint8_t>> payload;
    if (interval.enhanced)
        payload = encodeEnhancedPayload(*interval.enhanced);
    const auto& battery = interval.battery;
    // The payload vector lives until the function returns, so the pointer in Blob stays valid
    // through run(). When previousSavedAcrossOpen is set, the previous id is withheld and the row
    // is stored as not continuing the run.
    insert.bindAll(interval.timestamp, interval.uptime, interval.duration, battery.percent,
        battery.powerSource, battery.isCharging, battery.currentMilliamps, battery.voltageMillivolts,
        battery.systemMinutesRemaining, battery.lowPowerMode,
        std::int64_t(std::int32_t(interval.readableProcessCount)),
        std::int64_t(std::int32_t(interval.totalProcessCount)), interval.attributedShare,
        interval.unallocatedShare, Blob {payload ? &*payload : nullptr},
        state.currentBoot ? std::optional(std::int64_t(*state.currentBoot)) : std::nullopt,
        interval.clockSynchronized,
        state.previousSavedAcrossOpen ? std::nullopt : state.previousSavedSampleID);
    insert.run();
    // Must be read before anything else is inserted on this connection, since the application and
    // process rows would replace the value.
    return database.lastInsertRowID();
}

// One prepared statement serves all applications. Rows take the interval's timestamp, so they
// match their system sample exactly.
void insertAppSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval)
{
    auto insert = database.prepare(insertAppSampleSql, "save application history");
    for (const auto& app : apps) {
        // SQLite refuses new bindings on a statement that was stepped and not reset. Resetting
        // keeps the old bindings, so each column must be bound again for each row.
        insert.reset();
        insert.bindAll(sampleID, interval.timestamp, app.key, app.name, app.bundleIdentifier, app.bundlePath,
            std::int64_t(std::int32_t(app.modelVersion)), app.attributedShare, app.impactScore,
            app.confidence, rawValue(app.dominantDriver), Clamped {app.energyNanojoules}, app.cpuSeconds,
            Clamped {app.wakeups}, Clamped {app.bytesRead}, Clamped {app.bytesWritten}, app.activeSeconds,
            app.runningSeconds, app.foregroundSeconds, StoredPresence::of(app),
            std::int64_t(std::int32_t(app.processCount)), app.preventsSleep, app.enhancedEnergyImpact,
            app.enhancedCPUSeconds, app.gpuSeconds, Clamped {app.networkBytesReceived},
            Clamped {app.networkBytesSent}, Clamped {app.qosBackgroundNanoseconds},
            Clamped {app.qosUtilityNanoseconds}, Clamped {app.qosUserInitiatedNanoseconds},
            Clamped {app.qosUserInteractiveNanoseconds}, app.enhancedProcessCount);
        insert.run();
    }
}

// Missing enhanced, network and QoS readings are stored as 0, so a reader of these rows cannot
// tell them from a measured zero. The responsible process and coalition ids stay absent instead,
// because 0 could be mistaken for an id.
void insertProcessSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval)
{
    auto insert = database.prepare(insertProcessSampleSql, "save process history");
    for (const auto& app : apps) {
        for (const auto& process : app.processes) {
            if (!hasRecordedActivity(process))
                continue;
            insert.reset();
            // The owning application's key, not the one inside the process's own identity.
            insert.bindAll(sampleID, interval.timestamp, app.key, std::int64_t(process.key.pid),
                BitPattern {process.key.startAbsoluteTime}, process.name, process.executablePath,
                Clamped {process.energyNanojoules}, process.cpuSeconds, Clamped {process.wakeups},
                Clamped {process.bytesRead}, Clamped {process.bytesWritten}, process.activeSeconds,
                Clamped {process.residentBytes}, process.preventsSleep, widened(process.responsiblePID),
                bitPattern(process.coalitionID), process.isCoalitionAggregate, process.isTerminated,
                process.enhancedEnergyImpact.value_or(0.0), process.enhancedCPUSeconds.value_or(0.0),
                process.gpuSeconds.value_or(0.0), clampedOrZero(process.networkBytesReceived),
                clampedOrZero(process.networkBytesSent), clampedOrZero(process.qosBackgroundNanoseconds),
                clampedOrZero(process.qosUtilityNanoseconds),
                clampedOrZero(process.qosUserInitiatedNanoseconds),
                clampedOrZero(process.qosUserInteractiveNanoseconds));
            insert.run();
        }
    }
}

void insertSessionEvent(Database& database, const SessionEvent& event, std::int64_t sampleID)
{
    // Runs inside the transaction callback, so a cancellation raised here leaves before the
    // commit.
    CurrentTask::checkCancellation();
    database
        .query(insertSessionEventSql, "save the session boundary", event.timestamp, event.uptime,
            rawValue(event.type), event.detail, sampleID)
        .run();
}

// Returns false while the last successful prune reported samples held back. Saves between prunes
// repeat that answer, since heldBack changes only when a prune completes without raising.
bool saveInterval(Database& database, TelemetryStore::SavedState& state, const SystemInterval& captured,
    const BootClocks& clocks)
{
    const SystemInterval interval = withStorableTexts(captured);
    // Checks the adjusted copy that will be written, and does so before the transaction opens, so
    // a rejected interval writes nothing.
    validateInterval(interval);
    auto events = eventList(interval);
    std::int64_t sampleID = database.writeTransaction(
        updateAction, [&] { return writeCapture(database, state, interval, events); });
    // Reached only once the transaction has returned. If it throws, the state still names the last
    // saved sample, and the next save compares against the right id.
    state.previousSavedTimestamp = interval.timestamp;
    state.previousSavedUptime = interval.uptime;
    state.previousSavedSampleID = sampleID;
    // From here on the next sample may count as continuing this run.
    state.previousSavedAcrossOpen = false;
    pruneWhenDue(database, state, interval, clocks);
    return !state.heldBack;
}

bool TelemetryStore::save(const SystemInterval& interval)
{
    if (!database_)
        throw TelemetryStoreError::operationFailed(updateAction);
    try {
        return saveInterval(*database_, state_, interval, clocks_);
    } catch (const TelemetryStoreError& error) {
        // Other kinds of error pass through unchanged; a damaged history gains advice that depends
        // on the store's path.
        if (error.kind() != TelemetryStoreError::Kind::damaged)
            throw;
        throw error.withDetail(damagedHistoryAdvice(path_));
    }
}

} // namespace jm
