/*
 * Turns raw measurements (seconds, bytes, counters, fractions) into text, and tests floating-point
 * input for finiteness before it is rounded or formatted. Durations share one path: a range check,
 * a test for parts of a second, rounding to whole seconds, then a split into at most two units.
 * The compact form is put together here, while spoken durations, byte counts, percentages and
 * decimals go to the locale helpers. Nothing is kept between calls, so the functions can be called
 * in any order.
 */
#include "ui/common/DisplayFormatters.h"

#include "base/LocaleFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace jm {
namespace {

// 2^63: the first double at or above the largest signed 64-bit integer.
constexpr double firstInvalidSeconds = 9223372036854775808.0;

bool isValidDuration(double seconds)
{
    // The upper bound is strict because 2^63 itself does not fit the signed integer that
    // roundedSeconds casts to, and such a cast would be undefined.
    return std::isfinite(seconds) && seconds >= 0 && seconds < firstInvalidSeconds;
}

std::int64_t roundedSeconds(double seconds)
{
    // std::round takes halves away from zero; below 2^63 the result fits.
    return static_cast<std::int64_t>(std::round(seconds));
}

// "1h 1m" or "1h": the number and letter of the larger unit, then the smaller one when not zero.
std::string compactPair(
    std::int64_t larger, const char* largerLetter, std::int64_t smaller, const char* smallerLetter)
{
    std::string text = std::to_string(larger) + largerLetter;
    // With 89940 s (1 day and 59 minutes) the hours come to 0, so the text is just "1d".
    if (smaller >= 1)
        text += " " + std::to_string(smaller) + smallerLetter;
    return text;
}

} // namespace

std::string compactDuration(double seconds)
{
    if (!isValidDuration(seconds))
        return std::string(emDash);
    // Tested on the unrounded value: after rounding, 0.4 would read "0s" and 0.6 "1s". An exact
    // zero passes on to "0s".
    if (seconds > 0 && seconds < 1)
        return "<1s";
    // Rounding comes before the unit is chosen, so 59.5 becomes 60 and reads "1m", never "60s".
    std::int64_t n = roundedSeconds(seconds);
    // For 90061 s: 90061 / 86400 is 1, the remainder 3661 / 3600 is 1, giving "1d 1h".
    if (n >= 86400)
        return compactPair(n / 86400, "d", (n % 86400) / 3600, "h");
    if (n >= 3600)
        return compactPair(n / 3600, "h", (n % 3600) / 60, "m");
    if (n >= 60)
        return compactPair(n / 60, "m", n % 60, "s");
    return std::to_string(n) + "s";
}

std::string spokenDuration(double seconds)
{
    if (!isValidDuration(seconds))
        return std::string(unavailableText);
    if (seconds > 0 && seconds < 1)
        return "Less than one second";
    std::int64_t n = roundedSeconds(seconds);
    // Two units at most, chosen by the size; what lies below the smaller one is dropped.
    std::array<DurationAmount, 2> units {};
    // Each branch guarantees a first amount of at least 1, so only the second can be zero. Plain
    // seconds return directly, which keeps a zero visible.
    if (n >= 86400)
        units = {{{DurationUnit::day, n / 86400}, {DurationUnit::hour, (n % 86400) / 3600}}};
    else if (n >= 3600)
        units = {{{DurationUnit::hour, n / 3600}, {DurationUnit::minute, (n % 3600) / 60}}};
    else if (n >= 60)
        units = {{{DurationUnit::minute, n / 60}, {DurationUnit::second, n % 60}}};
    else
        return formatDurationAmounts({{DurationUnit::second, n}}, UnitWidth::wide);
    std::vector<DurationAmount> shown {units[0]};
    if (units[1].value > 0)
        shown.push_back(units[1]);
    return formatDurationAmounts(shown, UnitWidth::wide);
}

