/*
 * Drives the battery chart as a user, a mouse and a screen reader would, and checks the pure
 * functions behind it. The grouping and summary tests call batteryChartSeries and
 * batteryHistorySummary directly, the second working on what the first returns. The other tests
 * share a fixture that gives a shown, active chart the same six readings. From there every input,
 * whether key, press, button or accessible action, moves one shared state, the inspected date, and
 * the tests read it back as a date, a reading, a sentence or a selected child. What is painted is
 * checked by comparing grabbed pixels.
 */
#include "ui/main/BatteryChart.h"

#include "ui/common/DateText.h"
#include "ui/common/TextLabel.h"
#include "ui/common/text/LocaleScope.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace jm {
namespace {

// Every time in these tests is an offset in seconds from this fixed instant, so no expectation
// depends on when the tests run.
const Date start = Date::fromReferenceSeconds(800'000'000);
// 3000 s is wide enough for the last reading at 2800 s and leaves a point at 4000 s outside.
const DateRange range {start, start + 3000};

// The level is a fraction, so 0.9 is shown as 90%, and values above 1 serve as invalid levels. The
// segment number alone says which readings belong to one run; a long pause inside the same number
// would not split it.
BatteryPoint reading(double offset, double percent, std::int64_t segment)
{
    return {start + offset, percent, std::nullopt, segment};
}

// Two runs with a gap from 1000 s to 2000 s between them, and a run of one reading at 2800 s.
std::vector<BatteryPoint> twoRunsAndALoneReading()
{
    // The levels fall by a tenth from each reading to the next, so this set holds no rise, and its
    // first and last levels are also its highest and lowest.
    return {reading(0, 0.9, 1), reading(500, 0.8, 1), reading(1000, 0.7, 1), reading(2000, 0.6, 2),
        reading(2400, 0.5, 2), reading(2800, 0.4, 3)};
}

class BatteryChartTest : public ::testing::Test {
protected:
    // Declared before the chart, so it is constructed first and destroyed after it; the expected
    // texts are written for en_US.
    testing::LocaleScope locale {"en_US"};

    void SetUp() override
    {
        chart.resize(600, chart.sizeHint().height());
        chart.setData(twoRunsAndALoneReading(), range);
        chart.show();
        chart.activateWindow();
        // The keyboard test needs an active window, since a widget reports focus only there. A
        // failed assertion here keeps the test body from running at all.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&chart));
    }

    BatteryChart chart;
};

// The plot's pixels in the column where `offset` seconds land.
std::vector<QRgb> columnAt(const QImage& image, const BatteryChartPlot& plot, double offset)
{
    // xPosition answers in widget units while a grabbed image counts device pixels. At a ratio of
    // 2, a position of 150.3 becomes column 301.
    int x = int(std::lround(plot.xPosition(start + offset) * image.devicePixelRatio()));
    std::vector<QRgb> column;
    for (int y = 0; y < image.height(); ++y)
        column.push_back(image.pixel(x, y));
    return column;
}

// Six of the eight points survive, split 3, 2 and 1. The point at 100 s has a good time and
// segment and fails only by its level of 1.5; had it been kept, the first series would hold four
// points.
TEST(BatteryChartSeries, GroupsValidReadingsBySegmentAndNeverMixesThem)
{
    auto points = twoRunsAndALoneReading();
    points.push_back(reading(100, 1.5, 1)); // no level: left out
    points.push_back(reading(4000, 0.3, 3)); // outside the range: left out
    auto series = batteryChartSeries(points, range);
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0].segment, 1);
    EXPECT_EQ(series[0].points.size(), 3u);
    EXPECT_EQ(series[1].points.size(), 2u);
    EXPECT_EQ(series[2].points.size(), 1u) << "its other reading lies outside the range, so it is a dot";
}

