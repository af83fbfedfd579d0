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
// Wall and uptime clocks may drift this many seconds apart before a capture counts as moved.
constexpr double clockTolerance = 5;
constexpr double pruneInterval = 3600;

constexpr const char* insertSystemSampleSql
    = "INSERT INTO system_samples (timestamp, uptime, duration, battery_percent, power_source, is_charging, "
      "current_ma, voltage_mv, system_minutes_remaining, low_power_mode, readable_processes, "
      "total_processes, "
      "attributed_share, unallocated_share, enhanced_payload, monotonic_clock) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1);";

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

constexpr const char* insertSessionEventSql
    = "INSERT INTO session_events (timestamp, uptime, type, detail, monotonic_clock) VALUES (?, ?, ?, ?, 1);";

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

bool isPositive(const std::optional<double>& value)
{
    return value && *value > 0;
}
bool isNonZero(const std::optional<std::uint64_t>& value)
{
    return value && *value != 0;
}

std::vector<SessionEvent> eventList(const SystemInterval& interval)
{
    std::vector<SessionEvent> events;
    if (interval.event)
        events.push_back(*interval.event);
    events.insert(events.end(), interval.laterEvents.begin(), interval.laterEvents.end());
    return events;
}

bool containsClockChange(const std::vector<SessionEvent>& events)
{
    for (const auto& event : events) {
        if (event.type == SessionEventType::clockChange)
            return true;
    }
    return false;
}

std::int64_t nextEventID(Database& database)
{
    auto query = database.prepare(
        "SELECT COALESCE(MAX(id), 0) + 1 FROM session_events;", "save the session boundary");
    return query.next() ? query.integer(0) : 1;
}

// The first event of the capture's list of that type, by its new id.
std::optional<std::int64_t> firstEventOf(
    const std::vector<SessionEvent>& events, const std::vector<std::int64_t>& ids, SessionEventType type)
{
    for (std::size_t index = 0; index < events.size(); ++index) {
        if (events[index].type == type)
            return ids[index];
    }
    return std::nullopt;
}

// A jump within one boot is dated by the capture's clock change, or else by the first event that
// comes after it, so that only events saved before the capture are corrected.
void markKnownJump(Database& database, std::int64_t sampleID, const std::vector<SessionEvent>& events,
    const std::vector<std::int64_t>& ids, std::int64_t firstEventID, double jump)
{
    auto eventID = firstEventOf(events, ids, SessionEventType::clockChange).value_or(firstEventID);
    recordProvenJump(database, {sampleID, eventID, jump});
}

// Everything the save writes, between BEGIN and COMMIT; returns the new sample id.
std::int64_t writeCapture(Database& database, const TelemetryStore::SavedState& state,
    const SystemInterval& interval, const std::vector<SessionEvent>& events, const ClockAssessment& clock)
{
    std::int64_t sampleID = insertSystemSample(database, interval);
    insertAppSamples(database, interval.apps, sampleID, interval);
    insertProcessSamples(database, interval.apps, sampleID, interval);
    std::int64_t firstEventID = nextEventID(database);
    std::vector<std::int64_t> eventIDs;
    for (const auto& event : events)
        eventIDs.push_back(insertSessionEvent(database, event));
    // Everything saved before a suspect capture, and the events just written, wait for the proof.
    if (clock.isClockSuspect && state.previousSavedSampleID)
        protectRetainedHistory(database, sampleID, *state.previousSavedSampleID, std::nullopt);
    if (clock.knownJump)
        markKnownJump(database, sampleID, events, eventIDs, firstEventID, *clock.knownJump);
    if (clock.bootChanged) {
        if (auto reboot = firstEventOf(events, eventIDs, SessionEventType::reboot))
            markBootStart(database, sampleID, *reboot);
    }
    if (containsClockChange(events))
        recordClockMarks(database);
    if (clock.knownJump || clock.bootChanged || containsClockChange(events))
        settleBootStarts(database);
    recordSavedBoot(database, state.currentBoot);
    return sampleID;
}

bool isPruneDue(const TelemetryStore::SavedState& state, double now)
{
    return state.pruneIncomplete || !state.lastPruneUptime || now < *state.lastPruneUptime
        || now - *state.lastPruneUptime > pruneInterval;
}

// A failed prune rolled itself back; it is tried again when the next one is due.
void pruneWhenDue(Database& database, TelemetryStore::SavedState& state, const SystemInterval& interval,
    bool holdsPruneBack, double now)
{
    if (holdsPruneBack) {
        state.lastPruneUptime = now;
        return;
    }
    if (!isPruneDue(state, now))
        return;
    state.lastPruneUptime = now;
    try {
        state.pruneIncomplete = pruneOldHistory(database, interval.timestamp);
    } catch (const std::exception&) {
        state.pruneIncomplete = false;
    }
}

} // namespace

