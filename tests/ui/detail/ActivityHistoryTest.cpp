/*
 * Drives the activity history and its chart by keyboard, pointer, accessibility interface and
 * direct calls, then reads back the selected and hovered dates, the caption and the status texts.
 * Buckets are wrapped in an Input by the fixture and reach the widget through its constructor,
 * show or restart. Selection and hover live in the chart, while the history widget words the
 * caption and decides whether a chart, a status or a message is shown. Tests that send key or
 * mouse events size the widget and show it as active first.
 */
#include "ui/detail/ActivityChart.h"
#include "ui/detail/AppActivityHistory.h"

#include "ui/common/text/LocaleScope.h"
#include "ui/detail/DiagnosisFixtures.h"
#include "ui/detail/OnboardingTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <gtest/gtest.h>

namespace jm {
namespace {

using testing::minuteBuckets;
using testing::morning;

// Holds the en_US locale for the whole of each test, because captions and spoken values are
// compared as literal text.
class ActivityHistoryTest : public ::testing::Test {
protected:
    // The window is set to oneHour whatever the length of the range, so a test about window
    // changes has to overwrite analysisWindow itself. The loading and unavailable flags keep their
    // defaults until a test sets them.
    AppActivityHistory::Input input(std::vector<AppActivityPoint> points, DateRange range)
    {
        AppActivityHistory::Input value;
        value.points = std::move(points);
        value.range = range;
        value.analysisWindow = AnalysisWindow::oneHour;
        return value;
    }

    DateRange hour {morning(), morning() + 3600};
    ::jm::testing::LocaleScope locale {"en_US"};
};

TEST_F(ActivityHistoryTest, ArrowKeysStepThroughRecordedIntervalsAndEscapeClears)
{
    // Two runs of buckets with a gap between them.
    auto points = minuteBuckets(morning(), 3);
    // The first run ends at 180 s and this one starts at 1200 s, so indexes 2 and 3 lie on either
    // side of a 17-minute gap.
    auto later = minuteBuckets(morning() + 1200, 2);
    points.insert(points.end(), later.begin(), later.end());
    AppActivityHistory history(input(points, hour));
    history.resize(700, 320);
    ASSERT_TRUE(testing::showActive(history));
    ActivityChart* chart = history.chart();
    chart->setFocus();
    ASSERT_EQ(history.content(), AppActivityHistory::Content::chart);
    EXPECT_EQ(history.captionText(),
        "Hover or use ← → to inspect. Gaps have no readings; dots mark recorded zero.");

    // With nothing selected, the first Right enters at the first bucket. The three presses after
    // it therefore end on index 3, having passed over the gap in one step.
    QTest::keyClick(chart, Qt::Key_Right);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[0]));
    EXPECT_TRUE(history.captionText().endsWith(" · 0% CPU load · 1m observed"))
        << history.captionText().toStdString();
    for (int press = 0; press < 3; ++press)
        QTest::keyClick(chart, Qt::Key_Right);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[3])); // across the gap
    // Only one bucket is left after index 3, so three of these four presses must change nothing.
    for (int press = 0; press < 4; ++press)
        QTest::keyClick(chart, Qt::Key_Right);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[4])); // stops at the last

    // Home and End go to the first and last bucket; a page is two of these five and stops at
    // either end.
    QTest::keyClick(chart, Qt::Key_Home);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[0]));
    QTest::keyClick(chart, Qt::Key_PageDown);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[2]));
    QTest::keyClick(chart, Qt::Key_PageDown);
    QTest::keyClick(chart, Qt::Key_PageDown);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[4]));
    QTest::keyClick(chart, Qt::Key_PageUp);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[2]));
    QTest::keyClick(chart, Qt::Key_End);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[4]));

    QTest::keyClick(chart, Qt::Key_Escape);
    EXPECT_FALSE(chart->selectedDate());
    // Escape leaves no current bucket, so Left enters from the end, just as Right entered from the
    // start.
    QTest::keyClick(chart, Qt::Key_Left);
    EXPECT_EQ(chart->selectedDate(), midpoint(points[4]));
}

