#pragma once

#include "store/Database.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3_value;

namespace jm {

// The values of one row as a fold sees them, valid only during the call that receives them.
// Columns count from 0, as in a result row.
class FoldedRow {
public:
    FoldedRow(sqlite3_value** values, int count)
        : values_(values)
        , count_(count)
    { }

    int columnCount() const { return count_; }
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    // The stored bytes, not repaired; empty for NULL.
    std::string_view text(int column) const;

private:
    sqlite3_value** values_;
    int count_;
};

// Runs one statement whose rows go to `fold` one at a time while SQLite steps, so a long scan
// pays neither a return from SQLite nor a connection lock per row and column. The statement is
// "SELECT jm_fold_rows(:fold, column, column, …) FROM …": the aggregate hands every row's values
// after the first argument to `fold`, in the order the FROM clause yields them. `bind` binds the
// statement's own parameters; `:fold` is bound here and must be the last parameter (numbered
// parameters used after it would share its slot), so a statement with parameters of its own puts
// its rows in a WITH clause ahead of the fold.
//
// An error or cancellation raised by `fold` stops the statement and reaches the caller unchanged;
// a failing step raises `action`. The function exists on the connection only for the call.
void foldRows(Database& database, std::string_view sql, std::string action,
    const std::function<void(Statement&)>& bind, const std::function<void(const FoldedRow&)>& fold);

} // namespace jm
