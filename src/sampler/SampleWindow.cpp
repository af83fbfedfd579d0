#include "sampler/SampleWindow.h"

#include <time.h>

#include <cerrno>
#include <cmath>

namespace jm::sampler {
namespace {

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

void sleepUntil(clockid_t clock, std::int64_t nanoseconds)
{
    timespec target {static_cast<time_t>(nanoseconds / nanosecondsPerSecond),
        static_cast<long>(nanoseconds % nanosecondsPerSecond)};
    while (::clock_nanosleep(clock, TIMER_ABSTIME, &target, nullptr) == EINTR) { }
}

std::int64_t now(clockid_t clock)
{
    timespec time {};
    ::clock_gettime(clock, &time);
    return static_cast<std::int64_t>(time.tv_sec) * nanosecondsPerSecond + time.tv_nsec;
}

} // namespace

Date waitForWindowEnd(std::uint64_t windowStart, std::uint32_t intervalMilliseconds)
{
    sleepUntil(CLOCK_BOOTTIME,
        static_cast<std::int64_t>(windowStart) + std::int64_t(intervalMilliseconds) * 1'000'000);
    // To the next whole wall-clock second, measured on the boot clock so that a wall-clock step
    // meanwhile cannot stretch the wait; a wake-up a hair early is slept off again.
    auto wall = now(CLOCK_REALTIME);
    auto second = (wall / nanosecondsPerSecond + 1) * nanosecondsPerSecond;
    for (int attempt = 0; attempt < 3 && wall < second; ++attempt) {
        sleepUntil(CLOCK_BOOTTIME, now(CLOCK_BOOTTIME) + (second - wall));
        wall = now(CLOCK_REALTIME);
    }
    const auto wholeSeconds = second / nanosecondsPerSecond;
    return Date::fromUnixSeconds(static_cast<double>(wholeSeconds));
}

} // namespace jm::sampler
