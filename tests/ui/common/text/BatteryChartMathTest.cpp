/*
 * Checks the maths that picks a battery reading for a date: which readings count as valid, which
 * one is nearest, and where a single step lands. The fixture holds one range and one list of
 * readings, and its helpers turn seconds into dates and results back into seconds, so each case is
 * a row of plain numbers. Some tests replace the list first; GoogleTest builds a new fixture for
 * each test, so the change stays there. The axis label test stands outside the fixture, since its
 * text depends on the locale instead.
 */
#include "ui/common/BatteryChartMath.h"

#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

Date at(double seconds)
{
    return Date::fromReferenceSeconds(seconds);
}

// The level is a fraction, so 0.9 means 90 percent. Neighbouring readings with different segment
// numbers belong to different runs, with a gap between them.
BatteryPoint point(double seconds, double percent, std::int64_t segment)
{
    return {at(seconds), percent, std::nullopt, segment};
}

// Readings at 100, 200 and 300 in one run, then a gap, 500 and 600 in the next; 50 and 900 lie
// outside the range.
class BatteryChartMathTest : public ::testing::Test {
protected:
    DateRange range {at(60), at(800)};
    std::vector<BatteryPoint> points {point(50, 0.9, 1), point(100, 0.8, 1), point(200, 0.7, 1),
        point(300, 0.6, 1), point(500, 0.5, 2), point(600, 0.4, 2), point(900, 0.3, 2)};

    // A missing result stays nullopt, so it cannot be mistaken for a reading at some number of
    // seconds.
    std::optional<double> nearestAt(double seconds) const
    {
        auto found = nearestPoint(at(seconds), points, range);
        return found ? std::optional(found->timestamp.secondsSinceReference()) : std::nullopt;
    }
    std::optional<double> stepFrom(int step, std::optional<double> seconds) const
    {
        // No inspected date at all is passed on as nullopt, which is a different case from a date
        // that is NaN.
        auto inspected = seconds ? std::optional(at(*seconds)) : std::nullopt;
        auto found = steppedPoint(step, inspected, points, range);
        return found ? std::optional(found->timestamp.secondsSinceReference()) : std::nullopt;
    }
};

TEST_F(BatteryChartMathTest, ValidityNeedsALevelFromZeroToOneInsideTheRange)
{
    struct Case {
        BatteryPoint point;
        bool valid;
    };
    // Both limits are inclusive, for level and time alike: 60 and 800 pass, 59.9 and 800.1 fail.
    // Negative zero equals zero and passes, while 1.0000001 shows that no tolerance is granted.
    std::vector<Case> cases {{point(100, 0, 1), true}, {point(100, -0.0, 1), true}, {point(100, 1, 1), true},
        {point(60, 0.5, 1), true}, {point(800, 0.5, 1), true}, {point(100, 1.0000001, 1), false},
        {point(100, -0.01, 1), false}, {point(100, nan, 1), false}, {point(100, infinity, 1), false},
        {point(nan, 0.5, 1), false}, {point(infinity, 0.5, 1), false}, {point(59.9, 0.5, 1), false},
        {point(800.1, 0.5, 1), false}};
    for (const auto& item : cases)
        EXPECT_EQ(isValidBatteryPoint(item.point, range), item.valid)
            << item.point.timestamp.secondsSinceReference() << " " << item.point.percent;
    // Ordered comparisons with NaN are false, so a test for "earlier than the lower bound" alone
    // would let this point through.
    EXPECT_FALSE(isValidBatteryPoint(point(100, 0.5, 1), {at(nan), at(800)}));
}

TEST_F(BatteryChartMathTest, NearestReadingNeverBridgesAGapOrLeavesTheRange)
{
    struct Case {
        double date;
        std::optional<double> expected;
    };
    // Between readings, a date needs neighbours of the same run on both sides. 150.001 is 50.001
    // from 100 but 49.999 from 200, so 200 wins.
    std::vector<Case> cases {{300, 300}, // exact, although the next reading lies in another run
        {150, 100}, // midway: the earlier reading
        {150.001, 200}, // a little nearer the later one
        {400, std::nullopt}, // between runs
        {700, std::nullopt}, // after the last reading in the range, though 900 exists outside it
        {70, std::nullopt}, // before the first reading in the range, though 50 exists outside it
        {40, std::nullopt}, {850, std::nullopt}, {nan, std::nullopt}, {infinity, std::nullopt}};
    for (const auto& item : cases)
        EXPECT_EQ(nearestAt(item.date), item.expected) << "at " << item.date;
    // With the fixture's range this date gives 100; a single infinite bound is enough to make the
    // range unusable.
    EXPECT_EQ(nearestPoint(at(150), points, {at(60), at(infinity)}), std::nullopt);
    EXPECT_EQ(nearestPoint(at(150), points, {at(-infinity), at(800)}), std::nullopt);
}

