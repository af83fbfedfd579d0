/*
 * Builds captures in memory and reads or writes rows directly in the database. Captures are put
 * together from the inside out: `activeProcess` feeds `application`, which feeds `capture`, and
 * each step derives its totals from the parts it is given, so parts must be complete before they
 * are passed on. The SQL helpers work beside the store: the inserting ones return the new row's
 * id, so that a test can change or link that row afterwards.
 */
#pragma once

// Valid captures to save, and small readers and writers of rows by plain SQL, so the tests check
// what the file holds rather than what the store's own queries make of it.

#include "store/Database.h"
#include "store/TelemetryStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jm::testing {

// Wall-clock instants of the fixtures, in seconds since 1970.
inline constexpr double fixtureNow = 1'750'000'000;
inline constexpr double dayLength = 86'400;

inline ProcessInterval activeProcess(std::int32_t pid, double cpuSeconds = 0.5)
{
    ProcessInterval process;
    // The second half of the key follows from the pid, so 42 always gives 1042: equal pids name
    // the same process across captures and different pids never collide.
    process.key = {pid, 1000 + std::uint64_t(pid)};
    process.name = "process-" + std::to_string(pid);
    process.executablePath = "/usr/bin/process-" + std::to_string(pid);
    process.cpuSeconds = cpuSeconds;
    process.activeSeconds = cpuSeconds;
    process.residentBytes = 4096;
    return process;
}

inline AppInterval application(std::string key, double share, std::vector<ProcessInterval> processes = {})
{
    AppInterval app;
    app.key = key;
    app.name = "Application " + key;
    app.modelVersion = 7;
    app.attributedShare = share;
    app.impactScore = share * 10;
    app.confidence = 0.8;
    app.dominantDriver = ImpactDriver::cpu;
    for (const auto& process : processes) {
        // Every process adds its CPU time, but a coalition aggregate is not counted as a process.
        // Two processes and one aggregate of 0.5 seconds each give 1.5 seconds and a count of 2.
        app.cpuSeconds += process.cpuSeconds;
        if (!process.isCoalitionAggregate)
            ++app.processCount;
    }
    app.processes = std::move(processes);
    return app;
}

// A capture at the wall-clock time (seconds since 1970) and uptime, whose shares add up.
inline SystemInterval capture(double unixSeconds, double uptime, std::vector<AppInterval> apps = {})
{
    SystemInterval interval;
    interval.timestamp = Date::fromUnixSeconds(unixSeconds);
    // Wall clock and uptime are set separately, so a test can make them disagree, as they do after
    // the user changes the clock.
    interval.uptime = uptime;
    interval.duration = 30;
    interval.battery.percent = 0.5;
    interval.battery.powerSource = "Battery Power";
    interval.readableProcessCount = 10;
    interval.totalProcessCount = 12;
    double attributed = 0;
    for (const auto& app : apps)
        attributed += app.attributedShare;
    // Shares of 0.2 and 0.3 give 0.5 attributed and 0.5 unallocated. Shares that add up to more
    // than 1 would make the rest negative.
    interval.attributedShare = attributed;
    interval.unallocatedShare = 1 - attributed;
    interval.apps = std::move(apps);
    return interval;
}

inline SessionEvent sessionEvent(
    SessionEventType type, double unixSeconds, double uptime, std::string detail = {})
{
    return {type, Date::fromUnixSeconds(unixSeconds), uptime, std::move(detail)};
}

// The single integer a query yields.
inline std::int64_t integerOf(Database& database, const std::string& sql)
{
    auto query = database.prepare(sql, "test query");
    // Only the first column of the first row is read, and -1 stands for no row at all.
    return query.next() ? query.integer(0) : -1;
}
inline std::int64_t countOf(Database& database, const std::string& table, const std::string& where = "1")
{
    // `COUNT(*)` yields a row even for an empty table, so 0 here really means that nothing
    // matched. The default condition 1 is true for every row.
    return integerOf(database, "SELECT COUNT(*) FROM " + table + " WHERE " + where + ";");
}

// A stored sample as an older save would have left it, with one application and one process row.
inline std::int64_t insertSampleRow(
    Database& database, double unixSeconds, double uptime, bool monotonic = true)
{
    database
        .query("INSERT INTO system_samples (timestamp, uptime, duration, power_source, is_charging, "
               "low_power_mode, "
               "readable_processes, total_processes, attributed_share, unallocated_share, monotonic_clock) "
               "VALUES (?, ?, 30, 'Battery Power', 0, 0, 1, 1, 0.5, 0.5, ?);",
            "test insert", unixSeconds, uptime, monotonic)
        .run();
    // Must be read before the next insert, which replaces the connection's last row id.
    std::int64_t id = database.lastInsertRowID();
    database
        .query(
            "INSERT INTO app_samples (sample_id, timestamp, app_key, name, model_version, attributed_share, "
            "impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, wakeups, read_bytes, "
            "write_bytes, active_seconds, process_count, prevents_sleep) VALUES (?, ?, 'app', 'App', 7, 0.5, "
            "1, 1, 'CPU', 0, 1, 0, 0, 0, 1, 1, 0);",
            "test insert", id, unixSeconds)
        .run();
    // The sample id and the key 'app' tie this row to the sample and application rows above.
    database
        .query(
            "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, energy_nj, "
            "cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, resident_bytes, prevents_sleep) "
            "VALUES (?, ?, 'app', 42, 4242, 'proc', 0, 1, 0, 0, 0, 1, 0, 0);",
            "test insert", id, unixSeconds)
        .run();
    return id;
}

inline std::int64_t insertEventRow(Database& database, double unixSeconds, double uptime,
    const std::string& type = "wake", bool monotonic = true)
{
    // The event is not linked to a sample here. A test that needs the link sets `sample_id`
    // through the returned id.
    database
        .query("INSERT INTO session_events (timestamp, uptime, type, detail, monotonic_clock) VALUES (?, ?, "
               "?, '', ?);",
            "test insert", unixSeconds, uptime, type, monotonic)
        .run();
    return database.lastInsertRowID();
}

// The action phrase of the store error the body raises.
template <typename Body> std::string failureAction(Body&& body)
{
    // Only store errors are turned into text. Any other exception passes through and fails the
    // test, and a body that raises nothing gives a phrase that shows up plainly in a failed
    // comparison.
    try {
        body();
    } catch (const TelemetryStoreError& error) {
        return error.action();
    }
    return "(no failure)";
}

} // namespace jm::testing