TEST(BatteryHistorySummary, CountsRisesWithinSegmentsOnly)
{
    testing::LocaleScope locale {"en_US"};
    auto when = [](double offset) {
        // The expected text goes through the same formatter as the summary, so the test fixes
        // which readings are named and not how a date is spelled.
        return *dateText(start + offset, DateStyle::abbreviated, TimeStyle::shortened);
    };
    // A fall, a rise with a flat step inside it, a fall and a second rise; then after a gap a
    // higher level, which is no rise since nothing was recorded between.
    std::vector<BatteryPoint> points {reading(0, 0.5, 1), reading(100, 0.4, 1), reading(200, 0.6, 1),
        reading(300, 0.6, 1), reading(400, 0.7, 1), reading(500, 0.65, 1), reading(600, 0.66, 1),
        reading(2000, 0.9, 2), reading(2100, 0.8, 2)};
    // 0.4 to 0.6 to 0.6 to 0.7 counts as one rise because the flat step does not end it, and 0.65
    // to 0.66 is the second. Counting upward steps would give 3, and so would counting the jump
    // from 0.66 to 0.9 between the segments.
    EXPECT_EQ(batteryHistorySummary(batteryChartSeries(points, range)),
        when(0) + " to " + when(2100)
            + ", 9 readings in 2 segments, levels from 40% to 90%, starting at 50% and ending at 80%, "
              "with 2 rises");
    // With one reading the first and last dates are equal, the nouns turn singular and the range
    // of levels shrinks to a single level.
    EXPECT_EQ(batteryHistorySummary(batteryChartSeries({reading(10, 0.42, 1)}, range)),
        when(10) + " to " + when(10) + ", 1 reading in 1 segment, level 42%");
    EXPECT_EQ(batteryHistorySummary(batteryChartSeries({reading(10, 2, 1)}, range)), "")
        << "no valid reading";
}

TEST_F(BatteryChartTest, NothingIsPaintedAcrossTheGapBetweenSegments)
{
    QImage drawn = chart.plot()->grab().toImage();
    // The same points without a valid level draw only the frame: axes, grid lines and labels.
    auto invalid = twoRunsAndALoneReading();
    // A level of 2 is dropped as invalid, yet the list is not empty. An empty list would hide the
    // plot and leave no frame to compare with.
    for (auto& point : invalid)
        point.percent = 2;
    chart.setData(invalid, range);
    QImage frame = chart.plot()->grab().toImage();
    // Columns are compared by their pixel index, which means the same moment in both images only
    // if the sizes match.
    ASSERT_EQ(drawn.size(), frame.size());

    for (double gap : {1250.0, 1500.0, 1750.0})
        EXPECT_EQ(columnAt(drawn, *chart.plot(), gap), columnAt(frame, *chart.plot(), gap))
            << "something was drawn in the gap at " << gap << " s";
    // No reading lies at 250 s, so the difference must come from the line between 0 s and 500 s.
    // Without this check a plot that painted nothing would pass the gap test.
    EXPECT_NE(columnAt(drawn, *chart.plot(), 250), columnAt(frame, *chart.plot(), 250))
        << "the first run's line";
    EXPECT_NE(columnAt(drawn, *chart.plot(), 2800), columnAt(frame, *chart.plot(), 2800))
        << "the lone reading's dot";
    EXPECT_EQ(columnAt(drawn, *chart.plot(), 2600), columnAt(frame, *chart.plot(), 2600))
        << "the lone reading is not joined to the run before it";
}