std::string driverAdvice(const AppSummary& summary)
{
    // The finiteness test is needed first: NaN compares false with everything and would slip past
    // both score checks to the driver's sentence.
    if (!std::isfinite(summary.impactScore) || summary.impactScore < 0)
        return "The available readings do not support an app-impact estimate for this window.";
    if (summary.impactScore == 0)
        return "No attributable resource activity was recorded for this app in this window. This does not "
               "mean it "
               "consumed no energy.";
    switch (summary.dominantDriver) {
    case ImpactDriver::energyImpact:
        return "Apple's Energy Impact combines several kinds of work, so it does not identify a single cause "
               "on its "
               "own.";
    case ImpactDriver::kernelEnergy:
    case ImpactDriver::cpu:
        return "Check for unfinished tasks, busy browser tabs, or background processing if this activity was "
               "unexpected.";
    case ImpactDriver::gpu:
        return "Check video playback, graphics, or external-display work if this activity was unexpected.";
    case ImpactDriver::network:
        return "Check downloads, uploads, calls, or background sync if this activity was unexpected.";
    case ImpactDriver::wakeups:
        return "Frequent processor wakeups can reduce idle time. Check background refresh or connected "
               "accessories.";
    case ImpactDriver::disk:
        return "Check file transfers, indexing, or backups if this activity was unexpected.";
    case ImpactDriver::mixed:
    case ImpactDriver::unavailable:
        break;
    }
    return "The available readings do not identify one clear cause. Compare a longer window before deciding "
           "what to "
           "change.";
}

std::string observedCoverageLabel(double observedSeconds, double windowSeconds)
{
    // No upper bound is needed here, since the observed time may not exceed a window that is
    // itself below 2^63.
    bool observedValid = std::isfinite(observedSeconds) && observedSeconds >= 0;
    if (!observedValid || !isValidDuration(windowSeconds) || observedSeconds > windowSeconds)
        return std::string(unavailableText);
    if (windowSeconds == 0)
        return "Not recorded yet";
    // Each side is rounded by itself, so 59.6 s of 60 s reads "1m / 1m observed".
    return compactDuration(observedSeconds) + " / " + compactDuration(windowSeconds) + " observed";
}

std::string byteCountLabel(std::uint64_t bytes)
{
    constexpr auto largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (bytes <= largestSigned)
        return formatFileByteCount(bytes);
    // Dividing by 1e18 gives exabytes: 2^63 bytes become about 9.22.
    return formatExabytes(static_cast<double>(bytes) / 1e18, 0, 2);
}

std::optional<std::string> leadingWorkPriority(std::uint64_t background, std::uint64_t utility,
    std::uint64_t userInitiated, std::uint64_t userInteractive)
{
    struct Priority {
        const char* name;
        std::uint64_t nanoseconds;
    };
    // The order of this list settles ties, because the sort below is stable.
    std::array<Priority, 4> priorities {{{"Background", background}, {"Utility", utility},
        {"User initiated", userInitiated}, {"User interactive", userInteractive}}};
    // Compared as integers: two counters one apart can convert to the same double.
    std::stable_sort(priorities.begin(), priorities.end(),
        [](const Priority& left, const Priority& right) { return left.nanoseconds > right.nanoseconds; });
    // Summed as doubles, since four large 64-bit counters could wrap around as integers.
    double sum = 0;
    for (const auto& priority : priorities)
        sum += static_cast<double>(priority.nanoseconds);
    // The sum is zero only when all four counters are, and the share would then be 0 / 0.
    if (!(sum > 0))
        return std::nullopt;
    // Times of 30, 50, 20 and 0 put Utility first with 50 / 100, a share of 0.5.
    const Priority& leading = priorities.front();
    return std::string(leading.name) + " \u00b7 "
        + formatPercent(static_cast<double>(leading.nanoseconds) / sum, 0);
}

std::string percentText(double fraction, int fractionDigits)
{
    if (!std::isfinite(fraction))
        return std::string(emDash);
    return formatPercent(fraction, fractionDigits);
}

std::string integerText(std::int64_t value)
{
    return formatGroupedInteger(value);
}

std::string decimalText(double value, int minimumFractionDigits, int maximumFractionDigits)
{
    if (!std::isfinite(value))
        return std::string(emDash);
    return formatDecimal(value, minimumFractionDigits, maximumFractionDigits);
}

} // namespace jm
