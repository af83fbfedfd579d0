#include "store/Retention.h"

#include "base/Cancellation.h"
#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <cmath>
#include <string>

namespace jm {
namespace {

constexpr const char* updateAction = "update its private history";
constexpr const char* verifyRetentionAction = "verify private history retention";

struct ProtectedIDs {
    std::int64_t sample = 0;
    std::int64_t event = 0;
};

ProtectedIDs readProtectedIDs(Database& database)
{
    auto query = database.prepare(
        "SELECT COALESCE(MAX(protected_sample_id), 0), COALESCE(MAX(protected_event_id), 0) "
        "FROM retention_state;",
        "read private history retention protection");
    if (!query.next())
        throw TelemetryStoreError::operationFailed(verifyRetentionAction);
    return {query.integer(0), query.integer(1)};
}

// The marks go into a keyed in-memory table so that each row's correction is one indexed sum.
void copyMarksForPruning(Database& database, const std::vector<ClockMark>& marks)
{
    database.execute("CREATE TEMP TABLE joulemarks_retention_clock_marks (sample_id INTEGER PRIMARY KEY, "
                     "event_id INTEGER NOT NULL, delta REAL NOT NULL);",
        updateAction);
    auto insert = database.prepare(
        "INSERT INTO joulemarks_retention_clock_marks VALUES (?, ?, ?);", verifyRetentionAction);
    for (const auto& mark : marks) {
        insert.reset();
        insert.bindAll(mark.sampleID, mark.eventID, mark.delta);
        insert.run();
    }
}

struct PrunedTable {
    const char* name;
    const char* markColumn;
    std::int64_t protectedID;
};

// One batch of expired rows of the table. With marks, a row's time is its timestamp plus every
// jump proven after it, which expresses it in the current clock; rows go in id order then, since
// the corrected time is not indexed.
std::string batchStatement(const PrunedTable& table, bool withMarks)
{
    std::string name = table.name;
    std::string rowTime = "timestamp";
    std::string order = "timestamp";
    if (withMarks) {
        rowTime
            = std::string(
                  "timestamp + COALESCE((SELECT TOTAL(delta) FROM joulemarks_retention_clock_marks WHERE ")
            + table.markColumn + " > " + name + ".id), 0)";
        order = "id";
    }
    return "DELETE FROM " + name + " WHERE id IN (SELECT id FROM " + name + " WHERE id > ? AND " + rowTime
        + " < ? ORDER BY " + order + " LIMIT " + std::to_string(pruneBatchSize) + ");";
}

bool hasReached(std::uint64_t deadline)
{
    return platform::boottimeNanoseconds() >= deadline;
}

// Deletes the table's expired rows batch by batch; false when the deadline stopped it first.
bool pruneTable(
    Database& database, const PrunedTable& table, bool withMarks, double cutoff, std::uint64_t deadline)
{
    std::string sql = batchStatement(table, withMarks);
    while (true) {
        CurrentTask::checkCancellation();
        {
            auto batch = database.prepare(sql, "prune old history");
            batch.bindAll(table.protectedID, cutoff);
            batch.run();
        }
        if (database.changes() == 0)
            return true;
        if (hasReached(deadline))
            return false;
    }
}

// A mark stays while either its boundary sample or its event is stored: the event, once unmarked,
// could no longer be proved without its boundary and would protect the history before it for ever.
void deleteSettledMarksAndProtections(Database& database)
{
    database.execute(
        "DELETE FROM retention_clock_marks WHERE NOT EXISTS (SELECT 1 FROM system_samples WHERE id = "
        "retention_clock_marks.sample_id) AND NOT EXISTS (SELECT 1 FROM session_events WHERE id = "
        "retention_clock_marks.event_id);",
        updateAction);
    database.execute(
        "DELETE FROM retention_state WHERE NOT EXISTS (SELECT 1 FROM system_samples WHERE id <= "
        "retention_state.protected_sample_id) AND NOT EXISTS (SELECT 1 FROM session_events WHERE id <= "
        "retention_state.protected_event_id);",
        updateAction);
}

struct ClockEvent {
    std::int64_t id;
    double timestamp;
    double uptime;
};

std::vector<ClockEvent> readUnmarkedClockChanges(Database& database)
{
    auto query
        = database.prepare("SELECT id, timestamp, uptime FROM session_events WHERE type = 'clockChange' AND "
                           "monotonic_clock = 1 AND NOT EXISTS (SELECT 1 FROM retention_clock_marks WHERE "
                           "event_id = session_events.id) ORDER BY id;",
            "read retained clock boundaries");
    std::vector<ClockEvent> events;
    while (query.next()) {
        ClockEvent event {query.integer(0), query.real(1), query.real(2)};
        if (!std::isfinite(event.timestamp) || !std::isfinite(event.uptime) || event.uptime < 0)
            throw TelemetryStoreError::operationFailed("validate retained clock boundaries");
        events.push_back(event);
    }
    return events;
}

struct SampleTime {
    std::int64_t id;
    double timestamp;
    double uptime;
};

struct Boundary {
    SampleTime sample;
    std::optional<SampleTime> previous;
};

// The first monotonic sample at or after the event whose wall-minus-uptime offset is the event's,
// within 5 s, with the sample saved just before it. Two samples carrying exactly the event's time
// make it ambiguous, so then there is none.
std::optional<Boundary> findBoundary(Database& database, const ClockEvent& event)
{
    auto query = database.query(
        "SELECT sample.id, sample.timestamp, sample.uptime, previous.id, previous.timestamp, previous.uptime "
        "FROM system_samples sample LEFT JOIN system_samples previous ON previous.id = "
        "(SELECT MAX(id) FROM system_samples WHERE id < sample.id) "
        "WHERE sample.monotonic_clock = 1 AND sample.uptime >= ?1 AND "
        "ABS(sample.timestamp - ?2 - (sample.uptime - ?3)) <= 5 AND "
        "(SELECT COUNT(*) FROM system_samples WHERE timestamp = ?4 AND uptime = ?5) <= 1 "
        "ORDER BY sample.id LIMIT 1;",
        "verify a retained clock offset", event.uptime, event.timestamp, event.uptime, event.timestamp,
        event.uptime);
    if (!query.next())
        return std::nullopt;
    Boundary boundary {{query.integer(0), query.real(1), query.real(2)}, std::nullopt};
    if (!query.isNull(5))
        boundary.previous = SampleTime {query.integer(3), query.real(4), query.real(5)};
    return boundary;
}

// The jump's size when the boundary proves it: the event lies between the boundary and the sample
// before it. A boundary that is the very first sample has nothing to have jumped from.
std::optional<double> provenDelta(const Boundary& boundary, const ClockEvent& event)
{
    if (!boundary.previous)
        return 0.0;
    const auto& before = *boundary.previous;
    const auto& after = boundary.sample;
    double delta = (after.timestamp - before.timestamp) - (after.uptime - before.uptime);
    bool proven = std::isfinite(delta) && std::isfinite(before.uptime) && before.uptime <= event.uptime
        && event.uptime <= after.uptime;
    return proven ? std::optional(delta) : std::nullopt;
}

void storeMark(Database& database, const ClockMark& mark)
{
    recordProvenJump(database, mark);
    database
        .query("DELETE FROM retention_state WHERE boundary_sample_id = ?;",
            "restore verified history retention", mark.sampleID)
        .run();
}

struct MarkedJump {
    std::int64_t sampleID;
    double delta;
    bool startsBoot;
};

// Every mark in sample order, boot starts told by the `reboot` event of their own capture. (A jump
// saved without an event is dated by the next event, which may be a later boot's.) A start whose
// sample is gone counts as a jump: its boot then joins the one before, which only keeps more.
std::vector<MarkedJump> readMarkedJumps(Database& database)
{
    auto query = database.prepare(
        "SELECT mark.sample_id, mark.delta, EXISTS(SELECT 1 FROM session_events event JOIN system_samples "
        "sample ON sample.id = mark.sample_id WHERE event.id = mark.event_id AND event.type = 'reboot' AND "
        "event.uptime = sample.uptime) FROM retention_clock_marks mark ORDER BY mark.sample_id;",
        "verify private history retention timing");
    std::vector<MarkedJump> marks;
    while (query.next()) {
        MarkedJump mark {query.integer(0), query.real(1), query.integer(2) != 0};
        if (!std::isfinite(mark.delta))
            throw TelemetryStoreError::operationFailed("verify history timing before removing old readings");
        marks.push_back(mark);
    }
    return marks;
}

// How a boot's wall clock moved against its uptime, from the jumps marked within it: the offset
// (wall time less uptime) at its end, furthest ahead and furthest behind, each against its start.
struct BootOffsets {
    double last = 0;
    double highest = 0;
    double lowest = 0;
};

bool isAlreadyProtected(Database& database, std::int64_t eventID)
{
    return database
        .query("SELECT 1 FROM retention_state WHERE protected_event_id = ? LIMIT 1;",
            "read unresolved clock protection", eventID)
        .next();
}

std::optional<std::int64_t> newestSampleID(Database& database)
{
    auto query = database.prepare(
        "SELECT COALESCE(MAX(id), 0) FROM system_samples;", "protect uncertain retained history");
    return query.next() ? std::optional(query.integer(0)) : std::nullopt;
}

// An unprovable change keeps what was saved before it: up to the sample before its boundary when
// one was found, else everything now stored.
void protectUnprovenChange(
    Database& database, const ClockEvent& event, const std::optional<Boundary>& boundary)
{
    if (isAlreadyProtected(database, event.id))
        return;
    auto newest = newestSampleID(database);
    if (!newest)
        return;
    std::int64_t boundaryID = boundary ? boundary->sample.id : *newest;
    std::int64_t protectedID = boundary ? (boundary->previous ? boundary->previous->id : 0) : *newest;
    protectRetainedHistory(database, boundaryID, protectedID, event.id);
}

} // namespace

void recordClockMarks(Database& database)
{
    for (const auto& event : readUnmarkedClockChanges(database)) {
        auto boundary = findBoundary(database, event);
        auto delta = boundary ? provenDelta(*boundary, event) : std::nullopt;
        if (delta)
            storeMark(database, {boundary->sample.id, event.id, *delta});
        else
            protectUnprovenChange(database, event, boundary);
    }
}

std::vector<ClockMark> readClockMarks(Database& database)
{
    auto query = database.prepare(
        "SELECT sample_id, event_id, delta FROM retention_clock_marks WHERE delta != 0 ORDER BY sample_id;",
        "verify private history retention timing");
    std::vector<ClockMark> marks;
    while (query.next()) {
        ClockMark mark {query.integer(0), query.integer(1), query.real(2)};
        if (!std::isfinite(mark.delta))
            throw TelemetryStoreError::operationFailed("verify history timing before removing old readings");
        marks.push_back(mark);
    }
    return marks;
}

bool hasRetentionProtection(Database& database)
{
    auto query = database.prepare("SELECT EXISTS(SELECT 1 FROM retention_state WHERE protected_sample_id > 0 "
                                  "OR protected_event_id > 0);",
        "read private history retention state");
    if (!query.next())
        throw TelemetryStoreError::operationFailed(verifyRetentionAction);
    return query.integer(0) != 0;
}

void protectRetainedHistory(Database& database, std::int64_t boundarySampleID, std::int64_t protectedSampleID,
    std::optional<std::int64_t> protectedEventID)
{
    // On a second protection at one boundary each protected id keeps the larger value.
    database
        .query("INSERT INTO retention_state (boundary_sample_id, protected_sample_id, protected_event_id) "
               "VALUES (?1, ?2, COALESCE(?3, (SELECT COALESCE(MAX(id), 0) FROM session_events))) "
               "ON CONFLICT(boundary_sample_id) DO UPDATE SET "
               "protected_sample_id = MAX(protected_sample_id, excluded.protected_sample_id), "
               "protected_event_id = MAX(protected_event_id, excluded.protected_event_id);",
            "protect private history after a clock change", boundarySampleID, protectedSampleID,
            protectedEventID)
        .run();
}

void recordProvenJump(Database& database, const ClockMark& mark)
{
    // A boundary keeps the first mark that proved it.
    database
        .query("INSERT OR IGNORE INTO retention_clock_marks (sample_id, event_id, delta) VALUES (?, ?, ?);",
            "preserve verified history timing", mark.sampleID, mark.eventID, mark.delta)
        .run();
}

void markBootStart(Database& database, std::int64_t sampleID, std::int64_t rebootEventID)
{
    database
        .query("INSERT OR IGNORE INTO retention_clock_marks (sample_id, event_id, delta) VALUES (?, ?, 0);",
            "preserve verified history timing", sampleID, rebootEventID)
        .run();
}

std::optional<std::uint32_t> readSavedBoot(Database& database)
{
    auto query = database.prepare("PRAGMA application_id;", "inspect private history timing");
    if (!query.next())
        return std::nullopt;
    auto boot = std::uint32_t(query.integer(0));
    return boot != 0 ? std::optional(boot) : std::nullopt;
}

void recordSavedBoot(Database& database, std::optional<std::uint32_t> boot)
{
    if (!boot || readSavedBoot(database) == boot)
        return;
    // The header holds a signed 32-bit number; the text is built from an integer alone.
    std::string sql = "PRAGMA application_id = " + std::to_string(std::int32_t(*boot)) + ";";
    database.execute(sql.c_str(), "update its private history");
}

void settleBootStarts(Database& database)
{
    auto marks = readMarkedJumps(database);
    // The boots as the start marks divide the history, each with the index of its start mark.
    std::vector<BootOffsets> boots(1);
    std::vector<std::size_t> starts;
    for (std::size_t index = 0; index < marks.size(); ++index) {
        if (marks[index].startsBoot) {
            boots.emplace_back();
            starts.push_back(index);
            continue;
        }
        auto& boot = boots.back();
        boot.last += marks[index].delta;
        boot.highest = std::max(boot.highest, boot.last);
        boot.lowest = std::min(boot.lowest, boot.last);
    }
    auto update = database.prepare("UPDATE retention_clock_marks SET delta = ? WHERE sample_id = ?;",
        "preserve verified history timing");
    for (std::size_t boot = 1; boot < boots.size(); ++boot) {
        // Rows before this boot move to the clock furthest ahead that the boot before showed, then
        // from this boot's own reference (its clock furthest ahead once it ended, furthest behind
        // while it runs) to its start; the jumps within the boots after it carry them on to the
        // present clock.
        const auto& before = boots[boot - 1];
        const auto& own = boots[boot];
        double reference = boot + 1 < boots.size() ? own.highest : own.lowest;
        double delta = (before.highest - before.last) - reference;
        const auto& mark = marks[starts[boot - 1]];
        if (delta == mark.delta)
            continue;
        update.reset();
        update.bindAll(delta, mark.sampleID);
        update.run();
    }
}

bool pruneOldHistory(Database& database, Date now, std::chrono::nanoseconds budget)
{
    double cutoff = (now - retentionSeconds).secondsSince1970();
    std::uint64_t deadline
        = platform::boottimeNanoseconds() + std::uint64_t(budget.count() > 0 ? budget.count() : 0);
    bool ranOutOfTime = database.writeTransaction(updateAction, [&] {
        recordClockMarks(database);
        settleBootStarts(database);
        auto marks = readClockMarks(database);
        auto protectedIDs = readProtectedIDs(database);
        bool withMarks = !marks.empty();
        if (withMarks)
            copyMarksForPruning(database, marks);
        bool finished = pruneTable(database, {"system_samples", "sample_id", protectedIDs.sample}, withMarks,
                            cutoff, deadline)
            && pruneTable(
                database, {"session_events", "event_id", protectedIDs.event}, withMarks, cutoff, deadline);
        if (withMarks)
            database.execute("DROP TABLE joulemarks_retention_clock_marks;", updateAction);
        deleteSettledMarksAndProtections(database);
        return !finished;
    });
    try {
        database.execute("PRAGMA wal_checkpoint(PASSIVE);");
    } catch (const TelemetryStoreError&) {
        // The checkpoint only returns pages to the main file; the next one catches up.
    }
    return ranOutOfTime;
}

bool TelemetryStore::pruneOldHistory(Date now)
{
    return jm::pruneOldHistory(database(), now);
}

bool TelemetryStore::hasRetentionProtection()
{
    return jm::hasRetentionProtection(database());
}

} // namespace jm
