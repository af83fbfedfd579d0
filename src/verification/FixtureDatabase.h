#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct sqlite3;

namespace jm::CoreVerifier {

// Raw SQL on a fixture history, each call on a short-lived connection of its own beside any store
// open on the same file.

// Runs the whole script read-write (never creating the file), waiting up to 1000 ms for a lock.
void executeFixtureSQL(const std::filesystem::path& database, const std::string& script);

// Column 0 of the first row of one SELECT, read-only; NULL reads as 0.
std::int64_t queryFixtureInteger(const std::filesystem::path& database, const std::string& select);

// The journal mode as `connection` reports it; the connection stays open.
std::string readJournalMode(sqlite3* connection);

} // namespace jm::CoreVerifier
