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
#include <vector>

namespace jm {

// Runs work on the main thread, on a later turn of its event loop. The hand-over goes through a
// lock of ours as well as Qt's queue, so the thread sanitizer sees it.
void postToMainThread(std::function<void()> work);
// Resumes a coroutine the same way.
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

    // Makes the object on the executor without waiting: every call queued after this one finds it
    // made (or, when making it failed, none).
    void make(std::function<std::unique_ptr<Object>()> maker)
    {
        executor_.post([this, maker = std::move(maker)] {
            try {
                object_ = maker();
            } catch (...) {
                object_.reset();
            }
        });
    }

    // Queues `work(object)` without waiting for it: whatever is queued on this actor afterwards runs
    // after it. The work must not throw; it is skipped when the object was never made.
    template <typename Work> void post(Work work)
    {
        executor_.post([this, work = std::move(work)]() mutable {
            if (object_)
                work(*object_);
        });
    }

    // Runs `work(object)` on the executor.
    //
    // g++ 12 destroys twice a closure or a braced temporary that appears inside a co_await
    // expression: give `work` a name before awaiting when it captures anything that is not
    // trivially destructible (`auto call = actor.run(token, std::move(work)); co_await call;`).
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
        std::vector<std::coroutine_handle<>> waiting;
    };

public:
    // Awaiting this resumes on a later turn once the task has ended, or at once when it has already
    // ended (or never started). Cancelling the awaiting task does not end the wait.
    class Completion {
    public:
        explicit Completion(std::shared_ptr<State> state)
            : state_(std::move(state))
        { }
        bool await_ready() const noexcept { return !state_ || state_->finished; }
        void await_suspend(std::coroutine_handle<> waiting) { state_->waiting.push_back(waiting); }
        void await_resume() const noexcept { }

    private:
        std::shared_ptr<State> state_;
    };
    Completion finished() const { return Completion(state_); }

private:
    std::shared_ptr<State> state_;
};

// A result that several tasks await together: each gets the same value or the same exception, on
// a later turn of the event loop. Settled once; used on the main thread only.
template <typename Value> class SharedOutcome {
    struct State {
        bool settled = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiting;
    };

public:
    SharedOutcome()
        : state_(std::make_shared<State>())
    { }

    void resolve(Value value)
    {
        state_->value.emplace(std::move(value));
        settle();
    }
    void fail(std::exception_ptr error)
    {
        state_->error = std::move(error);
        settle();
    }
    bool isSettled() const { return state_->settled; }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : state_(std::move(state))
        { }
        bool await_ready() const noexcept { return state_->settled; }
        void await_suspend(std::coroutine_handle<> waiting) { state_->waiting.push_back(waiting); }
        Value await_resume() const
        {
            if (state_->error)
                std::rethrow_exception(state_->error);
            return *state_->value;
        }

    private:
        std::shared_ptr<State> state_;
    };
    // Awaiting gives the value or raises the error; the wait keeps the outcome alive.
    Awaiter wait() const { return Awaiter(state_); }

private:
    void settle()
    {
        state_->settled = true;
        for (auto waiting : std::exchange(state_->waiting, {}))
            resumeOnMainThread(waiting);
    }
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
// abandons every request of that kind still in flight. The identifier is a UUID, or a counter that
// every new request raises (the dashboard's generation).
template <typename Owner, typename Identifier = QUuid> class RequestTicket {
public:
    RequestTicket(Owner* owner, Identifier Owner::*identifier)
        : RequestTicket(owner, identifier, owner->*identifier)
    { }
    // For a request that began earlier, with the identifier it copied then.
    RequestTicket(Owner* owner, Identifier Owner::*identifier, Identifier copy)
        : owner_(owner)
        , identifier_(identifier)
        , copy_(std::move(copy))
    { }
    bool isCurrent() const { return owner_ && owner_->*identifier_ == copy_; }
    Owner* owner() const { return owner_.data(); }

private:
    QPointer<Owner> owner_;
    Identifier Owner::*identifier_;
    Identifier copy_;
};

} // namespace jm
