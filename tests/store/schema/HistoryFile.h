/*
 * Creates the current schema in a new file, strips it back to what an older version had and lets a
 * test fill it with rows whose unimportant columns are fixed. The usual order is to construct an
 * OldHistory, add samples before the rows that refer to them, and close it before other code opens
 * the file. The free functions then look at a file by path, each through a connection or stream of
 * its own: as raw bytes, as a dump of its contents, as the shape of its schema or as one integer.
 */
#pragma once

// History files written directly with SQL, as older builds left them, and ways to compare a file
// before and after an open.

#include "store/Database.h"
#include "store/Schema.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace jm::testing {

// Opens the file as it is, creating an empty one if there is none, and applies no schema or
// upgrade. The handle passes to the returned Database.
inline std::unique_ptr<Database> openRawDatabase(const std::filesystem::path& path)
{
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed.
        // Closing a null one does nothing.
        sqlite3_close_v2(handle);
        throw std::runtime_error("cannot open a fixture database");
    }
    return std::make_unique<Database>(handle);
}

// The columns each older version lacks, after the order in which the columns were added. Version 9
// lacks only the monotonic clock columns, which the creation script never declares.
inline const std::vector<std::pair<const char*, const char*>>& columnsMissingFrom(int version)
{
    static const std::vector<std::pair<const char*, const char*>> processEnhanced {
        {"process_samples", "enhanced_energy_impact"}, {"process_samples", "enhanced_cpu_seconds"},
        {"process_samples", "gpu_seconds"}, {"process_samples", "network_received"},
        {"process_samples", "network_sent"}, {"process_samples", "qos_background_ns"},
        {"process_samples", "qos_utility_ns"}, {"process_samples", "qos_user_initiated_ns"},
        {"process_samples", "qos_user_interactive_ns"}};
    // Built once, at the first call. It appends processEnhanced, so that list must be declared
    // above it.
    static const std::vector<std::pair<const char*, const char*>> version3 = [] {
        std::vector<std::pair<const char*, const char*>> columns {{"app_samples", "model_version"},
            {"app_samples", "enhanced_energy_impact"}, {"app_samples", "enhanced_cpu_seconds"},
            {"app_samples", "gpu_seconds"}, {"app_samples", "network_received"},
            {"app_samples", "network_sent"}, {"app_samples", "qos_background_ns"},
            {"app_samples", "qos_utility_ns"}, {"app_samples", "qos_user_initiated_ns"},
            {"app_samples", "qos_user_interactive_ns"}, {"app_samples", "enhanced_process_count"},
            {"app_samples", "running_seconds"}, {"app_samples", "foreground_seconds"},
            {"app_samples", "presence_observed"}, {"process_samples", "responsible_pid"},
            {"process_samples", "coalition_id"}, {"process_samples", "is_coalition_aggregate"},
            {"process_samples", "is_terminated"}};
        columns.insert(columns.end(), processEnhanced.begin(), processEnhanced.end());
        return columns;
    }();
    static const std::vector<std::pair<const char*, const char*>> none;
    // The order of the tests matters: version 3 also satisfies the second one, which would give it
    // only the nine process columns.
    if (version <= 3)
        return version3;
    if (version <= 7)
        return processEnhanced;
    return none;
}

