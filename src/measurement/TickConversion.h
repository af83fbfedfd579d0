#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <optional>

namespace jm {

// Ticks to nanoseconds under an explicit timebase, exactly, in 128-bit integer arithmetic. None when
// the timebase is invalid (a zero numerator or denominator) or the quotient would not fit 64 bits.
std::optional<std::uint64_t> ticksToNanoseconds(std::uint64_t ticks, platform::Timebase timebase);

// The same under the machine's timebase, read once and kept for the life of the process.
std::optional<std::uint64_t> machTicksToNanoseconds(std::uint64_t ticks);

// Seconds per tick: numerator ÷ denominator ÷ 1e9; none when the timebase is invalid.
std::optional<double> secondsPerMachTick();

} // namespace jm
