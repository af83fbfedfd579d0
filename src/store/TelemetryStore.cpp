#include "store/TelemetryStore.h"

#include "platform/Clock.h"
#include "store/Retention.h"
#include "store/Schema.h"
#include "store/Validation.h"

#include <climits>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jm {
namespace {

constexpr int busyTimeoutMilliseconds = 5000;
constexpr const char* newerVersionAction = "open history written by a newer Joulemarks version";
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

// Narrows the file to its owner, and changes nothing else: a mode the user set, such as 0400 to
// keep the history read-only, is never widened.
void makePrivate(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    auto mode = fs::status(path).permissions();
    auto narrowed = mode & (fs::perms::owner_read | fs::perms::owner_write);
    if (narrowed != (mode & fs::perms::mask))
        fs::permissions(path, narrowed);
}

void makeCompanionsPrivate(const std::filesystem::path& path)
{
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path file = path.native() + suffix;
        if (std::filesystem::exists(file))
            makePrivate(file);
    }
}

TelemetryStoreError unavailableBecause(const std::string& path, const std::string& cause)
{
    return TelemetryStoreError::unavailable().withDetail("The file " + path + " " + cause + ".");
}

// Only a regular file, or nothing yet, can be a history: SQLite would wait forever on a named
// pipe and cannot open a folder.
void requireRegularFileOrNothing(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode))
        throw unavailableBecause(path, "is a symbolic link, which Joulemarks does not follow");
    if (S_ISDIR(status.st_mode))
        throw unavailableBecause(path, "is a folder");
    if (!S_ISREG(status.st_mode))
        throw unavailableBecause(path, "is not a regular file");
}

// Refused before anything is read: SQLite would otherwise create the -wal and -shm files beside a
// read-only history with its read-only mode, and they would block every later open after the
// history itself is writable again.
void requireWritable(sqlite3* handle, const std::string& path)
{
    if (sqlite3_db_readonly(handle, "main") == 1)
        throw unavailableBecause(path, "is read-only");
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string companion = path + suffix;
        if (::access(companion.c_str(), F_OK) == 0 && ::access(companion.c_str(), R_OK | W_OK) != 0)
            throw unavailableBecause(
                path, std::string("cannot be written, because ") + companion + " is read-only");
    }
    std::string folder = std::filesystem::path(path).parent_path().native();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw unavailableBecause(path, "cannot be written, because its folder is read-only");
}

// What the open's failure says of the file, when the failure itself did not say it.
std::string describedFailure(const TelemetryStoreError& error, const std::string& path)
{
    if (!error.detail().empty())
        return error.detail();
    if (error.kind() == TelemetryStoreError::Kind::damaged)
        return damagedHistoryAdvice(path);
    if (error.action() == newerVersionAction)
        return "The file " + path + " was written by a newer Joulemarks version.";
    return "The file " + path + " could not be opened.";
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

std::string damagedHistoryAdvice(const std::string& path)
{
    return "SQLite reports the file " + path
        + " as damaged. To keep it and start afresh, quit Joulemarks, move that file and the files beside it "
          "whose names begin the same way into another folder, and open Joulemarks again.";
}

TelemetryStore::TelemetryStore(
    const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity, BootClocks clocks)
    : path_(databasePath.native())
    , clocks_(std::move(clocks))
{
    try {
        open(databasePath, std::move(bootIdentity));
    } catch (const TelemetryStoreError& error) {
        database_.reset();
        throw error.withDetail(describedFailure(error, path_));
    }
}

void TelemetryStore::open(const std::filesystem::path& databasePath, std::optional<std::string> bootIdentity)
{
    std::string path = resolvedDatabasePath(databasePath);
    requireRegularFileOrNothing(path);
    database_ = std::make_unique<Database>(openConnection(path));
    auto& database = *database_;
    requireWritable(database.handle(), path);
    sqlite3_busy_timeout(database.handle(), busyTimeoutMilliseconds);
    sqlite3_limit(database.handle(), SQLITE_LIMIT_LENGTH, longestValue);
    database.execute("PRAGMA trusted_schema=OFF;");
    // Refused before anything changes the file, so a newer file keeps its journal mode.
    if (!isOpenableSchemaVersion(readUserVersion(database)))
        throw TelemetryStoreError::operationFailed(newerVersionAction);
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
