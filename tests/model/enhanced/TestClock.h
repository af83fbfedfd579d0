#pragma once

// A model clock that moves only when the test moves it: sleepers wake in deadline order as the test
// advances, each on a later turn of the main thread's event loop, so that minutes of schedule pass
// in moments.

#include "base/Cancellation.h"
#include "model/ModelClock.h"
#include "model/ModelTasks.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace jm::testing {

class TestClock final : public ModelClock {
public:
    explicit TestClock(double start)
        : now_(start)
    { }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // A wait still listed can no longer end on this clock: it ends now, cancelled, so that its
    // coroutine frames unwind and are freed instead of waiting forever.
    ~TestClock() override
    {
        for (auto& sleeper : std::exchange(sleepers_, {})) {
            sleeper->cancelled = true;
            if (auto resume = std::exchange(sleeper->waiting, nullptr))
                resume.resume();
        }
    }

    double uptime() const override { return now_; }

    QCoro::Task<> sleep(double seconds, std::stop_token token) override
    {
        co_await Wait(*this, now_ + seconds, std::move(token));
    }

    // Moves the clock to `target`. Each sleeper whose deadline has come wakes at its own deadline, in
    // order, and `settle` runs after each wake, before the clock moves on.
    void advanceTo(double target, const std::function<void()>& settle)
    {
        for (;;) {
            auto next = std::min_element(sleepers_.begin(), sleepers_.end(),
                [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
            if (next == sleepers_.end() || (*next)->deadline > target)
                break;
            auto sleeper = *next;
            sleepers_.erase(next);
            now_ = std::max(now_, sleeper->deadline);
            sleeper->wake();
            settle();
        }
        now_ = std::max(now_, target);
        settle();
    }

    // Wakes every sleeper at once, as if its deadline had come: so that no task is left waiting
    // when a test ends.
    void releaseAll()
    {
        auto sleepers = std::exchange(sleepers_, {});
        for (auto& sleeper : sleepers)
            sleeper->wake();
    }

    std::size_t sleeperCount() const { return sleepers_.size(); }

private:
    struct Sleeper {
        double deadline = 0;
        std::coroutine_handle<> waiting;
        bool cancelled = false;

        void wake()
        {
            if (auto resume = std::exchange(waiting, nullptr))
                resumeOnMainThread(resume);
        }
    };

    class Wait {
    public:
        Wait(TestClock& clock, double deadline, std::stop_token token)
            : clock_(clock)
            , token_(std::move(token))
        {
            sleeper_->deadline = deadline;
        }
        bool await_ready() const noexcept
        {
            return token_.stop_requested() || sleeper_->deadline <= clock_.now_;
        }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            sleeper_->waiting = waiting;
            clock_.sleepers_.push_back(sleeper_);
            // The model stops its tasks on the main thread, so the list needs no lock.
            onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
                token_, [clock = &clock_, sleeper = sleeper_] {
                    sleeper->cancelled = true;
                    auto& list = clock->sleepers_;
                    list.erase(std::remove(list.begin(), list.end(), sleeper), list.end());
                    sleeper->wake();
                });
        }
        void await_resume()
        {
            onStop_.reset();
            if (token_.stop_requested() || sleeper_->cancelled)
                throw CancellationError();
        }

    private:
        TestClock& clock_;
        std::stop_token token_;
        std::shared_ptr<Sleeper> sleeper_ = std::make_shared<Sleeper>();
        std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
    };

    double now_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

} // namespace jm::testing
