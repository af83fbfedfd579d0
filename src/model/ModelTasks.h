#pragma once

// How the model waits: every task is a coroutine on the main thread that starts on a later turn of
// the event loop, carries its own stop token, and awaits the engine's and the store's work on their
// own serial executors. Nothing here polls; a sleep is a timer on the clock that counts through
// suspend.

#include "base/Cancellation.h"
#include "base/SerialExecutor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace jm {

// Resumes a coroutine on the main thread, on a later turn of its event loop.
void resumeOnMainThread(std::coroutine_handle<> waiting);

// Awaiting this ends the current turn of the event loop: what follows runs on a later turn.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const { resumeOnMainThread(waiting); }
    void await_resume() const noexcept { }
};

// One piece of work on an actor's serial executor, awaited from the main thread. The work runs with
// the awaiting task's stop token installed (so the store's statements see its cancellation); its
// result or exception comes back on the main thread.
template <typename Result> class ActorCall {
public:
    ActorCall(SerialExecutor& executor, std::stop_token token, std::function<Result()> work)
        : executor_(executor)
        , token_(std::move(token))
        , work_(std::move(work))
    { }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        executor_.post([this, waiting] {
            {
                CurrentTask::Scope scope(token_);
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work_();
                        done_ = true;
                    } else {
                        result_.emplace(work_());
                    }
                } catch (...) {
                    error_ = std::current_exception();
                }
            }
            resumeOnMainThread(waiting);
        });
    }
    Result await_resume()
    {
        if (error_)
            std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result_);
    }

private:
    SerialExecutor& executor_;
    std::stop_token token_;
    std::function<Result()> work_;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result_ {};
    bool done_ = false;
    std::exception_ptr error_;
};

// An object whose every call runs on one serial executor of its own, one at a time: the engine and
// the store. The object is made, used and destroyed on that executor; until it is made (or when
// making it failed) a call sees none.
template <typename Object> class Actor {
public:
    Actor() = default;
    ~Actor()
    {
        executor_.post([this] { object_.reset(); });
    }
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    // Makes the object on the executor; awaiting gives the maker's exception, if any.
    ActorCall<void> create(std::stop_token token, std::function<std::unique_ptr<Object>()> make)
    {
        return ActorCall<void>(
            executor_, std::move(token), [this, make = std::move(make)] { object_ = make(); });
    }

    // Runs `work(object)` on the executor.
    template <typename Work> auto run(std::stop_token token, Work work)
    {
        using Result = std::invoke_result_t<Work, Object&>;
        return ActorCall<Result>(executor_, std::move(token), [this, work = std::move(work)]() -> Result {
            if (!object_)
                throw std::logic_error("the actor's object was never made");
            return work(*object_);
        });
    }

private:
    std::unique_ptr<Object> object_;
    SerialExecutor executor_; // declared last: joined first, while the object still exists
};

// A running model task: its stop source and whether it has ended. Cancelling only asks the task to
// stop early; a task ends on its own, running its closing step.
class ModelTask {
public:
    ModelTask() = default;

    // Starts `body(token)` as a coroutine on a later turn of the event loop.
    static ModelTask start(std::function<QCoro::Task<>(std::stop_token)> body);

    void cancel() const;
    bool isRunning() const { return state_ && !state_->finished; }
    std::stop_token token() const { return state_ ? state_->stop.get_token() : std::stop_token(); }

private:
    struct State {
        std::stop_source stop;
        bool finished = false;
    };
    std::shared_ptr<State> state_;
};

// Raises CancellationError when the token asks to stop; the point after every suspension.
inline void checkCancellation(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError();
}

// Sleeps for `seconds` on the clock that counts through suspend; a deadline has always passed when
// it resumes. Raises CancellationError when the token asks to stop first.
QCoro::Task<> sleepFor(double seconds, std::stop_token token);

// A copy of a request identifier taken when the request starts. The request may write its result
// only while the model still exists and the identifier is unchanged: renewing the identifier
// abandons every request of that kind still in flight.
template <typename Owner> class RequestTicket {
public:
    RequestTicket(Owner* owner, QUuid Owner::*identifier)
        : owner_(owner)
        , identifier_(identifier)
        , copy_(owner->*identifier)
    { }
    bool isCurrent() const { return owner_ && owner_->*identifier_ == copy_; }
    Owner* owner() const { return owner_.data(); }

private:
    QPointer<Owner> owner_;
    QUuid Owner::*identifier_;
    QUuid copy_;
};

} // namespace jm