TEST_F(BatteryChartTest, TheKeyboardStepsThroughRecordedReadingsAcrossGaps)
{
    chart.plot()->setFocus();
    ASSERT_TRUE(chart.plot()->hasFocus());
    EXPECT_EQ(chart.inspectionText(), "Whole Mac · select the chart to inspect a reading");
    EXPECT_FALSE(chart.clearButton()->isVisibleTo(&chart));

    QTest::keyClick(chart.plot(), Qt::Key_Right);
    EXPECT_EQ(chart.inspectedDate(), start) << "Next from nothing takes the earliest reading";
    EXPECT_FALSE(chart.previousButton()->isEnabled());
    EXPECT_TRUE(chart.clearButton()->isVisibleTo(&chart));
    EXPECT_TRUE(chart.inspectionText().startsWith("90% recorded at "))
        << chart.inspectionText().toStdString();

    // From 0 s the three steps land on 500 s, 1000 s and 2000 s; the time between readings plays
    // no part.
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(chart.plot(), Qt::Key_Right);
    EXPECT_EQ(chart.inspectedDate(), start + 2000) << "stepping crosses the gap";
    QTest::keyClick(chart.plot(), Qt::Key_Left);
    EXPECT_EQ(chart.inspectedDate(), start + 1000);

    // Home and End go to the first and the last reading; a page is two of these six readings and
    // stops at either end.
    QTest::keyClick(chart.plot(), Qt::Key_End);
    EXPECT_EQ(chart.inspectedDate(), start + 2800);
    QTest::keyClick(chart.plot(), Qt::Key_PageUp);
    EXPECT_EQ(chart.inspectedDate(), start + 2000) << "two readings back, across the lone one's gap";
    // The first page goes from the fourth reading to the second, and the next has only one reading
    // left before it, so it stops at the first.
    QTest::keyClick(chart.plot(), Qt::Key_PageUp);
    QTest::keyClick(chart.plot(), Qt::Key_PageUp);
    EXPECT_EQ(chart.inspectedDate(), start);
    QTest::keyClick(chart.plot(), Qt::Key_PageDown);
    EXPECT_EQ(chart.inspectedDate(), start + 1000);
    QTest::keyClick(chart.plot(), Qt::Key_Home);
    EXPECT_EQ(chart.inspectedDate(), start);

    // Setting the date from code must update the buttons just as stepping does.
    chart.setInspectedDate(start + 2800);
    EXPECT_FALSE(chart.nextButton()->isEnabled()) << "from the last reading there is no next";
    QTest::keyClick(chart.plot(), Qt::Key_Right);
    EXPECT_EQ(chart.inspectedDate(), start + 2800);

    QTest::mouseClick(chart.clearButton(), Qt::LeftButton);
    EXPECT_EQ(chart.inspectedDate(), std::nullopt);
    EXPECT_TRUE(chart.nextButton()->isEnabled());
    EXPECT_TRUE(chart.previousButton()->isEnabled()) << "Previous from nothing takes the latest reading";
}

TEST_F(BatteryChartTest, PressingOnThePlotInspectsTheNearestReadingOrNoneInAGap)
{
    auto* plot = chart.plot();
    // The x comes from the time under test and the height is the same for each press, so the press
    // need not hit the drawn level.
    auto at = [&](double offset) { return QPoint(int(std::lround(plot->xPosition(start + offset))), 60); };
    QTest::mouseClick(plot, Qt::LeftButton, {}, at(480));
    ASSERT_TRUE(chart.inspectedPoint().has_value());
    EXPECT_EQ(chart.inspectedPoint()->timestamp, start + 500);
    EXPECT_TRUE(chart.inspectionText().startsWith("80% recorded at "));

    // A press in a gap still counts as an inspection: there is no reading, but the clear button
    // stays visible. Next then lands on 2000 s; had the pressed time been forgotten, it would have
    // started again from the earliest reading at 0 s.
    QTest::mouseClick(plot, Qt::LeftButton, {}, at(1500));
    EXPECT_EQ(chart.inspectedPoint(), std::nullopt);
    EXPECT_EQ(chart.inspectionText(), "No recorded reading at this time");
    EXPECT_TRUE(chart.clearButton()->isVisibleTo(&chart));
    QTest::mouseClick(chart.nextButton(), Qt::LeftButton);
    EXPECT_EQ(chart.inspectedDate(), start + 2000)
        << "Next from inside a gap goes to the first reading after it";
}

TEST_F(BatteryChartTest, NewPointsKeepTheInspectedDateAndANewRangeClearsItOnlyWhenOutside)
{
    chart.setInspectedDate(start + 500);
    auto points = twoRunsAndALoneReading();
    points.erase(points.begin() + 1); // the inspected reading is gone from the refreshed history
    chart.setData(points, range);
    EXPECT_EQ(chart.inspectedDate(), start + 500);
    // The readings at 0 s and 1000 s are now equally far from 500 s, and the earlier one is taken.
    ASSERT_TRUE(chart.inspectedPoint().has_value());
    EXPECT_EQ(chart.inspectedPoint()->timestamp, start) << "looked up again among the new points";

    // The reading at 0 s falls out of this range, so the first segment keeps only its reading at
    // 1000 s. The inspected 500 s then lies before that run and not within it, which leaves the
    // date without a reading.
    chart.setData(points, {start + 100, start + 3000});
    EXPECT_EQ(chart.inspectedDate(), start + 500) << "still inside the new range";
    EXPECT_EQ(chart.inspectedPoint(), std::nullopt) << "its neighbours now lie outside or in another segment";
    chart.setData(points, {start + 600, start + 3000});
    EXPECT_EQ(chart.inspectedDate(), std::nullopt);
}

