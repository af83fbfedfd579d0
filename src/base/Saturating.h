#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace jm {

inline constexpr double largestFiniteDouble = std::numeric_limits<double>::max();

// Measurement arithmetic never wraps: a sum that is no longer finite becomes the largest finite
// double, and the next addition starts from there.
inline double saturatingAdd(double sum, double value)
{
    double result = sum + value;
    return std::isfinite(result) ? result : largestFiniteDouble;
}

inline constexpr std::uint64_t saturatingAdd(std::uint64_t sum, std::uint64_t value)
{
    std::uint64_t result = 0;
    return __builtin_add_overflow(sum, value, &result) ? std::numeric_limits<std::uint64_t>::max() : result;
}

// Growth of a counter that should only rise; a counter that went backwards contributes nothing.
inline constexpr std::uint64_t counterGrowth(std::uint64_t current, std::uint64_t baseline)
{
    return current >= baseline ? current - baseline : 0;
}

// Clamps before converting, so NaN and out-of-range values never reach an undefined cast.
template <typename Integer> Integer clampedCast(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr auto low = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr auto high = static_cast<double>(std::numeric_limits<Integer>::max());
    if (value <= low)
        return std::numeric_limits<Integer>::min();
    if (value >= high)
        return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(value);
}

// min that lets NaN through as NaN instead of depending on argument order.
inline double nanSafeMin(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? NAN : (b < a ? b : a);
}

} // namespace jm
