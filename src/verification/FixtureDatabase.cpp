/*
 * Runs scripts and single-value queries on a fixture database file and reads a connection's
 * journal mode. The two functions that take a path open a connection of their own and give it up
 * before they return, while the journal mode is read on the caller's connection. SQLite failures
 * become verification errors through `require`, after the handles are already owned.
 */
#include "verification/FixtureDatabase.h"

#include "verification/VerificationError.h"

#include <sqlite3.h>

#include <memory>

namespace jm::CoreVerifier {
namespace {

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Connection open(const std::filesystem::path& database, int flags, const char* failure)
{
    sqlite3* raw = nullptr;
    int result = sqlite3_open_v2(database.c_str(), &raw, flags, nullptr);
    // Owned before the result is judged, because SQLite can yield a handle even when opening
    // fails, and that handle must still be closed.
    Connection connection(raw);
    require(result == SQLITE_OK && connection, failure);
    return connection;
}

Statement prepare(sqlite3* connection, const std::string& sql, const char* failure)
{
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    // Empty or comment-only SQL prepares with SQLITE_OK but a null statement, so both are tested.
    require(result == SQLITE_OK && statement, failure);
    return statement;
}

} // namespace

void executeFixtureSQL(const std::filesystem::path& database, const std::string& script)
{
    auto connection
        = open(database, SQLITE_OPEN_READWRITE, "The isolated interaction database could not be opened.");
    sqlite3_busy_timeout(connection.get(), 1000);
    // Execution stops at the first failing statement; what was committed before it stays in the
    // file.
    int result = sqlite3_exec(connection.get(), script.c_str(), nullptr, nullptr, nullptr);
    connection.reset();
    require(result == SQLITE_OK, "The isolated interaction failure could not be staged or recovered.");
}

std::int64_t queryFixtureInteger(const std::filesystem::path& database, const std::string& select)
{
    auto connection = open(database, SQLITE_OPEN_READONLY, "The retention fixture could not be opened.");
    // Declared after the connection and so finalized before it: sqlite3_close refuses a connection
    // that still has statements.
    auto statement = prepare(connection.get(), select, "The retention fixture could not be inspected.");
    require(
        sqlite3_step(statement.get()) == SQLITE_ROW, "The retention fixture returned no verification value.");
    return sqlite3_column_int64(statement.get(), 0);
}

std::string readJournalMode(sqlite3* connection)
{
    auto statement = prepare(
        connection, "PRAGMA journal_mode;", "The future-schema journal mode could not be inspected.");
    const char* mode = nullptr;
    if (sqlite3_step(statement.get()) == SQLITE_ROW)
        mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    require(mode != nullptr, "The future-schema journal mode could not be read.");
    // Copied into the returned string before the statement, which owns the text, is finalized.
    return mode;
}

} // namespace jm::CoreVerifier
