/*
 * Adds this process's user and system time from getrusage into one CPU figure, and supplies work
 * that makes it grow. The two readers treat a failed call differently: the seconds version throws,
 * the milliseconds version returns nothing so a caller can go without.
 */
#include "verification/ProcessCpu.h"

#include "platform/Clock.h"
#include "verification/VerificationError.h"

#include <cstdlib>
#include <sys/resource.h>

namespace jm::CoreVerifier {
namespace {

std::optional<rusage> ownUsage()
{
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return std::nullopt;
    return usage;
}

// The microsecond fields are below one million each, so their sum fits 32 bits; anything else is
// a broken reading that must not be folded into a figure.
std::int32_t microsecondSum(const rusage& usage)
{
    std::int32_t sum = 0;
    if (__builtin_add_overflow(static_cast<std::int32_t>(usage.ru_utime.tv_usec),
            static_cast<std::int32_t>(usage.ru_stime.tv_usec), &sum))
        std::abort();
    return sum;
}

} // namespace

double cpuTimeReference()
{
    auto usage = ownUsage();
    require(usage.has_value(), "The independent public CPU reference was unavailable.");
    double seconds
        = static_cast<double>(usage->ru_utime.tv_sec) + static_cast<double>(usage->ru_stime.tv_sec);
    // The microsecond sum can pass one million and needs no carry: 1.7 s of user and 0.6 s of
    // system time give 1 + 0 whole seconds and 1,300,000 microseconds, so 2.3 s.
    return seconds + microsecondSum(*usage) / 1'000'000.0;
}

std::optional<double> processCPUMilliseconds()
{
    auto usage = ownUsage();
    if (!usage)
        return std::nullopt;
    std::int64_t seconds = static_cast<std::int64_t>(usage->ru_utime.tv_sec) + usage->ru_stime.tv_sec;
    return static_cast<double>(seconds) * 1000.0 + microsecondSum(*usage) / 1000.0;
}

std::uint64_t burnCPU(std::uint64_t seed)
{
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = (seed ^ platform::boottimeNanoseconds() ^ 1) * golden;
    h ^= h >> 27;
    // The first round is done above the loop with 1, so counting from 2 makes one million rounds
    // in all.
    for (std::uint64_t i = 2; i <= 1'000'000; ++i) {
        h = (h ^ i ^ platform::boottimeNanoseconds()) * golden;
        h ^= h >> 27;
    }
    return h;
}

} // namespace jm::CoreVerifier