TEST_F(BatteryChartMathTest, SteppingCrossesGapsAndNeverWraps)
{
    struct Case {
        int step;
        std::optional<double> from;
        std::optional<double> expected;
    };
    // From 210 the anchor is 200, so a step back gives 100, not 200. Only steps of 1 and -1 move;
    // 0 and 2 give nothing.
    std::vector<Case> cases {{1, std::nullopt, 100},
        {-1, std::nullopt, 600}, // without an inspection: the ends
        {1, 600, std::nullopt}, {-1, 100, std::nullopt}, // no wrap at the ends
        {1, 400, 500}, {-1, 400, 300}, // from inside a gap
        {1, 210, 300}, {-1, 210, 100}, // from just after a reading, which is the anchor
        {1, 0, 100}, {-1, 0, std::nullopt}, // from before the range
        {0, 200, std::nullopt}, {2, 200, std::nullopt}, {0, std::nullopt, std::nullopt},
        {1, nan, std::nullopt}, {-1, infinity, std::nullopt}};
    // The -1 only fills the failure message when no date was inspected.
    for (const auto& item : cases)
        EXPECT_EQ(stepFrom(item.step, item.from), item.expected)
            << "step " << item.step << " from " << item.from.value_or(-1);
    EXPECT_EQ(steppedPoint(1, std::nullopt, points, {at(nan), at(800)}), std::nullopt);
    EXPECT_EQ(steppedPoint(-1, std::nullopt, points, {at(60), at(infinity)}), std::nullopt);
}

TEST_F(BatteryChartMathTest, EqualTimestampsGiveTheFirstInInputOrder)
{
    // The two readings at 200 differ in level alone, so the tests below compare levels to see
    // which one was chosen.
    points = {point(100, 0.8, 1), point(200, 0.7, 1), point(200, 0.65, 1), point(300, 0.6, 1)};
    EXPECT_EQ(nearestPoint(at(200), points, range)->percent, 0.7);
    EXPECT_EQ(nearestPoint(at(190), points, range)->percent, 0.7);
    EXPECT_EQ(steppedPoint(1, at(100), points, range)->percent, 0.7);
    // Going back from 300, the list reaches 0.65 before 0.7, yet the first in input order is still
    // the one expected.
    EXPECT_EQ(steppedPoint(-1, at(300), points, range)->percent, 0.7);
    // Stepping from either skips both.
    EXPECT_EQ(stepFrom(1, 200), 300);
    EXPECT_EQ(stepFrom(-1, 200), 100);
}

TEST_F(BatteryChartMathTest, InvalidPointsAreSkippedEverywhere)
{
    points = {
        point(100, 0.8, 1), point(200, nan, 1), point(300, 0.6, 1), point(400, 1.5, 1), point(500, 0.5, 1)};
    // With 200 invalid, 100 and 300 are equally far away and the earlier wins. From 210 the
    // distances are 110 and 90, so 300 wins.
    EXPECT_EQ(nearestAt(200), 100);
    EXPECT_EQ(nearestAt(210), 300);
    EXPECT_EQ(nearestAt(400), 300);
    EXPECT_EQ(stepFrom(1, 100), 300);
    EXPECT_EQ(stepFrom(1, 300), 500);
    EXPECT_EQ(stepFrom(-1, 500), 300);
    // Only one valid reading is left, so it is both the first and the last.
    points = {point(100, nan, 1), point(200, 0.7, 1)};
    EXPECT_EQ(stepFrom(1, std::nullopt), 200);
    EXPECT_EQ(stepFrom(-1, std::nullopt), 200);
}

TEST(BatteryChartMathLocaleTest, PercentAxisLabelsAreWholePercents)
{
    {
        // The inner braces end this scope before the next locale is set.
        testing::LocaleScope locale {"en_US"};
        EXPECT_EQ(percentAxisLabel(0), "0%");
        EXPECT_EQ(percentAxisLabel(0.5), "50%");
        EXPECT_EQ(percentAxisLabel(1), "100%");
        EXPECT_EQ(percentAxisLabel(nan), std::nullopt);
    }
    testing::LocaleScope locale {"de_DE"};
    EXPECT_EQ(percentAxisLabel(0.5), "50\u00a0%");
}

} // namespace
} // namespace jm
