#include "store/TelemetryStore.h"

#include "platform/Clock.h"
#include "store/Retention.h"
#include "store/Schema.h"
#include "store/Validation.h"

#include <climits>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>

namespace jm {
namespace {

constexpr int busyTimeoutMilliseconds = 5000;
constexpr int longestValue = 32 * 1024 * 1024;

// Per-connection settings: WAL with NORMAL sync, enforced foreign keys, a small journal and cache.
constexpr const char* connectionPragmas = "PRAGMA journal_mode=WAL;"
                                          "PRAGMA synchronous=NORMAL;"
                                          "PRAGMA foreign_keys=ON;"
                                          "PRAGMA wal_autocheckpoint=256;"
                                          "PRAGMA journal_size_limit=1048576;"
                                          "PRAGMA temp_store=MEMORY;"
                                          "PRAGMA cache_size=-4096;"
                                          "PRAGMA mmap_size=536870912;";

// The folder resolved, the file name itself not: a link in the folder path is followed, a link in
// the file's own place is refused by the open.
std::string resolvedDatabasePath(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos || path.filename().empty())
        throw TelemetryStoreError::unavailable();
    std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved))
        throw TelemetryStoreError::unavailable();
    return std::string(resolved) + "/" + path.filename().native();
}

sqlite3* openConnection(const std::string& path)
{
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        throw TelemetryStoreError::unavailable();
    }
    if (!handle)
        throw TelemetryStoreError::unavailable();
    return handle;
}

void makePrivate(const std::filesystem::path& path)
{
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void makeCompanionsPrivate(const std::filesystem::path& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = path.native() + suffix;
        if (std::filesystem::exists(file))
            makePrivate(file);
    }
}

struct LatestSample {
    std::int64_t id;
    Date timestamp;
    double uptime;
};

// Only the newest row counts: when it predates the monotonic clock column, nothing is seeded.
std::optional<LatestSample> readLatestMonotonicSample(Database& database)
{
    constexpr const char* action = "inspect private history timing";
    auto query
        = database.prepare("SELECT timestamp, uptime, id FROM system_samples WHERE id = (SELECT MAX(id) FROM "
                           "system_samples) AND monotonic_clock = 1;",
            action, action);
    if (!query.next())
        return std::nullopt;
    LatestSample sample {query.integer(2), query.column<Date>(0), query.real(1)};
    if (!isStorableDate(sample.timestamp) || !std::isfinite(sample.uptime) || sample.uptime < 0)
        throw TelemetryStoreError::operationFailed("validate private history timing");
    return sample;
}

} // namespace

BootClocks systemBootClocks()
{
    return {platform::uptimeSeconds, platform::awakeSeconds};
}

TelemetryStore::TelemetryStore(
    const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity, BootClocks clocks)
    : clocks_(std::move(clocks))
{
    std::string path = resolvedDatabasePath(databasePath);
    database_ = std::make_unique<Database>(openConnection(path));
    auto& database = *database_;
    sqlite3_busy_timeout(database.handle(), busyTimeoutMilliseconds);
    sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, longestValue);
    database.execute("PRAGMA trusted_schema=OFF;");
    // Refused before anything changes the file, so a newer file keeps its journal mode.
    if (!isOpenableSchemaVersion(readUserVersion(database)))
        throw TelemetryStoreError::operationFailed("open history written by a newer Joulemarks version");
    makePrivate(databasePath);
    database.execute(connectionPragmas);
    createOrMigrateSchema(database);
    makeCompanionsPrivate(path);
    if (auto latest = readLatestMonotonicSample(database)) {
        state_.previousSavedTimestamp = latest->timestamp;
        state_.previousSavedUptime = latest->uptime;
        state_.previousSavedSampleID = latest->id;
        state_.previousSavedAcrossOpen = true;
    }
    if (bootIdentity)
        state_.currentBoot = bootFingerprint(*bootIdentity);
}

TelemetryStore::~TelemetryStore() = default;

Database& TelemetryStore::database()
{
    if (!database_)
        throw TelemetryStoreError::unavailable();
    return *database_;
}

} // namespace jm
