/*
 * Puts rows into a history database with plain SQL, going round the store's own save path. The row
 * structs hold the values of an ordinary row, so a test names just the fields its case depends on.
 * A sample has to be inserted before its applications, because insertSample returns the row ID
 * that insertApp files them under and, unless told otherwise, takes their time from. Events stand
 * alone. HistoryTest lends the open connection of its store to these functions, so the queries
 * under test read the same database.
 */
#pragma once

// Rows written straight into a history file, so each query is tested against exactly the rows it
// reads, including rows the save path would never write (merged parents, old model versions,
// unusable values).

#include "store/Database.h"
#include "store/StoreFixture.h"
#include "store/TelemetryStoreError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace jm::testing {

// An arbitrary recent instant, in seconds since 1970.
inline constexpr double baseTime = 1.7e9;

inline Date at(double unixSeconds)
{
    return Date::fromUnixSeconds(unixSeconds);
}

// Expects `call` to raise the store's error for `action`.
template <typename Call> void expectFailure(Call&& call, const std::string& action)
{
    // ADD_FAILURE does not stop the test, so a table of cases carries on after a call that raised
    // nothing. An exception of another type is not caught here and fails the test through
    // GoogleTest.
    try {
        call();
        ADD_FAILURE() << "no error, expected \"" << action << "\"";
    } catch (const TelemetryStoreError& error) {
        EXPECT_EQ(error.action(), action);
    }
}

// The sample covers the `duration` seconds that end at `timestamp`, so the defaults describe the
// minute before baseTime. Tests use designated initializers, which must follow the order of
// declaration: moving a field can stop them compiling.
struct SampleRow {
    double timestamp = baseTime;
    double duration = 60;
    double uptime = 1000;
    std::optional<double> batteryPercent = 0.5;
    std::string powerSource = "Battery Power";
    bool isCharging = false;
    std::optional<std::int64_t> currentMilliamps = std::nullopt;
    std::optional<std::int64_t> voltageMillivolts = std::nullopt;
    std::optional<std::int64_t> minutesRemaining = std::nullopt;
    bool lowPowerMode = false;
    std::int64_t readableProcesses = 10;
    std::int64_t totalProcesses = 10;
    double attributedShare = 0;
    bool monotonicClock = true;
};

inline std::int64_t insertSample(Database& database, const SampleRow& row)
{
    // The values are bound by position and must follow the column list, not the struct, which has
    // duration before uptime; both are doubles, so a swap would compile. The unallocated share is
    // derived: an attributedShare of 0.25 stores 0.75 beside it.
    auto insert = database.query("INSERT INTO system_samples (timestamp, uptime, duration, battery_percent, "
                                 "power_source, is_charging, "
                                 "current_ma, voltage_mv, system_minutes_remaining, low_power_mode, "
                                 "readable_processes, total_processes, "
                                 "attributed_share, unallocated_share, monotonic_clock) VALUES (?, ?, ?, ?, "
                                 "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        "write test rows", row.timestamp, row.uptime, row.duration, row.batteryPercent, row.powerSource,
        row.isCharging, row.currentMilliamps, row.voltageMillivolts, row.minutesRemaining, row.lowPowerMode,
        row.readableProcesses, row.totalProcesses, row.attributedShare, 1 - row.attributedShare,
        row.monotonicClock);
    insert.run();
    // Read straight after the insert, since the next insert on this connection replaces the value.
    return database.lastInsertRowID();
}

struct AppRow {
    std::string key = "org.example.editor";
    std::string name = "Editor";
    std::optional<std::string> bundleID = "org.example.editor";
    std::optional<std::string> bundlePath = "/Applications/Editor.app";
    std::int64_t modelVersion = 7;
    double share = 0;
    double impact = 0;
    double confidence = 0.9;
    std::string driver = "CPU activity";
    std::int64_t energy = 0;
    double cpu = 0;
    std::int64_t wakeups = 0;
    std::int64_t bytesRead = 0;
    std::int64_t bytesWritten = 0;
    double active = 0;
    double running = 0;
    double foreground = 0;
    std::int64_t presenceObserved = 1; // 2: running time observed, foreground time not
    std::int64_t processCount = 1;
    bool preventsSleep = false;
    double enhancedEnergy = 0;
    double gpu = 0;
    std::int64_t networkReceived = 0;
    std::int64_t enhancedProcessCount = 0;
};

// The row is stamped with its sample's time unless `timestamp` says otherwise.
inline void insertApp(Database& database, std::int64_t sampleID, const AppRow& row,
    std::optional<double> timestamp = std::nullopt)
{
    // ?1 names the first parameter again, so the sample ID is bound once and serves both the
    // column and the lookup. SQLite numbers a plain ? one above the highest number so far, so the
    // ? after the lookup is parameter 3, the key. Without a `timestamp`, COALESCE falls through to
    // the sample's own time, which is NULL if no such sample exists.
    auto insert = database.query(
        "INSERT INTO app_samples (sample_id, timestamp, app_key, name, bundle_id, bundle_path, "
        "model_version, "
        "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, wakeups, "
        "read_bytes, "
        "write_bytes, active_seconds, running_seconds, foreground_seconds, presence_observed, process_count, "
        "prevents_sleep, enhanced_energy_impact, gpu_seconds, network_received, enhanced_process_count) "
        "VALUES (?, "
        "COALESCE(?, (SELECT timestamp FROM system_samples WHERE id = ?1)), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        "write test rows", sampleID, timestamp, row.key, row.name, row.bundleID, row.bundlePath,
        row.modelVersion, row.share, row.impact, row.confidence, row.driver, row.energy, row.cpu, row.wakeups,
        row.bytesRead, row.bytesWritten, row.active, row.running, row.foreground, row.presenceObserved,
        row.processCount, row.preventsSleep, row.enhancedEnergy, row.gpu, row.networkReceived,
        row.enhancedProcessCount);
    insert.run();
}

inline std::int64_t insertEvent(Database& database, const std::string& type, double timestamp)
{
    auto insert
        = database.query("INSERT INTO session_events (timestamp, uptime, type, detail) VALUES (?, 0, ?, '');",
            "write test rows", timestamp, type);
    insert.run();
    return database.lastInsertRowID();
}

// A store on a real file that tests fill row by row.
class HistoryTest : public StoreTest {
protected:
    Database& database() { return store().database(); }

    // Closes the store and removes its files, for the next case of a table.
    void startAfresh()
    {
        // The store has to let go of the files first: an open SQLite connection would go on using
        // them after they are unlinked. The -wal and -shm companions go too, or an old log could
        // meet a new database of the same name. Removing a file that does not exist is no error.
        reopen();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(databasePath.native() + suffix);
    }
};

} // namespace jm::testing