TEST_F(ActivityHistoryTest, PointerHoverSnapsAndGapsReadNoObservation)
{
    auto points = minuteBuckets(morning(), 2);
    points.push_back(minuteBuckets(morning() + 1800, 1).front());
    AppActivityHistory history(input(points, hour));
    history.resize(700, 320);
    ASSERT_TRUE(testing::showActive(history));
    ActivityChart* chart = history.chart();
    QRectF plot = chart->plotRect();

    // Goes through the chart's own scale, so the test needs no knowledge of its margins. Cutting
    // to whole pixels moves the date back by a few seconds at most: 3600 s on less than 700 pixels
    // is a little over 5 s a pixel. Dates used here must lie further than that inside their
    // bucket.
    auto pointAt = [&](Date date) { return QPoint(int(chart->xPosition(date)), int(plot.center().y())); };
    // The second bucket covers 60 to 120 s, so a pointer at 70 s reports its midpoint, 90 s, not
    // the date under the pointer.
    QTest::mouseMove(chart, pointAt(morning() + 70));
    EXPECT_EQ(chart->hoveredDate(), midpoint(points[1]));
    EXPECT_EQ(chart->inspectedPoint()->start, points[1].start);

    // 900 s lies between the buckets that end at 120 s and start at 1800 s. The hovered date is
    // still set there while the inspected point is empty, and the caption has to tell this from no
    // hover at all.
    QTest::mouseMove(chart, pointAt(morning() + 900));
    ASSERT_TRUE(chart->hoveredDate());
    EXPECT_FALSE(chart->inspectedPoint());
    EXPECT_TRUE(history.captionText().endsWith(" · No observation at this time"));

    // Pressing selects the date itself; leaving the plot ends the hover and keeps the selection.
    QTest::mouseClick(chart, Qt::LeftButton, {}, pointAt(morning() + 1830));
    ASSERT_TRUE(chart->selectedDate());
    QTest::mouseMove(chart, QPoint(2, 2));
    EXPECT_FALSE(chart->hoveredDate());
    // With the hover gone, inspectedPoint falls back to the selected date, which lies in the third
    // bucket, 1800 to 1860 s.
    EXPECT_EQ(chart->inspectedPoint()->start, points[2].start);
}

TEST_F(ActivityHistoryTest, ScreenReaderAdjustsAndHearsEachBar)
{
    auto points = minuteBuckets(morning(), 3);
    AppActivityHistory history(input(points, hour));
    // The widget is not shown in this test, so bars, axis labels and actions must be there without
    // a paint.
    ActivityChart* chart = history.chart();
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(chart);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::Chart);
    EXPECT_EQ(access->text(QAccessible::Name), "CPU activity history");
    EXPECT_TRUE(access->text(QAccessible::Value).startsWith("3 intervals with usable CPU readings."));
    // The three bars, then the axis labels.
    ASSERT_EQ(access->childCount(), 3 + int(chart->axisLabels().size()));
    // Index 3 is the first axis label only because there are three bars before it; another number
    // of buckets moves it.
    EXPECT_EQ(access->child(3)->text(QAccessible::Name), "0");
    EXPECT_EQ(access->child(3)->text(QAccessible::Description), "CPU axis");
    EXPECT_EQ(access->child(1)->text(QAccessible::Name),
        QString::fromStdString(activityIntervalLabel(points[1], hour, LocalCalendar::current())));
    EXPECT_EQ(access->child(1)->text(QAccessible::Value), "5% CPU load, 1 minute observed");

    QAccessibleActionInterface* actions = access->actionInterface();
    ASSERT_NE(actions, nullptr);
    // The first increase enters at bucket 0 and the second moves to bucket 1, the same path the
    // arrow keys take.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(chart->selectedDate(), midpoint(points[1]));
    EXPECT_TRUE(access->child(1)->state().selected);
    EXPECT_TRUE(access->text(QAccessible::Value).endsWith(", 5% CPU load, 1 minute observed"));
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(chart->selectedDate(), midpoint(points[0]));
}

