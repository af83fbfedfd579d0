/*
 * Converts ticks by multiplying by the timebase's numerator and dividing by its denominator, in
 * integers for nanoseconds and in floating point for the seconds factor. Both paths reject a zero
 * term before dividing.
 */
#include "measurement/TickConversion.h"

namespace jm {
namespace {

// Wide enough for any 64-bit tick count times a 32-bit numerator.
__extension__ using Wide = unsigned __int128;

bool isValid(platform::Timebase timebase)
{
    return timebase.numerator != 0 && timebase.denominator != 0;
}

const platform::Timebase& machTimebase()
{
    static const platform::Timebase timebase = platform::nativeTimebase();
    return timebase;
}

} // namespace

std::optional<std::uint64_t> ticksToNanoseconds(std::uint64_t ticks, platform::Timebase timebase)
{
    if (!isValid(timebase))
        return std::nullopt;
    Wide product = static_cast<Wide>(ticks) * timebase.numerator;
    // The quotient fits 64 bits exactly when the product's high half is below the denominator.
    // With 2^63 ticks at 4/2, the high half is 2, so the result is none.
    if (static_cast<std::uint64_t>(product >> 64) >= timebase.denominator)
        return std::nullopt;
    // Division drops the fraction: 10 ticks at 125/3 give 416.
    return static_cast<std::uint64_t>(product / timebase.denominator);
}

std::optional<std::uint64_t> machTicksToNanoseconds(std::uint64_t ticks)
{
    return ticksToNanoseconds(ticks, machTimebase());
}

std::optional<double> secondsPerMachTick()
{
    static const std::optional<double> seconds = []() -> std::optional<double> {
        const auto& timebase = machTimebase();
        if (!isValid(timebase))
            return std::nullopt;
        return static_cast<double>(timebase.numerator) / static_cast<double>(timebase.denominator) / 1e9;
    }();
    return seconds;
}

} // namespace jm
