#include "platform/Clock.h"

#include <ctime>

namespace jm::platform {

std::uint64_t boottimeNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

double uptimeSeconds()
{
    return static_cast<double>(boottimeNanoseconds()) / 1e9;
}

Timebase nativeTimebase()
{
    return {1, 1};
}

} // namespace jm::platform
