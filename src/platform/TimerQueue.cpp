/*
 * Keeps delayed work in a map ordered by due time and runs it on a worker thread that polls a
 * timer descriptor and a wake-up descriptor. A second map from id to due time lets cancel find an
 * item's key; both maps change together under the mutex. The timer follows the earliest item, and
 * the worker takes out what is due before running it.
 */
#include "platform/TimerQueue.h"

#include "platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <limits>
#include <vector>

namespace jm::platform {

// The worker is the last member, so the descriptors, mutex and maps exist before its thread starts
// using them.
TimerQueue::TimerQueue()
    : timer_(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK))
    , wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , worker_([this](std::stop_token stop) { run(std::move(stop)); })
{ }

TimerQueue::~TimerQueue()
{
    // The stop comes before the wake: the worker's poll has no timeout, and once woken it must
    // find the stop already requested.
    worker_.request_stop();
    wake();
    worker_.join();
}

TimerQueue& TimerQueue::shared()
{
    static TimerQueue queue;
    return queue;
}

void TimerQueue::wake()
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeup_.get(), &one, sizeof one);
}

// Called with the mutex held. Setting the descriptor while the worker waits on it is safe: the
// kernel applies the new time to the wait in progress.
void TimerQueue::armForEarliest()
{
    itimerspec spec {};
    if (!due_.empty()) {
        // A zero time would disarm the timer, so the earliest possible time is 1 nanosecond.
        std::uint64_t at = std::max<std::uint64_t>(due_.begin()->first.first, 1);
        spec.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
    }
    ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

DelayedWorkScheduler::Id TimerQueue::schedule(std::chrono::nanoseconds delay, std::function<void()> work)
{
    std::uint64_t now = boottimeNanoseconds();
    auto wait = static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0));
    // A huge delay stops at the largest value instead of wrapping round to a time already past.
    std::uint64_t at = wait > std::numeric_limits<std::uint64_t>::max() - now
        ? std::numeric_limits<std::uint64_t>::max()
        : now + wait;
    std::lock_guard lock(mutex_);
    Id id = nextId_++;
    due_.emplace(std::pair(at, id), std::move(work));
    dueTimeOf_.emplace(id, at);
    if (due_.begin()->first.second == id)
        armForEarliest();
    return id;
}

bool TimerQueue::cancel(Id id)
{
    std::lock_guard lock(mutex_);
    auto found = dueTimeOf_.find(id);
    if (found == dueTimeOf_.end())
        return false;
    bool wasEarliest = due_.begin()->first.second == id;
    due_.erase(std::pair(found->second, id));
    dueTimeOf_.erase(found);
    if (wasEarliest)
        armForEarliest();
    return true;
}

void TimerQueue::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        pollfd watched[2] = {{timer_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        // Reading clears each descriptor, which would otherwise make the next poll return at once.
        // Both are non-blocking, so reading the one that did not fire does not stall.
        std::uint64_t drained = 0;
        [[maybe_unused]] auto expirations = ::read(timer_.get(), &drained, sizeof drained);
        [[maybe_unused]] auto wakeups = ::read(wakeup_.get(), &drained, sizeof drained);
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            std::uint64_t now = boottimeNanoseconds();
            while (!due_.empty() && due_.begin()->first.first <= now) {
                // From here cancel returns false for this id, even if its work has yet to run.
                dueTimeOf_.erase(due_.begin()->first.second);
                ready.push_back(std::move(due_.begin()->second));
                due_.erase(due_.begin());
            }
            armForEarliest();
        }
        // The mutex is released by now, so work may itself call schedule or cancel without
        // deadlock.
        for (auto& work : ready) {
            if (stop.stop_requested())
                return;
            work();
        }
    }
}

} // namespace jm::platform