TEST_F(BatteryChartTest, AScreenReaderStepsWithTheAdjustActionsAndHearsTheReading)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chart.plot());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Measured whole-Mac battery history");
    EXPECT_EQ(accessible->text(QAccessible::Value), "Whole Mac · select the chart to inspect a reading");
    // The bus carries no text value: the description speaks the value, what the chart shows, then
    // the hint.
    auto shown = [](double offset) {
        return *dateText(start + offset, DateStyle::abbreviated, TimeStyle::shortened);
    };
    EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(),
        "Whole Mac · select the chart to inspect a reading. " + shown(0) + " to " + shown(2800)
            + ", 6 readings in 3 segments, levels from 40% to 90%, starting at 90% and ending at 40%, with "
              "no rise. Separate segments mark recording gaps or session boundaries. Select a point or use "
              "the Previous and Next reading buttons to inspect an actual recorded level.");
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));

    // The actions share the chart's stepping, so decrease behaves like Previous and increase like
    // Next.
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(chart.inspectedDate(), start + 2800) << "decrement from nothing takes the latest reading";
    EXPECT_TRUE(accessible->text(QAccessible::Value).startsWith("Recorded "));
    EXPECT_TRUE(accessible->text(QAccessible::Value).endsWith(", Whole-Mac battery 40%"));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(chart.inspectedDate(), start + 2400);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(chart.inspectedDate(), start + 2800);

    // Every reading in view is a child of its own, and the inspected one reads as selected; the
    // axis labels follow them as texts.
    int marks = chart.plot()->markCount();
    auto labels = chart.plot()->axisLabels();
    ASSERT_EQ(accessible->childCount(), marks + int(labels.size()));
    ASSERT_GT(marks, 1);
    // The two decreases and one increase above ended on the reading at 2800 s, which is the last
    // mark and therefore the selected one.
    QAccessibleInterface* last = accessible->child(marks - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->text(QAccessible::Name).startsWith("Recorded "));
    EXPECT_EQ(last->text(QAccessible::Value), "Whole-Mac battery 40%");
    EXPECT_TRUE(last->state().selected);
    EXPECT_FALSE(accessible->child(0)->state().selected);
    EXPECT_EQ(accessible->indexOfChild(last), marks - 1);
    ASSERT_GE(labels.size(), 4u) << "three level marks and at least one time mark";
    // Labels start right after the marks, with the three level labels first and the lowest of them
    // leading, so the first time label is at marks + 3.
    QAccessibleInterface* lowest = accessible->child(marks);
    EXPECT_EQ(lowest->role(), QAccessible::StaticText);
    EXPECT_EQ(lowest->text(QAccessible::Name), "0%");
    EXPECT_EQ(lowest->text(QAccessible::Description), "Battery axis");
    QAccessibleInterface* time = accessible->child(marks + 3);
    EXPECT_EQ(time->text(QAccessible::Name), labels[3].text);
    EXPECT_EQ(time->text(QAccessible::Description), "Time axis");
    // Label rectangles are in the plot's own coordinates, while childAt expects a position on the
    // screen.
    QPoint middle = chart.plot()->mapToGlobal(labels[3].rect.center().toPoint());
    EXPECT_EQ(accessible->childAt(middle.x(), middle.y()), time) << "found where it is drawn";
    EXPECT_EQ(accessible->child(accessible->childCount()), nullptr);
}

TEST_F(BatteryChartTest, WithoutPointsOnlyTheSentenceShowsAndWithoutValidOnesTheButtonsAreOff)
{
    chart.setData({}, range);
    EXPECT_TRUE(chart.emptyText()->isVisibleTo(&chart));
    EXPECT_FALSE(chart.plot()->isVisibleTo(&chart));
    EXPECT_FALSE(chart.nextButton()->isVisibleTo(&chart));

    // Points that are all invalid differ from no points: the plot stays visible, but there is
    // nothing to step to, so both buttons are disabled instead of hidden.
    chart.setData({reading(10, 1.2, 1), reading(20, std::nan(""), 1)}, range);
    EXPECT_FALSE(chart.emptyText()->isVisibleTo(&chart));
    EXPECT_TRUE(chart.plot()->isVisibleTo(&chart));
    EXPECT_FALSE(chart.nextButton()->isEnabled());
    EXPECT_FALSE(chart.previousButton()->isEnabled());
    EXPECT_EQ(chart.inspectionText(), "Whole Mac · select the chart to inspect a reading");
}

} // namespace
} // namespace jm
