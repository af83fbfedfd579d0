#include "store/RowFold.h"

#include "base/Cancellation.h"
#include "store/TelemetryStoreError.h"

#include <exception>
#include <sqlite3.h>

namespace jm {
namespace {

constexpr const char* functionName = "jm_fold_rows";
// Tags the bound pointer: SQL can neither forge one nor read it back.
constexpr const char* pointerType = "joulemarks-row-fold";

struct FoldState {
    const std::function<void(const FoldedRow&)>* fold;
    std::exception_ptr error;
};

void foldStep(sqlite3_context* context, int count, sqlite3_value** values)
{
    auto* state
        = count > 0 ? static_cast<FoldState*>(sqlite3_value_pointer(values[0], pointerType)) : nullptr;
    if (!state) {
        sqlite3_result_error(context, "row fold without its state", -1);
        return;
    }
    try {
        (*state->fold)(FoldedRow(values + 1, count - 1));
    } catch (...) {
        // Nothing may unwind through SQLite; the error stops the statement and is raised after it.
        state->error = std::current_exception();
        sqlite3_result_error(context, "row fold stopped", -1);
    }
}

void foldFinal(sqlite3_context* context)
{
    sqlite3_result_null(context);
}

// Registers the aggregate for one call and removes it afterwards. Direct-only: no view, trigger
// or schema expression can call it.
class FoldFunction {
public:
    FoldFunction(sqlite3* handle, const std::string& action)
        : handle_(handle)
    {
        if (sqlite3_create_function_v2(handle_, functionName, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                nullptr, foldStep, foldFinal, nullptr)
            != SQLITE_OK)
            throw TelemetryStoreError::operationFailed(action);
    }
    ~FoldFunction()
    {
        sqlite3_create_function_v2(handle_, functionName, -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
            nullptr, nullptr, nullptr, nullptr);
    }
    FoldFunction(const FoldFunction&) = delete;
    FoldFunction& operator=(const FoldFunction&) = delete;

private:
    sqlite3* handle_;
};

} // namespace

bool FoldedRow::isNull(int column) const
{
    return sqlite3_value_type(values_[column]) == SQLITE_NULL;
}
std::int64_t FoldedRow::integer(int column) const
{
    return sqlite3_value_int64(values_[column]);
}
double FoldedRow::real(int column) const
{
    return sqlite3_value_double(values_[column]);
}
std::string_view FoldedRow::text(int column) const
{
    const auto* bytes = sqlite3_value_text(values_[column]);
    int size = sqlite3_value_bytes(values_[column]);
    return bytes ? std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(size))
                 : std::string_view();
}

void foldRows(Database& database, std::string_view sql, std::string action,
    const std::function<void(Statement&)>& bind, const std::function<void(const FoldedRow&)>& fold)
{
    CurrentTask::checkCancellation();
    if (!database.handle())
        throw TelemetryStoreError::unavailable();
    FoldFunction function(database.handle(), action);
    FoldState state {&fold, nullptr};
    auto statement = database.prepare(sql, std::move(action));
    bind(statement);
    // A named parameter takes the number after the largest seen so far; written before ?1 it
    // would share ?1's slot, so it must come last.
    int index = sqlite3_bind_parameter_index(statement.handle(), ":fold");
    if (index == 0 || index != sqlite3_bind_parameter_count(statement.handle())
        || sqlite3_bind_pointer(statement.handle(), index, &state, pointerType, nullptr) != SQLITE_OK)
        throw TelemetryStoreError::operationFailed(statement.action());
    try {
        // An aggregate without GROUP BY yields exactly one row, after the last row was folded.
        while (statement.next()) { }
    } catch (...) {
        if (state.error)
            std::rethrow_exception(state.error);
        throw;
    }
}

} // namespace jm
