/*
 * Checks the texts shown for shares, durations, byte counts, work priorities and driver advice,
 * mainly at the edges where rounding or overflow would mislead. Percentages and spoken durations
 * are compared with text built at run time by the locale functions, so those expectations follow
 * the locale in use, while fixed wording is compared literally. Most groups walk a table of
 * inputs. They share nothing but constants, so their order decides only which failure is met
 * first.
 */
#include "base/LocaleFormat.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ShareFormatters.h"
#include "verification/PresentationSteps.h"
#include "verification/VerificationError.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace jm::CoreVerifier::presentation {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The least double above zero: any rounding turns it into 0, yet it must still read as positive.
// Negated, it is the slightest invalid share.
constexpr double smallestPositive = std::numeric_limits<double>::denorm_min();
// The first value past the signed 64-bit range. Converting it to such an integer is undefined in
// C++, so it has to be refused beforehand.
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr std::uint64_t largestUnsigned = std::numeric_limits<std::uint64_t>::max();
// Held as unsigned so that it can be passed to the same byte label as the largest unsigned value.
constexpr std::uint64_t largestSigned = std::numeric_limits<std::int64_t>::max();

const std::vector<double> invalidDurations {nan, infinity, -infinity, -1, twoToThe63};

// The whole-percent text of the locale, as the views must write it.
std::string wholePercent(double fraction)
{
    return formatPercent(fraction, 0);
}

// The locale's wide duration text of exactly `seconds`, every unit from days to seconds allowed and
// zero units hidden; zero reads as zero seconds.
std::string referenceSpokenDuration(std::int64_t seconds)
{
    std::vector<DurationAmount> amounts;
    const std::pair<DurationUnit, std::int64_t> units[] {{DurationUnit::day, 86400},
        {DurationUnit::hour, 3600}, {DurationUnit::minute, 60}, {DurationUnit::second, 1}};
    std::int64_t rest = seconds;
    // Takes the largest unit first and carries the remainder down. For 3660 the day is skipped,
    // the hour takes 1 and leaves 60, the minute takes 1 and leaves 0, so the seconds are skipped
    // too.
    for (auto [unit, length] : units) {
        if (rest / length > 0)
            amounts.push_back({unit, rest / length});
        rest %= length;
    }
    if (amounts.empty())
        amounts.push_back({DurationUnit::second, 0});
    return formatDurationAmounts(amounts, UnitWidth::wide);
}

void verifyCoverageTexts()
{
    // Negative zero equals zero but may be formatted with a minus sign, so both must give the same
    // text.
    for (double share : {0.0, -0.0})
        require(formattedShare(share) == wholePercent(0),
            "A true zero observation fraction lost its native unsigned-zero label.");
    // The last value is the double just below 0.01, and the list after this one has the double
    // just above it. Together they pin the switch from "<" to a plain percentage.
    for (double share : {smallestPositive, 0.0001, 0.009999999999999998})
        require(formattedShare(share) == "<" + wholePercent(0.01),
            "Positive measured coverage below one percent was rounded to zero.");
    for (double share : {0.01, 0.010000000000000002, 0.42, 0.994, 1.0})
        require(formattedShare(share) == wholePercent(share),
            "Ordinary measured coverage lost its native percent formatting.");
    // From 0.995 a whole-percent rounding would reach 100, while 0.994 still gives 99. Only a
    // share of exactly 1.0 may read as the full window.
    for (double share : {0.995, 0.999, 0.9999999999999999})
        require(formattedShare(share) == ">" + wholePercent(0.99),
            "Incomplete coverage was rounded up to the full window.");
    for (double share : {nan, infinity, -infinity, -smallestPositive, -0.1, 1.01})
        require(formattedShare(share) == "Unavailable",
            "Invalid coverage was presented as a measured percentage.");
}

void verifyCompactDurations()
{
    for (double seconds : invalidDurations)
        require(compactDuration(seconds) == "\u2014", "An invalid elapsed time reached a numeric display.");
    // Units that are zero are left out, as in "1m" for 60, and 30 days stay in days instead of
    // turning into a larger unit.
    const std::pair<double, const char*> table[] {{0, "0s"}, {0.01, "<1s"}, {59, "59s"}, {60, "1m"},
        {61, "1m 1s"}, {3600, "1h"}, {3660, "1h 1m"}, {86400, "1d"}, {90000, "1d 1h"}, {2592000, "30d"}};
    for (auto [seconds, text] : table)
        require(compactDuration(seconds) == text, "An elapsed-time label lost its expected unit boundary.");
}

