#pragma once

#include "verification/VerificationError.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>

// A raw SQLite connection and statement of a check, closed and finalized on every way out.
namespace jm::CoreVerifier {

struct ConnectionCloser {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using FixtureConnection = std::unique_ptr<sqlite3, ConnectionCloser>;
using FixtureStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens the file with the flags given; a failed open, or one that yields no connection, throws
// `failure` after closing whatever it yielded.
inline FixtureConnection openFixtureConnection(
    const std::filesystem::path& path, int flags, const char* failure)
{
    sqlite3* raw = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    FixtureConnection connection(raw);
    require(result == SQLITE_OK && connection, failure);
    return connection;
}

// Prepares one statement; a failure throws `failure`, with anything prepared finalized.
inline FixtureStatement prepareFixtureStatement(sqlite3* connection, const char* sql, const char* failure)
{
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
    FixtureStatement statement(raw);
    require(result == SQLITE_OK && statement, failure);
    return statement;
}

} // namespace jm::CoreVerifier
