/*
 * Wraps one SQLite statement: values are bound, rows are stepped through and columns are read,
 * with failures turned into the store's errors. Both ways of stepping go through one private step
 * that also checks for cancellation. To run a statement again, reset it first, then bind, then
 * step; column reads are meaningful only after next() has returned true.
 */
#include "store/Statement.h"

#include "base/Cancellation.h"
#include "store/TelemetryStoreError.h"

#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace jm {
namespace {

constexpr std::int64_t largestSigned = std::numeric_limits<std::int64_t>::max();

// SQLite takes this length as an int and reads a negative one as "up to the terminating zero",
// which a string view need not have.
int clampedLength(std::size_t size)
{
    return int(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

} // namespace

// Takes over the statement and finalizes it later. The connection is only borrowed, for error
// codes, and must outlive this object.
Statement::Statement(sqlite3* database, sqlite3_stmt* statement, std::string action)
    : database_(database)
    , statement_(statement)
    , action_(std::move(action))
{ }

Statement::~Statement()
{
    if (statement_)
        sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : database_(other.database_)
    , statement_(other.statement_)
    , action_(std::move(other.action_))
{
    // Without this both destructors would finalize the same statement.
    other.statement_ = nullptr;
}

void Statement::bind(int index, std::nullopt_t)
{
    sqlite3_bind_null(statement_, index);
}
void Statement::bind(int index, bool value)
{
    sqlite3_bind_int64(statement_, index, value ? 1 : 0);
}
void Statement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(statement_, index, value);
}
void Statement::bind(int index, double value)
{
    sqlite3_bind_double(statement_, index, value);
}
void Statement::bind(int index, Date value)
{
    sqlite3_bind_double(statement_, index, value.secondsSince1970());
}

void Statement::bind(int index, std::string_view text)
{
    // A view with no data pointer would bind NULL; text never does.
    sqlite3_bind_text(
        statement_, index, text.data() ? text.data() : "", clampedLength(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, Clamped value)
{
    // Compared while still unsigned: 2^63 + 5 is stored as 2^63 − 1 and does not turn negative.
    sqlite3_bind_int64(statement_, index,
        value.value > std::uint64_t(largestSigned) ? largestSigned : std::int64_t(value.value));
}

void Statement::bind(int index, BitPattern value)
{
    // The largest value, 2^64 − 1, is stored as −1.
    sqlite3_bind_int64(statement_, index, static_cast<std::int64_t>(value.value));
}

void Statement::bind(int index, Blob blob)
{
    if (!blob.bytes)
        sqlite3_bind_null(statement_, index);
    else if (blob.bytes->empty())
        // An empty vector may have no data pointer, which SQLite would bind as NULL.
        sqlite3_bind_zeroblob(statement_, index, 0);
    else
        sqlite3_bind_blob64(statement_, index, blob.bytes->data(), blob.bytes->size(), SQLITE_TRANSIENT);
}

int Statement::step()
{
    CurrentTask::checkCancellation();
    int result = sqlite3_step(statement_);
    // A cancellation that arrives during the step raises even though the step succeeded, so a
    // write may have taken effect when run() throws.
    CurrentTask::checkCancellation();
    return result;
}

void Statement::fail() const
{
    raiseFailure(database_, action_);
}

void raiseFailure(sqlite3* database, const std::string& action)
{
    // The low byte is the primary code: the extended code 267 gives 11, SQLITE_CORRUPT. SQLite
    // keeps only the latest code, so this must run before another call on the connection.
    int code = database ? sqlite3_errcode(database) & 0xff : SQLITE_OK;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
        throw TelemetryStoreError::damaged();
    throw TelemetryStoreError::operationFailed(action);
}

bool Statement::next()
{
    int result = step();
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    fail();
}

void Statement::run()
{
    // A returned row counts as a failure too, so a query belongs in next().
    if (step() != SQLITE_DONE)
        fail();
}

void Statement::reset()
{
    sqlite3_reset(statement_);
    // sqlite3_reset keeps the old bindings; cleared, a parameter not bound again is NULL instead
    // of the last round's value.
    sqlite3_clear_bindings(statement_);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const
{
    const auto* bytes = sqlite3_column_text(statement_, column);
    // Asked after the text, because fetching the text may convert the value and change its length.
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), std::size_t(size)) : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional(text(column));
}

// The span points into SQLite's own memory and ends with the next step, reset or finalize. NULL
// and a zero-length BLOB both come back empty.
std::span<const std::uint8_t> Statement::blob(int column) const
{
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    return bytes ? std::span<const std::uint8_t>(bytes, std::size_t(size)) : std::span<const std::uint8_t>();
}

std::uint64_t columnUInt64(const Statement& statement, int column)
{
    double value = statement.real(column);
    if (!std::isfinite(value) || value <= 0)
        return 0;
    // The literal is 2^64, which a double holds exactly; converting a double that large to 64 bits
    // would be undefined.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(value);
}

std::optional<std::int32_t> columnOptionalPID(const Statement& statement, int column)
{
    if (statement.isNull(column))
        return std::nullopt;
    std::int64_t value = statement.integer(column);
    // Checked before narrowing, or 4294967297 would pass as process 1.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw TelemetryStoreError::operationFailed("validate process history identifiers");
    return value > 0 ? std::optional(std::int32_t(value)) : std::nullopt;
}

} // namespace jm
