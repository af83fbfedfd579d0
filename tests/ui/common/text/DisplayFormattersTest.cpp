/*
 * Checks the texts that show durations, coverage, byte counts, percentages and numbers, as well as
 * the advice given for an app's impact. Most tests are tables of input and expected text, run
 * under the fixture's en_US locale; the last test uses de_DE and so does without the fixture.
 * Across the tables, values that cannot be shown, such as NaN or a negative duration, must give a
 * dash or a fixed phrase rather than a misleading number.
 */
#include "ui/common/DisplayFormatters.h"

#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace jm {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The first double past the signed 64-bit range; converting it to such an integer would be
// undefined behaviour, so durations this long must be turned away.
constexpr double twoToThe63 = 9223372036854775808.0;
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

struct DurationCase {
    double seconds;
    std::string expected;
};

class DisplayFormattersTest : public ::testing::Test {
protected:
    // A member, so the locale is set before each test body runs and lasts until that test ends.
    testing::LocaleScope locale {"en_US"};
};

TEST_F(DisplayFormattersTest, CompactDurationKeepsTwoUnitsAndDropsTheRest)
{
    // 59.5 counts as 60 seconds and becomes 1m, but 0.01 is marked as under a second instead of
    // becoming 0s. 3659 is 1h 0m 59s: the minutes are zero and the seconds lie below the second
    // unit, so only 1h is left.
    std::vector<DurationCase> cases {{0, "0s"}, {-0.0, "0s"}, {0.01, "<1s"}, {59, "59s"}, {59.5, "1m"},
        {60, "1m"}, {61, "1m 1s"}, {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {86400, "1d"},
        {90000, "1d 1h"}, {2592000, "30d"}, {nan, "\u2014"}, {-infinity, "\u2014"}, {-1, "\u2014"},
        {twoToThe63, "\u2014"}};
    for (const auto& item : cases)
        EXPECT_EQ(compactDuration(item.seconds), item.expected) << "seconds " << item.seconds;
}

TEST_F(DisplayFormattersTest, SpokenDurationTruncatesBelowTheSmallerUnit)
{
    // 0.999 stays "Less than one second", so that check comes ahead of any rounding. 3700 is 1
    // hour, 1 minute and 40 seconds, and the 40 are dropped. After days the smaller unit is hours,
    // so 87000, a day and ten minutes, is just "1 day".
    std::vector<DurationCase> cases {{nan, "Unavailable"}, {-infinity, "Unavailable"}, {-1, "Unavailable"},
        {twoToThe63, "Unavailable"}, {0.01, "Less than one second"}, {0.999, "Less than one second"},
        {0, "0 seconds"}, {1, "1 second"}, {59.5, "1 minute"}, {240, "4 minutes"}, {720, "12 minutes"},
        {3599.5, "1 hour"}, {3700, "1 hour, 1 minute"}, {86399, "23 hours, 59 minutes"}, {86400, "1 day"},
        {87000, "1 day"}, {176400, "2 days, 1 hour"}};
    for (const auto& item : cases)
        EXPECT_EQ(spokenDuration(item.seconds), item.expected) << "seconds " << item.seconds;
}

TEST_F(DisplayFormattersTest, CoverageLabelRejectsImpossibleWindows)
{
    struct Case {
        double observed;
        double window;
        std::string expected;
    };
    // An empty window is not an error but "Not recorded yet". Observing more than the window
    // holds, as in 61 of 60, is impossible and gives "Unavailable", as does a bad value on either
    // side.
    std::vector<Case> cases {{0, 0, "Not recorded yet"}, {0, 60, "0s / 1m observed"},
        {3600, 90000, "1h / 1d 1h observed"}, {61, 60, "Unavailable"}, {0, twoToThe63, "Unavailable"},
        {nan, 60, "Unavailable"}, {0, nan, "Unavailable"}, {infinity, 60, "Unavailable"},
        {0, infinity, "Unavailable"}, {-1, 60, "Unavailable"}, {0, -1, "Unavailable"}};
    for (const auto& item : cases)
        EXPECT_EQ(observedCoverageLabel(item.observed, item.window), item.expected)
            << item.observed << " of " << item.window;
}

TEST_F(DisplayFormattersTest, AdviceDependsOnlyOnScoreAndDriver)
{
    const std::string unsupported
        = "The available readings do not support an app-impact estimate for this window.";
    const std::string nothing
        = "No attributable resource activity was recorded for this app in this window. This "
          "does not mean it consumed no energy.";
    const std::string unclear
        = "The available readings do not identify one clear cause. Compare a longer window "
          "before deciding what to change.";
    const std::string processing = "Check for unfinished tasks, busy browser tabs, or background processing "
                                   "if this activity was unexpected.";
    AppSummary summary;
    // Runs through the drivers to show that an unusable or zero score decides the sentence before
    // the driver is looked at.
    for (ImpactDriver driver : allImpactDrivers()) {
        summary.dominantDriver = driver;
        for (double score : {infinity, -infinity, nan, -0.5}) {
            summary.impactScore = score;
            EXPECT_EQ(driverAdvice(summary), unsupported) << rawValue(driver) << " " << score;
        }
        // Negative zero compares equal to zero, so it must not fall in with the negative scores
        // above.
        for (double score : {0.0, -0.0}) {
            summary.impactScore = score;
            EXPECT_EQ(driverAdvice(summary), nothing) << rawValue(driver);
        }
    }
    // Any positive score would do; from here on the driver alone picks the sentence.
    summary.impactScore = 0.3;
    std::vector<std::pair<ImpactDriver, std::string>> sentences {
        {ImpactDriver::energyImpact,
            "Apple's Energy Impact combines several kinds of work, so it does not identify a single cause on "
            "its own."},
        {ImpactDriver::kernelEnergy, processing}, {ImpactDriver::cpu, processing},
        {ImpactDriver::gpu,
            "Check video playback, graphics, or external-display work if this activity was unexpected."},
        {ImpactDriver::network,
            "Check downloads, uploads, calls, or background sync if this activity was unexpected."},
        {ImpactDriver::wakeups,
            "Frequent processor wakeups can reduce idle time. Check background refresh or connected "
            "accessories."},
        {ImpactDriver::disk, "Check file transfers, indexing, or backups if this activity was unexpected."},
        {ImpactDriver::mixed, unclear}, {ImpactDriver::unavailable, unclear}};
    // With a usable score, an unavailable driver gets the same sentence as a mixed one, not the
    // one about missing support.
    for (const auto& [driver, sentence] : sentences) {
        summary.dominantDriver = driver;
        EXPECT_EQ(driverAdvice(summary), sentence) << rawValue(driver);
    }
}

TEST_F(DisplayFormattersTest, ByteCountsUseDecimalUnitsAndNeverComeOutEmpty)
{
    // Units step by 1000. Kilobytes have no decimals, so 12345 gives 12 kB, while 999999 rounds to
    // 1000 kB and moves up to 1 MB. The last two cases reach the signed and unsigned 64-bit
    // limits.
    std::vector<std::pair<std::uint64_t, std::string>> cases {{0, "0 bytes"}, {1, "1 byte"},
        {999, "999 bytes"}, {1000, "1 kB"}, {12345, "12 kB"}, {999999, "1 MB"}, {1500000, "1.5 MB"},
        {1234567890, "1.23 GB"}, {2500000000000, "2.5 TB"}, {3000000000000000, "3 PB"},
        {9223372036854775807, "9.22 EB"}, {largest, "18.45 EB"}};
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(byteCountLabel(bytes), expected) << bytes;
}

TEST_F(DisplayFormattersTest, LeadingWorkPriorityComparesTheIntegersThemselves)
{
    // With no work at all there is no leader, and no share to divide out.
    EXPECT_EQ(leadingWorkPriority(0, 0, 0, 0), std::nullopt);
    // Both convert to 2^64 as doubles; the integers still tell them apart.
    EXPECT_EQ(leadingWorkPriority(largest - 1, largest, 0, 0), "Utility \u00b7 50%");
    // The sum of these four does not fit in 64 bits; a wrapped total would not give 25%. On a tie
    // the earlier argument leads, here and in the 5 and 5 case below.
    EXPECT_EQ(leadingWorkPriority(largest, largest, largest, largest), "Background \u00b7 25%");
    // The arguments run from background to user interactive, and the share is 4 of 10.
    EXPECT_EQ(leadingWorkPriority(1, 2, 3, 4), "User interactive \u00b7 40%");
    EXPECT_EQ(leadingWorkPriority(0, 0, 5, 5), "User initiated \u00b7 50%");
}

TEST_F(DisplayFormattersTest, SharedNumberTextsMarkMissingValues)
{
    EXPECT_EQ(percentText(0.424, 1), "42.4%");
    EXPECT_EQ(percentText(0.5, 0), "50%");
    EXPECT_EQ(percentText(nan, 0), "\u2014");
    EXPECT_EQ(integerText(1234567), "1,234,567");
    EXPECT_EQ(integerText(-42), "-42");
    // A half goes to the even neighbour, so 2.5 gives 2 and not 3.
    EXPECT_EQ(decimalText(2.5, 0, 0), "2");
    EXPECT_EQ(decimalText(1.25, 0, 2), "1.25");
    // The last two arguments are the least and the most decimals: a minimum of one keeps the zero
    // in 1.0, a minimum of none would drop it.
    EXPECT_EQ(decimalText(1.0, 1, 2), "1.0");
    EXPECT_EQ(decimalText(infinity, 0, 1), "\u2014");
}

TEST(DisplayFormattersLocaleTest, SeparatorsAndUnitNamesFollowTheLocale)
{
    testing::LocaleScope locale {"de_DE"};
    // German puts a no-break space before the percent sign, which a comparison with a plain space
    // would miss.
    EXPECT_EQ(percentText(0.42, 0), "42\u00a0%");
    EXPECT_EQ(integerText(1234), "1.234");
    EXPECT_EQ(decimalText(1.5, 1, 1), "1,5");
    EXPECT_EQ(byteCountLabel(1500000), "1,5 MB");
    EXPECT_EQ(spokenDuration(3660), "1 Stunde, 1 Minute");
    // Only the number follows the locale here; the priority's name stays in English.
    EXPECT_EQ(leadingWorkPriority(1, 1, 0, 0), "Background \u00b7 50\u00a0%");
    // The compact texts are the same in every locale.
    EXPECT_EQ(compactDuration(90000), "1d 1h");
}

} // namespace
} // namespace jm