// One widget is taken through all the states, so each show also has to replace what the state
// before it left behind.
TEST_F(ActivityHistoryTest, StatusAndMessagesWhenNothingCanBeDrawn)
{
    auto loading = input({}, hour);
    loading.isLoading = true;
    AppActivityHistory history(loading);
    EXPECT_EQ(history.content(), AppActivityHistory::Content::status);
    EXPECT_EQ(history.statusText(), "Loading activity and process evidence…");
    // With no buckets the status text itself says that loading goes on, so the title has no
    // spinner. Further down, buckets are present while loading, and there the spinner appears.
    EXPECT_FALSE(history.showsTitleSpinner());

    auto failed = input({}, hour);
    failed.unavailable = true;
    history.show(failed);
    EXPECT_EQ(history.statusText(), "Activity history could not be loaded");

    // An empty range shows the status even with buckets.
    history.show(input(minuteBuckets(morning(), 2), {morning(), morning()}));
    EXPECT_EQ(history.content(), AppActivityHistory::Content::status);

    // Buckets without observation are gaps.
    auto unobserved = minuteBuckets(morning(), 2);
    for (auto& point : unobserved)
        point.observedSeconds = 0;
    history.show(input(unobserved, hour));
    EXPECT_EQ(history.content(), AppActivityHistory::Content::status);
    EXPECT_EQ(history.statusText(), "No interval measurements in this window");

    auto legacy = minuteBuckets(morning(), 2);
    for (auto& point : legacy)
        point.hasVerifiedCPUTime = false;
    // Buckets with unverified CPU time were observed, so they lead to a message about usable
    // readings and not to the status for an empty window.
    auto legacyLoading = input(legacy, hour);
    legacyLoading.isLoading = true;
    history.show(legacyLoading);
    EXPECT_TRUE(history.showsTitleSpinner());
    EXPECT_EQ(history.content(), AppActivityHistory::Content::noUsableReadings);
    EXPECT_EQ(history.messageTitle(), "CPU timing unavailable");
    EXPECT_TRUE(
        history.messageGuidance().startsWith("CPU timings from earlier versions cannot be verified."));
    // Unverified timing withholds CPU alone. Changing the metric makes both buckets usable and
    // brings the chart back without new input.
    history.setMetric(ApplicationActivityMetric::disk);
    EXPECT_EQ(history.content(), AppActivityHistory::Content::chart);
    EXPECT_EQ(history.chart()->usablePoints().size(), 2u);
}

TEST_F(ActivityHistoryTest, InspectionSurvivesARollingRefreshButNotAWindowChange)
{
    auto points = minuteBuckets(morning(), 10);
    AppActivityHistory history(input(points, hour));
    // Bucket 5 covers 300 to 360 s, so the selection sits at 330 s: inside the range that starts
    // at 60 s, but before the one that starts at 600 s.
    Date selected = midpoint(points[5]);
    history.chart()->setSelectedDate(selected);

    // The rolling window slides on by a minute and still holds the selection.
    auto slid = input(points, {hour.lowerBound + 60, hour.upperBound + 60});
    history.show(slid);
    EXPECT_EQ(history.chart()->selectedDate(), selected);
    // Slid past it, the selection goes.
    history.show(input(points, {morning() + 600, morning() + 4200}));
    EXPECT_FALSE(history.chart()->selectedDate());

    history.chart()->stepInspection(1);
    auto custom = input(points, {morning() + 600, morning() + 4200});
    custom.analysisWindow = AnalysisWindow::custom;
    history.show(custom); // the window changed
    EXPECT_FALSE(history.chart()->selectedDate());
    history.chart()->stepInspection(1);
    custom.range.upperBound = custom.range.upperBound + 1;
    history.show(custom); // a custom range edit always clears
    EXPECT_FALSE(history.chart()->selectedDate());

    history.setMetric(ApplicationActivityMetric::wakeups);
    history.show(custom);
    EXPECT_EQ(history.metric(), ApplicationActivityMetric::wakeups);
    // show keeps the chosen metric across new input, whereas restart takes it back to CPU.
    history.restart(input(points, hour));
    EXPECT_EQ(history.metric(), ApplicationActivityMetric::cpu);
}

TEST_F(ActivityHistoryTest, Screenshots)
{
    struct Shot {
        const char* name;
        std::vector<AppActivityPoint> points;
        DateRange range;
        int width;
    };
    // The 120 buckets are stretched below from a minute to 720 s each, which makes 86,400 s: a
    // full day, from 10 hours before morning() to 14 hours after it.
    auto day = minuteBuckets(morning() - 36000, 120);
    for (std::size_t index = 0; index < day.size(); ++index) {
        day[index].start = morning() - 36000 + double(index) * 720;
        day[index].end = day[index].start + 720;
        day[index].observedSeconds = index % 17 == 5 ? 0 : 700; // a few gaps
    }
    std::vector<Shot> shots {
        {"activity-full-day", day, {morning() - 36000, morning() + 50400}, 860},
        {"activity-hour-narrow", minuteBuckets(morning() + 600, 30), hour, 640},
        {"activity-none", {}, hour, 640},
    };
    testing::inBothAppearances([&](const QString& appearance) {
        for (const auto& shot : shots) {
            AppActivityHistory history(input(shot.points, shot.range));
            // Two steps select the second usable bucket, so the pictures include a selected bar
            // and its caption. The empty shot has no bucket to step to.
            history.chart()->stepInspection(1);
            history.chart()->stepInspection(1);
            history.resize(shot.width, history.sizeHint().height());
            history.show();
            testing::saveScreenshot(history, QString::fromLatin1(shot.name) + "-" + appearance);
        }
    });
}

} // namespace
} // namespace jm
