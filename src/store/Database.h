#pragma once

#include "store/Statement.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct sqlite3;

namespace jm {

// The store's one SQLite connection, closed when it goes. It runs statements only through the
// operations below, so binding, cancellation checks, the error each failure becomes and the
// finalizing of statements are written once, here and in Statement.
class Database {
public:
    // Takes ownership of an open handle.
    explicit Database(sqlite3* handle);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return handle_; }

    // Runs one or more statements that return no rows; a failure raises the phrase given.
    void execute(const char* sql, const char* action = "initialize its private history");

    // A statement whose failing steps raise `action`. A cancelled task raises the cancellation
    // error before anything is prepared; a statement that cannot be prepared raises
    // `prepareAction`, which is "read its private history" for every query.
    Statement prepare(std::string_view sql, std::string action, const char* prepareAction = readAction);

    static constexpr const char* readAction = "read its private history";

    // A prepared statement with the values bound to parameters 1, 2, … in order.
    template <typename... Values>
    Statement query(std::string_view sql, std::string action, const Values&... values)
    {
        auto statement = prepare(sql, std::move(action));
        statement.bindAll(values...);
        return statement;
    }

    bool isInTransaction() const;
    std::int64_t lastInsertRowID() const;
    int changes() const;

    // Runs the body inside one deferred read transaction, so that all its statements see one state
    // of the history, with a progress handler that stops a long statement once the current task is
    // cancelled. Inside an open transaction the body runs directly. A finished result of a task
    // cancelled meanwhile is thrown away.
    template <typename Body> auto readTransaction(Body&& body) -> decltype(body())
    {
        using Result = decltype(body());
        if constexpr (std::is_void_v<Result>) {
            runReadTransaction([&] { body(); });
        } else {
            std::optional<Result> result;
            runReadTransaction([&] { result.emplace(body()); });
            return std::move(*result);
        }
    }

    // Runs the body inside one immediate write transaction: committed when it returns, rolled back
    // when it raises. BEGIN and COMMIT failures raise `action`.
    template <typename Body> auto writeTransaction(const char* action, Body&& body) -> decltype(body())
    {
        using Result = decltype(body());
        if constexpr (std::is_void_v<Result>) {
            runWriteTransaction(action, [&] { body(); });
        } else {
            std::optional<Result> result;
            runWriteTransaction(action, [&] { result.emplace(body()); });
            return std::move(*result);
        }
    }

    // Rolls back whatever transaction is open; its failure is ignored.
    void rollback();

    // SQLite has found the file damaged inside a transaction: every later write transaction is
    // refused with `damaged` before it begins, so the program adds nothing to a damaged file.
    bool isDamaged() const { return damaged_; }

private:
    void runReadTransaction(const std::function<void()>& body);
    void runWriteTransaction(const char* action, const std::function<void()>& body);
    void withCancellableQuery(const std::function<void()>& body);
    void commit(const char* action);
    void noteDamage(const std::function<void()>& body);

    sqlite3* handle_;
    bool damaged_ = false;
};

// The schema's version and columns; failures raise "inspect private history schema".
std::int32_t readUserVersion(Database& database);
bool tableHasColumn(Database& database, std::string_view table, std::string_view column);

} // namespace jm
