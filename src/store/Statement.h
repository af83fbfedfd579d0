#pragma once

#include "base/Date.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace jm {

// How an unsigned 64-bit counter goes into a signed INTEGER column: clamped at 2^63 − 1, or as the
// signed integer with the same bits (which reads back negative from 2^63 on).
struct Clamped {
    std::uint64_t value;
};
struct BitPattern {
    std::uint64_t value;
};
// Bytes bound as a BLOB: none binds NULL, an empty buffer a zero-length BLOB.
struct Blob {
    const std::vector<std::uint8_t>* bytes;
};

// One prepared statement, finalized on every path. Binding starts at parameter 1 and reading at
// column 0, as in SQLite. Stepping checks the current task for cancellation before and after each
// step, and a failing step raises the store's error with the phrase the statement was prepared for.
class Statement {
public:
    Statement(sqlite3* database, sqlite3_stmt* statement, std::string action);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    void bind(int index, std::nullopt_t);
    void bind(int index, bool value);
    void bind(int index, int value) { bind(index, std::int64_t(value)); }
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    // As REAL seconds since 1970.
    void bind(int index, Date value);
    void bind(int index, std::string_view text);
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind(int index, Clamped value);
    void bind(int index, BitPattern value);
    void bind(int index, Blob blob);
    template <typename Value> void bind(int index, const std::optional<Value>& value)
    {
        if (value)
            bind(index, *value);
        else
            bind(index, std::nullopt);
    }

    // Binds the values to parameters 1, 2, … in order.
    template <typename... Values> void bindAll(const Values&... values)
    {
        int index = 0;
        (bind(++index, values), ...);
    }

    // Steps to the next row: true on a row, false when done.
    bool next();
    // Steps a statement that returns no rows.
    void run();
    // Ready for the next set of bindings.
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::span<const std::uint8_t> blob(int column) const;

    // The typed reader for the column; optional types read NULL as none.
    template <typename Value> Value column(int index) const;

    sqlite3_stmt* handle() const { return statement_; }
    const std::string& action() const { return action_; }

private:
    int step();
    [[noreturn]] void fail() const;

    sqlite3* database_;
    sqlite3_stmt* statement_;
    std::string action_;
};

// The store's error for a failed SQLite call on `database`: `damaged` when SQLite found the file
// damaged or no database at all, else `operationFailed(action)`.
[[noreturn]] void raiseFailure(sqlite3* database, const std::string& action);

// A REAL column as an unsigned counter: 0 for zero, negative, infinite or NaN values, the largest
// value from 2^64 on, otherwise truncated toward zero.
std::uint64_t columnUInt64(const Statement& statement, int column);
// A process identifier column: none for NULL, 0 and below; values past 32 bits are refused.
std::optional<std::int32_t> columnOptionalPID(const Statement& statement, int column);

template <> inline std::int64_t Statement::column<std::int64_t>(int index) const
{
    return integer(index);
}
template <> inline double Statement::column<double>(int index) const
{
    return real(index);
}
template <> inline bool Statement::column<bool>(int index) const
{
    return integer(index) != 0;
}
template <> inline std::string Statement::column<std::string>(int index) const
{
    return text(index);
}
template <> inline Date Statement::column<Date>(int index) const
{
    return Date::fromUnixSeconds(real(index));
}
template <> inline std::optional<std::string> Statement::column<std::optional<std::string>>(int index) const
{
    return optionalText(index);
}
template <> inline std::optional<std::int64_t> Statement::column<std::optional<std::int64_t>>(int index) const
{
    return isNull(index) ? std::nullopt : std::optional(integer(index));
}
template <> inline std::optional<double> Statement::column<std::optional<double>>(int index) const
{
    return isNull(index) ? std::nullopt : std::optional(real(index));
}
template <> inline std::optional<Date> Statement::column<std::optional<Date>>(int index) const
{
    return isNull(index) ? std::nullopt : std::optional(Date::fromUnixSeconds(real(index)));
}

} // namespace jm