namespace {

enum class BootRelation { unknown, same, changed };

// One boot's uptime never runs back; where it seems to, the identifiers are not to be trusted.
BootRelation bootRelation(const TelemetryStore::SavedState& state, double uptimeDelta)
{
    if (!state.currentBoot || !state.previousSavedBoot)
        return BootRelation::unknown;
    if (*state.currentBoot != *state.previousSavedBoot)
        return BootRelation::changed;
    return uptimeDelta >= 0 ? BootRelation::same : BootRelation::unknown;
}

} // namespace

ClockAssessment assessClock(const TelemetryStore::SavedState& state, const SystemInterval& interval)
{
    if (!state.previousSavedTimestamp || !state.previousSavedUptime)
        return {};
    double wallDelta = interval.timestamp - *state.previousSavedTimestamp;
    double uptimeDelta = interval.uptime - *state.previousSavedUptime;
    switch (bootRelation(state, uptimeDelta)) {
    case BootRelation::changed:
        return {true, false, true, std::nullopt};
    case BootRelation::same: {
        double jump = wallDelta - uptimeDelta;
        if (std::fabs(jump) > clockTolerance)
            return {true, false, false, jump};
        return {};
    }
    case BootRelation::unknown:
        break;
    }
    // The uptime clock restarts only with a boot: whatever the wall clock did, a later boot dates
    // its samples from its own start.
    if (uptimeDelta < 0)
        return {true, false, true, std::nullopt};
    bool wallWentBack = wallDelta < -clockTolerance;
    Date bootTime = interval.timestamp - interval.uptime;
    if (state.previousSavedAcrossOpen && *state.previousSavedTimestamp + clockTolerance < bootTime)
        return {true, wallWentBack, false, std::nullopt};
    // NaN compares false: no mismatch.
    bool clocksDisagree = std::fabs(wallDelta - uptimeDelta) > clockTolerance;
    bool suspect = clocksDisagree || wallWentBack;
    return {suspect, suspect, false, std::nullopt};
}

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

std::int64_t insertSystemSample(Database& database, const SystemInterval& interval)
{
    auto insert = database.prepare(insertSystemSampleSql, "save the system sample");
    std::optional<std::vector<std::uint8_t>> payload;
    if (interval.enhanced)
        payload = encodeEnhancedPayload(*interval.enhanced);
    const auto& battery = interval.battery;
    insert.bindAll(interval.timestamp, interval.uptime, interval.duration, battery.percent,
        battery.powerSource, battery.isCharging, battery.currentMilliamps, battery.voltageMillivolts,
        battery.systemMinutesRemaining, battery.lowPowerMode,
        std::int64_t(std::int32_t(interval.readableProcessCount)),
        std::int64_t(std::int32_t(interval.totalProcessCount)), interval.attributedShare,
        interval.unallocatedShare, Blob {payload ? &*payload : nullptr});
    insert.run();
    return database.lastInsertRowID();
}

void insertAppSamples(Database& database, const std::vector<AppInterval>& apps, std::int64_t sampleID,
    const SystemInterval& interval)
{
    auto insert = database.prepare(insertAppSampleSql, "save application history");
    for (const auto& app : apps) {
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

std::int64_t insertSessionEvent(Database& database, const SessionEvent& event)
{
    CurrentTask::checkCancellation();
    database
        .query(insertSessionEventSql, "save the session boundary", event.timestamp, event.uptime,
            rawValue(event.type), event.detail)
        .run();
    return database.lastInsertRowID();
}

bool saveInterval(Database& database, TelemetryStore::SavedState& state, const SystemInterval& captured,
    const MonotonicSeconds& monotonicSeconds)
{
    const SystemInterval interval = withStorableTexts(captured);
    validateInterval(interval);
    ClockAssessment clock = assessClock(state, interval);
    auto events = eventList(interval);
    bool carriesClockChange = containsClockChange(events);
    std::int64_t sampleID = database.writeTransaction(
        updateAction, [&] { return writeCapture(database, state, interval, events, clock); });
    state.previousSavedTimestamp = interval.timestamp;
    state.previousSavedUptime = interval.uptime;
    state.previousSavedSampleID = sampleID;
    state.previousSavedAcrossOpen = false;
    state.previousSavedBoot = state.currentBoot;
    pruneWhenDue(database, state, interval, clock.postponesPruning || carriesClockChange, monotonicSeconds());
    return !hasRetentionProtection(database);
}

bool TelemetryStore::save(const SystemInterval& interval)
{
    if (!database_)
        throw TelemetryStoreError::operationFailed(updateAction);
    try {
        return saveInterval(*database_, state_, interval, platform::uptimeSeconds);
    } catch (const TelemetryStoreError& error) {
        if (error.kind() != TelemetryStoreError::Kind::damaged)
            throw;
        throw error.withDetail(damagedHistoryAdvice(path_));
    }
}

} // namespace jm
