/*
 * Gathers everything the helper waits for into one `poll` per turn and runs the callbacks one
 * after another on the thread inside `run`. A turn takes the termination signal first, then posted
 * tasks, timers, the watched descriptor and last a share of the bus input; a `stop` made in one
 * step skips the steps after it. `lock_` guards only `posted_`, the queue that other threads fill,
 * and a write to `wake_` ends the sleep for them.
 */
#include "helper/HelperLoop.h"

#include "platform/bus/BusServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace jm::helper {
namespace {

using Clock = std::chrono::steady_clock;

int pollTimeout(const std::optional<Clock::time_point>& deadline)
{
    if (!deadline)
        return -1;
    // Rounded up, so 0.4 ms left gives 1 and not 0, which would make the loop spin until the
    // deadline. A past deadline gives 0; a far one is cut to an hour, after which the loop works
    // it out anew.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 3'600'000));
}

void drainCounter(int descriptor, std::size_t size)
{
    // `poll` keeps reporting a descriptor until it is read, so an event left here would wake the
    // loop again at once. The descriptors are non-blocking, so a read with nothing there returns
    // immediately.
    std::uint64_t buffer[16];
    [[maybe_unused]] auto read = ::read(descriptor, buffer, std::min(size, sizeof buffer));
}

} // namespace

HelperLoop::HelperLoop()
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    for (auto& timer : timers_)
        timer.fd = UniqueFd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
}

bool HelperLoop::isUsable() const
{
    return wake_ && std::all_of(std::begin(timers_), std::end(timers_), [](const auto& timer) {
        return bool(timer.fd);
    });
}

void HelperLoop::post(std::function<void()> task)
{
    {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

void HelperLoop::armTimer(Timer which, Clock::duration after, std::function<void()> action)
{
    auto& timer = timers_[static_cast<int>(which)];
    timer.action = std::move(action);
    // At least 1 ns, because a zero `it_value` disarms a timerfd instead of firing it. 1.5 s is
    // split into 1 second and 500,000,000 ns.
    auto nanoseconds = std::max<std::int64_t>(std::chrono::nanoseconds(after).count(), 1);
    itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    ::timerfd_settime(timer.fd.get(), 0, &when, nullptr);
}

bool HelperLoop::watchTermination(std::function<void()> onTermination)
{
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    termination_ = UniqueFd(::signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK));
    onTermination_ = std::move(onTermination);
    return bool(termination_);
}

void HelperLoop::watchReadable(int descriptor, std::function<void()> onReadable)
{
    watched_ = descriptor;
    onReadable_ = std::move(onReadable);
}

void HelperLoop::stop(int status)
{
    // The first status wins: after `stop(1)`, a `stop(0)` changes nothing.
    if (!stopped_)
        status_ = status;
    stopped_ = true;
}

void HelperLoop::runPosted()
{
    // Emptied before the queue is taken: a task posted in between costs one idle turn at worst.
    // The other way round, its wake-up could be swallowed and the task left waiting.
    drainCounter(wake_.get(), sizeof(std::uint64_t));
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(lock_);
        tasks.swap(posted_);
    }
    // Run without the lock, so a task may call `post`; what it posts waits for the next turn.
    // Tasks left over after a `stop` are dropped.
    for (auto& task : tasks) {
        if (stopped_)
            return;
        task();
    }
}

void HelperLoop::fireTimer(Timer which)
{
    auto& timer = timers_[static_cast<int>(which)];
    drainCounter(timer.fd.get(), sizeof(std::uint64_t));
    // Taken out of the slot before it runs, so the action can arm the same timer again without
    // replacing the function being executed.
    if (auto action = std::exchange(timer.action, nullptr))
        action();
}

void HelperLoop::takeTermination()
{
    drainCounter(termination_.get(), sizeof(signalfd_siginfo) * 4);
    if (onTermination_)
        onTermination_();
}

int HelperLoop::run(platform::BusServer& bus)
{
    using Processed = platform::BusServer::Processed;
    bool busHasMore = false;
    while (!stopped_) {
        // Slots 0 to 4 are the bus, the wake-up, termination, the watched descriptor and the bus's
        // queries; the timers follow from 5. `poll` skips a slot whose descriptor is -1, so an
        // unset watch needs no case of its own.
        constexpr std::size_t fixed = 5;
        pollfd waits[fixed + timerCount] = {{bus.fd(), bus.events(), 0}, {wake_.get(), POLLIN, 0},
            {termination_ ? termination_.get() : -1, POLLIN, 0}, {watched_, POLLIN, 0},
            {bus.queriesFd(), bus.queriesEvents(), 0}};
        for (std::size_t timer = 0; timer < timerCount; ++timer)
            waits[fixed + timer] = {timers_[timer].fd.get(), POLLIN, 0};
        // With input left over, only look whether anything else is due, then go on with it.
        if (::poll(waits, fixed + timerCount, busHasMore ? 0 : pollTimeout(bus.deadline())) < 0
            && errno != EINTR)
            return 0;
        if (waits[2].revents != 0)
            takeTermination();
        if (!stopped_ && waits[1].revents != 0)
            runPosted();
        for (std::size_t timer = 0; timer < timerCount; ++timer) {
            if (!stopped_ && waits[fixed + timer].revents != 0)
                fireTimer(static_cast<Timer>(timer));
        }
        if (!stopped_ && waits[3].revents != 0 && onReadable_)
            onReadable_();
        if (stopped_)
            break;
        // Called on each turn that gets here, whatever `poll` reported, so a passed bus deadline
        // or leftover input is handled too.
        auto processed = bus.process(messagesPerTurn);
        if (processed == Processed::closed)
            stop(0);
        busHasMore = processed == Processed::more;
    }
    return status_;
}

} // namespace jm::helper