// A history file of an older schema version in WAL mode, as the application always kept it: the
// current tables without the columns that version lacked, and, before version 8, the indexes that
// were dropped later in place of the ones by sample id.
class OldHistory {
public:
    // The version decides the shape of the tables here and, through hasModelVersion_, the SQL that
    // app() writes later.
    OldHistory(const std::filesystem::path& path, int version)
        : database_(openRawDatabase(path))
        , hasModelVersion_(version > 3)
    {
        // WAL mode is recorded in the file itself, so later connections find it in that mode
        // without asking for it.
        database_->execute("PRAGMA journal_mode=WAL;");
        database_->execute(schemaCreationScript);
        // ALTER TABLE drops one column at a time, and fails if the creation script no longer has
        // it. The lists must therefore follow changes to the script.
        for (const auto& [table, column] : columnsMissingFrom(version))
            database_->execute(
                ("ALTER TABLE " + std::string(table) + " DROP COLUMN " + column + ";").c_str());
        if (version <= 7) {
            database_->execute(
                "DROP INDEX idx_app_key_sample_id; DROP INDEX idx_process_key_sample_id;"
                "CREATE INDEX idx_app_timestamp_key ON app_samples(timestamp, app_key);"
                "CREATE INDEX idx_process_timestamp_key ON process_samples(timestamp, app_key);"
                "CREATE INDEX idx_process_key_timestamp ON process_samples(app_key, timestamp);");
        }
        database_->execute(("PRAGMA user_version = " + std::to_string(version) + ";").c_str());
    }

    // Columns that are not named, such as the current and voltage, are left to their defaults.
    void sample(std::int64_t id, double timestamp, double uptime,
        const std::optional<std::vector<std::uint8_t>>& payload = std::nullopt)
    {
        auto insert = database_->prepare(
            "INSERT INTO system_samples (id, timestamp, uptime, duration, battery_percent, power_source, "
            "is_charging, low_power_mode, readable_processes, total_processes, attributed_share, "
            "unallocated_share, enhanced_payload) VALUES (?, ?, ?, 30, 0.5, 'Battery Power', 0, 0, 10, 12, "
            "0.5, "
            "0.5, ?);",
            "fixture");
        // The Blob refers to the caller's vector and does not own it; that vector lives until the
        // insert has run. Without a payload the pointer is null.
        insert.bindAll(id, timestamp, uptime, Blob {payload ? &*payload : nullptr});
        insert.run();
    }

    // The row names none of the columns that came after version 3 except the model version, so the
    // same insert fits each version.
    void app(std::int64_t sampleID, double timestamp, const std::string& key, const std::string& name,
        const std::optional<std::string>& bundleID, const std::optional<std::string>& bundlePath,
        double impact = 1, std::int64_t processCount = 1)
    {
        // Rows of files that have the column name the first model version, as its writers did.
        std::string modelColumn = hasModelVersion_ ? "model_version, " : "";
        // The column and its value have to appear or vanish together. The value is a literal, so
        // there are eight placeholders in both forms and the binding below need not change.
        std::string modelValue = hasModelVersion_ ? "1, " : "";
        auto insert = database_->prepare(
            "INSERT INTO app_samples (sample_id, timestamp, app_key, name, bundle_id, bundle_path, "
                + modelColumn
                + "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, "
                  "wakeups, "
                  "read_bytes, write_bytes, active_seconds, process_count, prevents_sleep) "
                  "VALUES (?, ?, ?, ?, ?, ?, "
                + modelValue + "0.1, ?, 0.8, 'CPU', 0, 1.5, 3, 0, 0, 2, ?, 0);",
            "fixture");
        insert.bindAll(sampleID, timestamp, key, name, bundleID, bundlePath, impact, processCount);
        insert.run();
    }

    // The start time is always 1000, so two rows with the same pid describe the same process in
    // different samples.
    void process(std::int64_t sampleID, double timestamp, const std::string& appKey, std::int64_t pid)
    {
        auto insert = database_->prepare(
            "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, path, "
            "energy_nj, "
            "cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, resident_bytes, prevents_sleep) "
            "VALUES (?, ?, ?, ?, 1000, 'worker', NULL, 0, 1, 0, 0, 0, 1, 4096, 0);",
            "fixture");
        insert.bindAll(sampleID, timestamp, appKey, pid);
        insert.run();
    }

    // The ID is chosen by the caller, which lets a test refer to the event after an upgrade
    // without looking it up.
    void event(
        std::int64_t id, double timestamp, double uptime, const std::string& type, const std::string& detail)
    {
        auto insert = database_->prepare(
            "INSERT INTO session_events (id, timestamp, uptime, type, detail) VALUES (?, ?, ?, ?, ?);",
            "fixture");
        insert.bindAll(id, timestamp, uptime, type, detail);
        insert.run();
    }

