/*
 * Wraps one SQLite connection: it prepares statements, runs bodies of work inside transactions and
 * turns failures into the store's errors. Both kinds of transaction pass through noteDamage, which
 * remembers a damaged file in damaged_, and write transactions consult that flag before they
 * begin. Read transactions also install a progress handler for the length of the body, so a
 * cancelled task can stop a long statement.
 */
#include "store/Database.h"

#include "base/Cancellation.h"
#include "store/TelemetryStoreError.h"

#include <sqlite3.h>

namespace jm {
namespace {

// Roughly the number of SQLite virtual machine instructions between two calls of the handler. A
// smaller value notices cancellation sooner but costs more calls.
constexpr int progressInterval = 1000;
constexpr const char* updateAction = "update its private history";
constexpr const char* schemaAction = "inspect private history schema";

// Stops the running statement once the current task is cancelled.
int stopWhenCancelled(void*)
{
    // A nonzero result makes SQLite interrupt the running statement, which then fails with an
    // error.
    return CurrentTask::isCancelled() ? 1 : 0;
}

} // namespace

Database::Database(sqlite3* handle)
    : handle_(handle)
{ }

Database::~Database()
{
    // The v2 form accepts statements that are still open and delays the real close until the last
    // of them is finalized.
    sqlite3_close_v2(handle_);
}

void Database::execute(const char* sql, const char* action)
{
    if (sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        raiseFailure(handle_, action);
}

Statement Database::prepare(std::string_view sql, std::string action, const char* prepareAction)
{
    CurrentTask::checkCancellation();
    if (!handle_)
        throw TelemetryStoreError::unavailable();
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(handle_, sql.data(), int(sql.size()), &statement, nullptr);
    // Text that holds only white space or a comment prepares successfully but yields no statement.
    // There is no SQLite error to read in that case, so no handle is passed on.
    if (result != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        raiseFailure(result == SQLITE_OK ? nullptr : handle_, prepareAction);
    }
    return Statement(handle_, statement, std::move(action));
}

bool Database::isInTransaction() const
{
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK.
    return sqlite3_get_autocommit(handle_) == 0;
}
std::int64_t Database::lastInsertRowID() const
{
    return sqlite3_last_insert_rowid(handle_);
}
int Database::changes() const
{
    return sqlite3_changes(handle_);
}

void Database::rollback()
{
    sqlite3_exec(handle_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

void Database::commit(const char* action)
{
    if (sqlite3_exec(handle_, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK)
        return;
    // The code must be read before the rollback, which overwrites it. The mask reduces an extended
    // code to its primary one: 267 & 0xff is 11, SQLITE_CORRUPT.
    int code = sqlite3_errcode(handle_) & 0xff;
    rollback();
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        throw TelemetryStoreError::damaged();
    throw TelemetryStoreError::operationFailed(action);
}

void Database::noteDamage(const std::function<void()>& body)
{
    try {
        body();
    } catch (const TelemetryStoreError& error) {
        if (error.kind() == TelemetryStoreError::Kind::damaged)
            damaged_ = true;
        throw;
    }
}

void Database::withCancellableQuery(const std::function<void()>& body)
{
    if (!CurrentTask::isInTask()) {
        body();
        return;
    }
    sqlite3_progress_handler(handle_, progressInterval, stopWhenCancelled, nullptr);
    try {
        body();
    } catch (...) {
        // The handler belongs to the connection, not to a statement. Left in place, it could
        // interrupt the ROLLBACK or COMMIT that follows.
        sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
        throw;
    }
    sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
}

void Database::runReadTransaction(const std::function<void()>& body)
{
    CurrentTask::checkCancellation();
    if (!handle_)
        throw TelemetryStoreError::unavailable();
    // The outer transaction keeps charge of commit, rollback and the progress handler, so a nested
    // body only runs.
    if (isInTransaction()) {
        body();
        return;
    }
    noteDamage([&] {
        execute("BEGIN DEFERRED TRANSACTION;", updateAction);
        try {
            withCancellableQuery(body);
        } catch (...) {
            rollback();
            throw;
        }
        // The task may be cancelled after the last statement has finished, when the handler is no
        // longer called.
        if (CurrentTask::isCancelled()) {
            rollback();
            throw CancellationError();
        }
        commit(updateAction);
    });
}

void Database::runWriteTransaction(const char* action, const std::function<void()>& body)
{
    if (!handle_)
        throw TelemetryStoreError::unavailable();
    // Writing into a damaged file can only spread the damage.
    if (damaged_)
        throw TelemetryStoreError::damaged();
    // Unlike reads, writes cannot be nested, since SQLite refuses a BEGIN inside an open
    // transaction. IMMEDIATE takes the write lock at once, so a busy database shows up before the
    // body has done any work.
    noteDamage([&] {
        execute("BEGIN IMMEDIATE TRANSACTION;", action);
        try {
            body();
        } catch (...) {
            rollback();
            throw;
        }
        commit(action);
    });
}

std::int32_t readUserVersion(Database& database)
{
    auto statement = database.prepare("PRAGMA user_version;", schemaAction, schemaAction);
    if (!statement.next())
        throw TelemetryStoreError::operationFailed(schemaAction);
    return std::int32_t(statement.integer(0));
}

bool tableHasColumn(Database& database, std::string_view table, std::string_view column)
{
    // The table name is always one of the program's own constants.
    std::string sql = "PRAGMA table_info(" + std::string(table) + ");";
    auto statement = database.prepare(sql, schemaAction, schemaAction);
    while (statement.next()) {
        // Column 1 of table_info holds the column name. An unknown table gives no rows and so the
        // answer false.
        if (!statement.isNull(1) && statement.text(1) == column)
            return true;
    }
    return false;
}

} // namespace jm
