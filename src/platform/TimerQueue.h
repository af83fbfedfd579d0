#pragma once

#include "base/DelayedWork.h"
#include "base/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace jm::platform {

// Delayed work on CLOCK_BOOTTIME, one thread per queue that sleeps in a timer descriptor until the
// earliest item is due: a suspend counts as time passed, and nothing wakes while nothing is due.
// Work runs on the queue's thread, one item at a time, in order of due time. Destruction drops
// what has not started and joins the thread (so it must not happen on that thread).
class TimerQueue final : public DelayedWorkScheduler {
public:
    TimerQueue();
    ~TimerQueue() override;
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // One queue for short timeouts that any part of the program may share; it lives until exit.
    static TimerQueue& shared();

    Id schedule(std::chrono::nanoseconds delay, std::function<void()> work) override;
    bool cancel(Id id) override;

private:
    void run(std::stop_token stop);
    void wake();
    void armForEarliest();

    std::mutex mutex_;
    UniqueFd timer_;
    UniqueFd wakeup_;
    Id nextId_ = 1;
    // Due time in boottime nanoseconds, then id, so that equal times keep their order.
    std::map<std::pair<std::uint64_t, Id>, std::function<void()>> due_;
    std::map<Id, std::uint64_t> dueTimeOf_;
    std::jthread worker_;
};

} // namespace jm::platform
