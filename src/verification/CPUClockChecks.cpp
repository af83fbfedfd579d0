/*
 * Tests tick conversion against a fixed table of quotients, then against the live process while it
 * burns CPU. The live part reads a reference clock and the process's own counters, does the work,
 * and reads both again in mirrored order. Comparing the two differences shows whether the
 * normalized counters really are in nanoseconds. An unmet condition leaves through require, so
 * each later step may rely on the earlier ones.
 */
#include "measurement/ProcessCounters.h"
#include "measurement/TickConversion.h"
#include "platform/Clock.h"
#include "verification/CoreChecks.h"
#include "verification/ProcessCpu.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

// Process CPU time from ticks to nanoseconds: exact for every timebase, refused for invalid ones and
// for results beyond 64 bits, and in agreement with an independent reading over real CPU work.
namespace jm::CoreVerifier {
namespace {

constexpr std::uint64_t maxTicks = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t maxTimebase = std::numeric_limits<std::uint32_t>::max();

struct ConversionCase {
    std::uint64_t ticks;
    platform::Timebase timebase;
    std::optional<std::uint64_t> expected;
};

// Quotients round down; none where the timebase is invalid or the quotient exceeds 64 bits.
const std::vector<ConversionCase>& conversionCases()
{
    // A 64-bit product is too narrow here: maxTicks times maxTimebase needs 96 bits although its
    // quotient fits. At 125/3, 442721857769029238 ticks end 32 below the 64-bit limit, while one
    // tick more gives 18446744073709551625, 10 above it, hence no value. A zero numerator is
    // refused even for 0 ticks.
    static const std::vector<ConversionCase> cases {
        {0, {125, 3}, 0},
        {1, {125, 3}, 41},
        {2, {125, 3}, 83},
        {3, {125, 3}, 125},
        {1, {1, 2}, 0},
        {3, {1, 2}, 1},
        {maxTicks, {1, 1}, maxTicks},
        {maxTicks, {2, 2}, maxTicks},
        {maxTicks, {1, maxTimebase}, 4294967297ULL},
        {maxTicks, {maxTimebase, maxTimebase}, maxTicks},
        {442721857769029238ULL, {125, 3}, 18446744073709551583ULL},
        {442721857769029239ULL, {125, 3}, std::nullopt},
        {maxTicks, {125, 3}, std::nullopt},
        {maxTicks, {maxTimebase, 1}, std::nullopt},
        {0, {0, 3}, std::nullopt},
        {1, {125, 0}, std::nullopt},
    };
    return cases;
}

ProcessCumulative readOwnProcess(const char* sentence)
{
    auto reading = readProcess(::getpid());
    require(reading.has_value(), sentence);
    return *reading;
}

std::string hexadecimal(std::uint64_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

} // namespace

void verifyCPUClockNormalization()
{
    for (const auto& conversion : conversionCases())
        require(ticksToNanoseconds(conversion.ticks, conversion.timebase) == conversion.expected,
            "A public CPU clock conversion rounded incorrectly, overflowed, or trusted an invalid timebase.");
    require(
        machTicksToNanoseconds(0) == std::uint64_t {0}, "The native public CPU timebase was unavailable.");

    // The reference is read outside the pair of process readings, so its span encloses theirs; the
    // small surplus is left to the tolerance at the end.
    const double referenceBefore = cpuTimeReference();
    const ProcessCumulative before
        = readOwnProcess("The current process's normalized CPU reading was unavailable.");
    const std::uint64_t burned = burnCPU(platform::boottimeNanoseconds());
    const ProcessCumulative after
        = readOwnProcess("The current process's normalized CPU reading disappeared.");
    const double referenceAfter = cpuTimeReference();

    const double referenceDelta = referenceAfter - referenceBefore;
    require(!hexadecimal(burned).empty() && std::isfinite(referenceDelta) && referenceDelta >= 0.005,
        "The bounded public CPU clock fixture did not produce enough observable CPU work.");
    // The counters are unsigned, so a decrease would wrap into a huge difference in the
    // subtraction below. Equal start times tie both readings to one process instance.
    require(after.startAbsoluteTime == before.startAbsoluteTime
            && after.userNanoseconds >= before.userNanoseconds
            && after.systemNanoseconds >= before.systemNanoseconds,
        "The public CPU reference crossed a process lifetime or a decreasing counter.");

    const double nativeDelta = (static_cast<double>(after.userNanoseconds - before.userNanoseconds)
                                   + static_cast<double>(after.systemNanoseconds - before.systemNanoseconds))
        / 1'000'000'000.0;
    // The tolerance is 15% with a floor of 2 ms: 0.1 s of reference work allows 0.015 s, while
    // 0.005 s would allow only 0.00075 s and gets 0.002 s instead.
    require(nativeDelta > 0 && std::isfinite(nativeDelta)
            && std::abs(nativeDelta - referenceDelta) <= std::max(0.15 * referenceDelta, 0.002),
        "Public CPU readings disagreed with native process CPU time after clock normalization.");
}

} // namespace jm::CoreVerifier
