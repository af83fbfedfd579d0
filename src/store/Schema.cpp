/*
 * Creates the history tables in a new file or upgrades an older one, in one transaction that
 * either commits whole or rolls back. The stored user version is checked first; then the creation
 * script, the missing columns, the dating index, the data steps and the version stamp follow in
 * that order. Each stage relies on the one before: columns can be added only to tables that exist,
 * and the index and data steps may name only columns that are there. The structural stages look at
 * what the file holds and run on every open, while the stored version alone selects the data
 * steps.
 */
#include "store/Schema.h"

#include "base/Cancellation.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <array>
#include <string>

namespace jm {
namespace {

// A negative stored version raises this phrase too, because the range check compares unsigned.
const char* const newerVersionAction = "open history written by a newer Joulemarks version";

// The three strings are pasted into an ALTER TABLE statement as they are, so they must be plain
// SQL literals from this source. SQLite refuses to add a NOT NULL column without a non-null
// default, so each such declaration needs one.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* declaration;
};

// Columns older files lack, in the order they were added. The first 27 are already in the creation
// script; the clock and boot columns are added to every file, new ones included, so rows that
// existed before them read 0 or NULL: not known to be monotonic, synchronized, of a known boot or
// saved with a known sample.
constexpr std::array<AddedColumn, 33> addedColumns {{
    {"system_samples", "enhanced_payload", "BLOB"},
    {"app_samples", "enhanced_energy_impact", "REAL NOT NULL DEFAULT 0"},
    {"app_samples", "enhanced_cpu_seconds", "REAL NOT NULL DEFAULT 0"},
    {"app_samples", "gpu_seconds", "REAL NOT NULL DEFAULT 0"},
    {"app_samples", "network_received", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "network_sent", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "qos_background_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "qos_utility_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "qos_user_initiated_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "qos_user_interactive_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "enhanced_process_count", "INTEGER NOT NULL DEFAULT 0"},
    {"app_samples", "running_seconds", "REAL NOT NULL DEFAULT 0"},
    {"app_samples", "foreground_seconds", "REAL NOT NULL DEFAULT 0"},
    {"app_samples", "presence_observed", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "responsible_pid", "INTEGER"},
    {"process_samples", "coalition_id", "INTEGER"},
    {"process_samples", "is_coalition_aggregate", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "is_terminated", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "enhanced_energy_impact", "REAL NOT NULL DEFAULT 0"},
    {"process_samples", "enhanced_cpu_seconds", "REAL NOT NULL DEFAULT 0"},
    {"process_samples", "gpu_seconds", "REAL NOT NULL DEFAULT 0"},
    {"process_samples", "network_received", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "network_sent", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "qos_background_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "qos_utility_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "qos_user_initiated_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"process_samples", "qos_user_interactive_ns", "INTEGER NOT NULL DEFAULT 0"},
    {"system_samples", "monotonic_clock", "INTEGER NOT NULL DEFAULT 0"},
    {"session_events", "monotonic_clock", "INTEGER NOT NULL DEFAULT 0"},
    {"system_samples", "boot_fingerprint", "INTEGER"},
    {"system_samples", "clock_synchronized", "INTEGER NOT NULL DEFAULT 0"},
    {"system_samples", "continues_run", "INTEGER NOT NULL DEFAULT 0"},
    {"session_events", "sample_id", "INTEGER"},
}};

// Looks at the columns themselves rather than at the stored version, so a second run finds nothing
// to add.
void addMissingColumns(Database& database)
{
    // Handled apart from the table above. The creation script declares this column without a
    // default, so only a file whose app_samples table predates it comes here, and its existing
    // rows then read 1.
    if (!tableHasColumn(database, "app_samples", "model_version"))
        database.execute("ALTER TABLE app_samples ADD COLUMN model_version INTEGER NOT NULL DEFAULT 1;");
    // In a new file the creation script has just supplied the first 27 entries, so only the last
    // six are added here.
    for (const auto& added : addedColumns) {
        // SQLite has no "if not exists" for ADD COLUMN; adding a column twice is an error, which
        // would roll back the whole migration.
        if (tableHasColumn(database, added.table, added.column))
            continue;
        // The last entry, for example, becomes "ALTER TABLE session_events ADD COLUMN sample_id
        // INTEGER;".
        std::string sql = std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " "
            + added.declaration + ";";
        database.execute(sql.c_str());
    }
}

} // namespace

// An existing table keeps its old shape, because IF NOT EXISTS skips it whole: a column written
// only here never reaches older files and needs an entry in addedColumns as well. The script also
// runs before those columns are added, so an index on an added column cannot stand here; it would
// fail on an older file. The cascading deletes work only on a connection that has foreign keys
// switched on.
const char* const schemaCreationScript = R"sql(
CREATE TABLE IF NOT EXISTS system_samples (
    id INTEGER PRIMARY KEY,
    timestamp REAL NOT NULL,
    uptime REAL NOT NULL,
    duration REAL NOT NULL,
    battery_percent REAL,
    power_source TEXT NOT NULL,
    is_charging INTEGER NOT NULL,
    current_ma INTEGER,
    voltage_mv INTEGER,
    system_minutes_remaining INTEGER,
    low_power_mode INTEGER NOT NULL,
    readable_processes INTEGER NOT NULL,
    total_processes INTEGER NOT NULL,
    attributed_share REAL NOT NULL,
    unallocated_share REAL NOT NULL,
    enhanced_payload BLOB
);
CREATE TABLE IF NOT EXISTS app_samples (
    sample_id INTEGER NOT NULL REFERENCES system_samples(id) ON DELETE CASCADE,
    timestamp REAL NOT NULL,
    app_key TEXT NOT NULL,
    name TEXT NOT NULL,
    bundle_id TEXT,
    bundle_path TEXT,
    model_version INTEGER NOT NULL,
    attributed_share REAL NOT NULL,
    impact_score REAL NOT NULL,
    confidence REAL NOT NULL,
    dominant_driver TEXT NOT NULL,
    energy_nj INTEGER NOT NULL,
    cpu_seconds REAL NOT NULL,
    wakeups INTEGER NOT NULL,
    read_bytes INTEGER NOT NULL,
    write_bytes INTEGER NOT NULL,
    active_seconds REAL NOT NULL,
    running_seconds REAL NOT NULL DEFAULT 0,
    foreground_seconds REAL NOT NULL DEFAULT 0,
    presence_observed INTEGER NOT NULL DEFAULT 0,
    process_count INTEGER NOT NULL,
    prevents_sleep INTEGER NOT NULL,
    enhanced_energy_impact REAL NOT NULL DEFAULT 0,
    enhanced_cpu_seconds REAL NOT NULL DEFAULT 0,
    gpu_seconds REAL NOT NULL DEFAULT 0,
    network_received INTEGER NOT NULL DEFAULT 0,
    network_sent INTEGER NOT NULL DEFAULT 0,
    qos_background_ns INTEGER NOT NULL DEFAULT 0,
    qos_utility_ns INTEGER NOT NULL DEFAULT 0,
    qos_user_initiated_ns INTEGER NOT NULL DEFAULT 0,
    qos_user_interactive_ns INTEGER NOT NULL DEFAULT 0,
    enhanced_process_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS process_samples (
    sample_id INTEGER NOT NULL REFERENCES system_samples(id) ON DELETE CASCADE,
    timestamp REAL NOT NULL,
    app_key TEXT NOT NULL,
    pid INTEGER NOT NULL,
    start_abs INTEGER NOT NULL,
    name TEXT NOT NULL,
    path TEXT,
    energy_nj INTEGER NOT NULL,
    cpu_seconds REAL NOT NULL,
    wakeups INTEGER NOT NULL,
    read_bytes INTEGER NOT NULL,
    write_bytes INTEGER NOT NULL,
    active_seconds REAL NOT NULL,
    resident_bytes INTEGER NOT NULL,
    prevents_sleep INTEGER NOT NULL,
    responsible_pid INTEGER,
    coalition_id INTEGER,
    is_coalition_aggregate INTEGER NOT NULL DEFAULT 0,
    is_terminated INTEGER NOT NULL DEFAULT 0,
    enhanced_energy_impact REAL NOT NULL DEFAULT 0,
    enhanced_cpu_seconds REAL NOT NULL DEFAULT 0,
    gpu_seconds REAL NOT NULL DEFAULT 0,
    network_received INTEGER NOT NULL DEFAULT 0,
    network_sent INTEGER NOT NULL DEFAULT 0,
    qos_background_ns INTEGER NOT NULL DEFAULT 0,
    qos_utility_ns INTEGER NOT NULL DEFAULT 0,
    qos_user_initiated_ns INTEGER NOT NULL DEFAULT 0,
    qos_user_interactive_ns INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS session_events (
    id INTEGER PRIMARY KEY,
    timestamp REAL NOT NULL,
    uptime REAL NOT NULL,
    type TEXT NOT NULL,
    detail TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS retention_state (
    boundary_sample_id INTEGER PRIMARY KEY,
    protected_sample_id INTEGER NOT NULL,
    protected_event_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS retention_clock_marks (
    sample_id INTEGER PRIMARY KEY,
    event_id INTEGER NOT NULL,
    delta REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_retention_clock_event ON retention_clock_marks(event_id);
CREATE INDEX IF NOT EXISTS idx_system_timestamp ON system_samples(timestamp);
CREATE INDEX IF NOT EXISTS idx_app_sample_id ON app_samples(sample_id);
CREATE INDEX IF NOT EXISTS idx_app_key_sample_id ON app_samples(app_key, sample_id);
CREATE INDEX IF NOT EXISTS idx_process_sample_id ON process_samples(sample_id);
CREATE INDEX IF NOT EXISTS idx_process_key_sample_id ON process_samples(app_key, sample_id);
CREATE INDEX IF NOT EXISTS idx_event_timestamp ON session_events(timestamp);
DROP INDEX IF EXISTS idx_app_timestamp_key;
DROP INDEX IF EXISTS idx_process_timestamp_key;
DROP INDEX IF EXISTS idx_process_key_timestamp;
)sql";

// A file never stamped reads 0 and passes.
bool isOpenableSchemaVersion(std::int32_t version)
{
    // As unsigned, −1 becomes 4294967295, so one comparison refuses both negative and newer
    // versions.
    return std::uint32_t(version) <= std::uint32_t(TelemetryStore::schemaVersion);
}

// Safe to repeat: on a current file the structural statements find their work done, the data steps
// are skipped and the same version is stamped again.
void createOrMigrateSchema(Database& database)
{
    // Read and judged before BEGIN, so a refused file is not written to and there is no
    // transaction to undo.
    std::int32_t version = readUserVersion(database);
    if (!isOpenableSchemaVersion(version))
        throw TelemetryStoreError::operationFailed(newerVersionAction);
    // IMMEDIATE takes the write lock now, so a competing writer is met here and not halfway
    // through. It stands outside the try because a failed BEGIN leaves nothing to roll back.
    database.execute("BEGIN IMMEDIATE TRANSACTION;");
    try {
        database.execute(schemaCreationScript);
        // Must come before the index below, which names boot_fingerprint, clock_synchronized and
        // continues_run; even a new file gets those three only here.
        addMissingColumns(database);
        // What dates each sample, apart from its row: the prune reads all of it every hour, and the
        // rows themselves carry payloads it need not page through.
        database.execute("CREATE INDEX IF NOT EXISTS idx_system_dating ON system_samples(id, timestamp, "
                         "uptime, boot_fingerprint, clock_synchronized, continues_run);");
        // Version 7 is merged only, version 3 is merged and then recompressed, version 8 does
        // neither. A new file reads 0 and takes both steps over empty tables.
        if (version <= 7) {
            mergeCanonicalApplications(database);
            if (version <= 3)
                recompressEnhancedPayloads(database);
        }
        // Newer versions were refused above, so this means older ones. It runs after the columns
        // and tables are in place, since the repair also edits the retention tables.
        if (version != TelemetryStore::schemaVersion)
            repairSleepClockEvents(database);
        std::string stamp = "PRAGMA user_version = " + std::to_string(TelemetryStore::schemaVersion) + ";";
        database.execute(stamp.c_str());
        // Inside the try, so that a failing COMMIT is rolled back as well.
        database.execute("COMMIT;");
    } catch (...) {
        // Catches whatever was thrown, so that no failure leaves the transaction open on the
        // connection.
        database.rollback();
        // Passes on the original exception with its type intact.
        throw;
    }
}

} // namespace jm