void verifySpokenDurations()
{
    for (double seconds : invalidDurations)
        require(
            spokenDuration(seconds) == "Unavailable", "An invalid duration reached a spoken numeric label.");
    for (double seconds : {0.01, 0.999})
        require(spokenDuration(seconds) == "Less than one second",
            "A spoken subsecond duration rounded away the visible less-than-one-second state.");
    // The input, and the whole seconds whose all-units text it must read as.
    const std::pair<double, std::int64_t> table[] {{0, 0}, {1, 1}, {59.5, 60}, {240, 240}, {720, 720},
        {3599.5, 3600}, {3700, 3660}, {86399, 86340}, {86400, 86400}, {87000, 86400}, {176400, 176400}};
    // Fractions round to the nearest second, so 59.5 reads as 60. Longer values keep two
    // neighbouring units: 3700 loses its 40 seconds and reads as 3660, and 87000 loses its 10
    // minutes and reads as one day.
    for (auto [seconds, shown] : table)
        require(spokenDuration(seconds) == referenceSpokenDuration(shown),
            "A spoken duration lost its full native unit names or exceeded the visible precision.");
}

void verifyObservedCoverageLabels()
{
    // Zero presence has two meanings: with nothing observed there is no record yet, while 60
    // observed seconds make it a measured zero.
    require(observedCoverageLabel(0, 0) == "Not recorded yet"
            && observedCoverageLabel(0, 60) == "0s / 1m observed",
        "Unobserved and recorded-zero presence became indistinguishable.");
    for (double malformed : {nan, infinity, -infinity, -1.0})
        require(observedCoverageLabel(malformed, 60) == "Unavailable"
                && observedCoverageLabel(0, malformed) == "Unavailable",
            "Malformed presence was presented as usable observation time.");
    // Presence is a part of the observed time, so 61 of 60 seconds is contradictory.
    require(observedCoverageLabel(61, 60) == "Unavailable"
            && observedCoverageLabel(0, twoToThe63) == "Unavailable",
        "Presence exceeded its observed coverage or a safe display bound.");
}

void verifyByteCountsAndWorkPriority()
{
    const char* extreme = "An absent or extreme scheduling/byte value became an invalid label.";
    const std::string largest = byteCountLabel(largestUnsigned);
    require(!largest.empty(), extreme);
    // A label that capped its input at the signed maximum would give both values the same text.
    require(largest != byteCountLabel(largestSigned), extreme);
    require(byteCountLabel(largestSigned) == formatFileByteCount(largestSigned), extreme);
    require(!leadingWorkPriority(0, 0, 0, 0), extreme);

    // Both counters convert to the same double: only the integers tell them apart.
    auto utility = leadingWorkPriority(largestUnsigned - 1, largestUnsigned, 0, 0);
    // `rfind` with position 0 looks only at the start of the text, so this tests for a prefix.
    require(utility && utility->rfind("Utility \u00b7 ", 0) == 0,
        "Rounded unsigned counters chose the wrong leading work priority.");

    // Their integer sum overflows; the share must still be exactly one quarter.
    auto quarter = leadingWorkPriority(largestUnsigned, largestUnsigned, largestUnsigned, largestUnsigned);
    const std::string suffix = wholePercent(0.25);
    // Only the ending is compared, since four equal counters leave the leading class open. The
    // size test comes first because the unsigned subtraction would wrap on a shorter text.
    require(quarter && quarter->size() >= suffix.size()
            && quarter->compare(quarter->size() - suffix.size(), suffix.size(), suffix) == 0,
        "Large work-priority totals became infinite or changed their percentages.");
}

// Leaves the impact score unset, which is the absent-score case the advice check begins with.
AppSummary presentationFixtureSummary()
{
    AppSummary summary;
    summary.key = "com.example.presentation";
    summary.name = "Presentation fixture";
    summary.modelVersion = 7;
    summary.dominantDriver = ImpactDriver::unavailable;
    return summary;
}

void verifyDriverAdvice()
{
    AppSummary summary = presentationFixtureSummary();
    require(driverAdvice(summary).find("observed this app running") == std::string::npos,
        "An absent impact score invented running-state evidence.");
    // Only the score changes between rounds, so the advice has to depend on its validity.
    for (double score : {nan, infinity, -infinity, -1.0}) {
        summary.impactScore = score;
        require(driverAdvice(summary)
                == "The available readings do not support an app-impact estimate for this window.",
            "An invalid score produced an unsupported activity diagnosis.");
    }
}

} // namespace

void verifyDisplayFormatters()
{
    verifyCoverageTexts();
    verifyCompactDurations();
    verifySpokenDurations();
    verifyObservedCoverageLabels();
    verifyByteCountsAndWorkPriority();
    verifyDriverAdvice();
}

} // namespace jm::CoreVerifier::presentation