    // For changes that the row helpers do not cover, such as damaging a file on purpose.
    void execute(const std::string& sql) { database_->execute(sql.c_str()); }

    // Closes the connection, which checkpoints the log into the file.
    void close() { database_.reset(); }

private:
    // Null after close(), and the other members use it unchecked, so all rows must be written
    // before that call.
    std::unique_ptr<Database> database_;
    // The column exists from version 4 on, and naming it in an insert into an older file would be
    // an error.
    bool hasModelVersion_;
};

// Reads only the main file. Rows still in the write-ahead log beside it are not seen, so
// connections should be closed first. A file that cannot be opened gives an empty vector.
inline std::vector<char> fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every row of every table, with each value's type, plus the user version and journal mode: what
// must not change when an open fails.
inline std::string historyContents(const std::filesystem::path& path)
{
    sqlite3* handle = nullptr;
    // Read-only, so that taking the dump cannot create a missing file or change the rows being
    // compared.
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        throw std::runtime_error("cannot read a fixture database");
    }
    Database database(handle);
    std::string contents;
    for (const char* pragma : {"PRAGMA user_version;", "PRAGMA journal_mode;"}) {
        auto statement = database.prepare(pragma, "fixture");
        while (statement.next())
            contents += statement.text(0) + "\n";
    }
    std::vector<std::string> tables;
    // Indexes that SQLite makes by itself have no SQL text and are left out. The fixed order makes
    // two dumps of the same schema equal as strings.
    auto list = database.prepare(
        "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY type, name;", "fixture");
    while (list.next()) {
        contents += list.text(1) + "\n";
        if (list.text(1).starts_with("CREATE TABLE"))
            tables.push_back(list.text(0));
    }
    for (const auto& table : tables) {
        // Without an explicit order SQLite may return rows in any sequence, and two equal tables
        // could then seem different.
        auto rows = database.prepare("SELECT * FROM " + table + " ORDER BY rowid;", "fixture");
        while (rows.next()) {
            for (int column = 0; column < sqlite3_column_count(rows.handle()); ++column) {
                // Taken before the value is read as bytes, since the reported type is undefined
                // after a conversion. It keeps the integer 1, written as 1:1, apart from the text
                // 1, written as 3:1, and a NULL, 5:, from an empty text, 3:.
                int type = sqlite3_column_type(rows.handle(), column);
                auto bytes = rows.blob(column);
                contents += std::to_string(type) + ":" + std::string(bytes.begin(), bytes.end()) + "|";
            }
            contents += "\n";
        }
    }
    return contents;
}

// Each table's columns with their declarations, in no particular order: an upgraded file has its
// added columns at the end.
inline std::set<std::string> schemaShape(const std::filesystem::path& path)
{
    auto database = openRawDatabase(path);
    std::set<std::string> shape;
    auto objects = database->prepare(
        "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%';", "fixture");
    while (objects.next()) {
        shape.insert(objects.text(0) + " " + objects.text(1) + " on " + objects.text(2));
        if (objects.text(0) != "table")
            continue;
        auto columns = database->prepare("PRAGMA table_info(" + objects.text(1) + ");", "fixture");
        while (columns.next()) {
            shape.insert(objects.text(1) + "." + columns.text(1) + " " + columns.text(2)
                + " notnull=" + columns.text(3) + " default=" + columns.optionalText(4).value_or("none")
                + " pk=" + columns.text(5));
        }
    }
    return shape;
}

// Returns the first column of the first row. A query without rows throws, so that finding nothing
// cannot pass for a zero.
inline std::int64_t integerResult(const std::filesystem::path& path, const std::string& sql)
{
    auto database = openRawDatabase(path);
    auto statement = database->prepare(sql, "fixture");
    if (!statement.next())
        throw std::runtime_error("no row for " + sql);
    return statement.integer(0);
}

} // namespace jm::testing
