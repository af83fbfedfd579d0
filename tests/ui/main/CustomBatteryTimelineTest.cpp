// The custom window's battery timeline: presses and drags on a real widget, what a screen reader
// reads, and how it looks.

#include "ui/main/CustomBatteryTimeline.h"
#include "ui/common/ChartAxis.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace jm {
namespace {

// 2025-06-15 00:00:00 UTC.
constexpr double midnight = 1'749'945'600;

// Columns touch, each ending where the next starts. Twelve of them leave indexes 3, 7 and 11
// blank, so nine have levels, from 0.95 at index 0 down to 0.65 at index 10. Four give three bars.
// Past 32 columns the formula would go below zero.
std::vector<BatteryTimelineColumn> hourColumns(int count)
{
    std::vector<BatteryTimelineColumn> columns;
    for (int index = 0; index < count; ++index) {
        Date start = Date::fromUnixSeconds(midnight + index * 3600.0);
        std::optional<double> level;
        if (index % 4 != 3) // every fourth hour without a reading
            level = 0.95 - 0.03 * index;
        columns.push_back({start, start + 3600, level});
    }
    return columns;
}

class TimelineTest : public ::testing::Test {
protected:
    CustomBatteryTimeline timeline;
    // One entry for each signal, in order, with an empty optional for a cleared selection. Its
    // size therefore also shows that nothing was sent when nothing should be.
    std::vector<std::optional<DateRange>> written;

    void SetUp() override
    {
        // The size is fixed because pointer positions are computed from the plot's geometry.
        timeline.resize(728, 250);
        timeline.setScale(CustomTimelineScale::hour);
        timeline.setColumns(hourColumns(12));
        QObject::connect(&timeline, &CustomBatteryTimeline::selectionChanged,
            [this](std::optional<DateRange> selection) { written.push_back(selection); });
        timeline.show();
    }

    // Where the pointer lands inside a column, half way up the plot.
    QPointF inside(int column) const
    {
        const auto& chosen = timeline.columns()[std::size_t(column)];
        // A point 0.3 into the column keeps clear of both edges, where rounding could put the
        // pointer into a neighbour. For the hour from 00:00 to 01:00 it is 00:18.
        double x = timeline.xPosition(chosen.start + 0.3 * (chosen.end - chosen.start));
        return {x, timeline.plotRect().center().y()};
    }

    // Follows Qt's convention: a move names no button of its own and lists the held ones in
    // buttons, while a release names the left button and no longer lists it as held. sendEvent
    // returns after the widget has handled the event, so results can be checked at once.
    void send(QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
    {
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, timeline.mapToGlobal(position), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&timeline, &event);
    }
    // With no points to pass through, this is a plain press and release in one place. Otherwise
    // the release happens at the last point.
    void drag(QPointF from, std::vector<QPointF> through)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (QPointF point : through)
            send(QEvent::MouseMove, point, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, through.empty() ? from : through.back(), Qt::NoButton);
    }

    // Runs from the start of the first column to the end of the last, so first must not be greater
    // than last. One column is written as the same index twice.
    DateRange columnsSpan(int first, int last) const
    {
        return {timeline.columns()[std::size_t(first)].start, timeline.columns()[std::size_t(last)].end};
    }
};

TEST_F(TimelineTest, APressSelectsOneColumnAndADragWholeColumnsEitherWay)
{
    // Column 3 is one of the blank ones.
    drag(inside(3), {});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.back(), columnsSpan(3, 3)) << "a column without a level can still be selected";

    drag(inside(2), {inside(4), inside(6)});
    EXPECT_EQ(written.back(), columnsSpan(2, 6));
    EXPECT_EQ(timeline.selection(), columnsSpan(2, 6));

    drag(inside(6), {inside(4), inside(2)});
    EXPECT_EQ(written.back(), columnsSpan(2, 6)) << "right to left gives the same range";

    // Leaving the plot keeps to its edge: the last column on the right, the first on the left.
    QRectF plot = timeline.plotRect();
    // The first pointer ends 40 units past the right edge and is held to column 11; the second
    // also leaves through the bottom, and only its sideways position counts, giving column 0.
    drag(inside(5), {QPointF(plot.right() + 40, plot.center().y())});
    EXPECT_EQ(written.back(), columnsSpan(5, 11));
    drag(inside(5), {QPointF(plot.left() - 30, plot.bottom() + 20)});
    EXPECT_EQ(written.back(), columnsSpan(0, 5));
}

TEST_F(TimelineTest, ADragThatStartsOutsideThePlotChangesNothing)
{
    QRectF plot = timeline.plotRect();
    // These two make sure the presses below really start outside: x = 2 must lie left of the plot,
    // and two units above the widget's bottom must lie under it.
    ASSERT_GT(plot.left(), 4) << "the y labels lie left of the plot";
    ASSERT_LT(plot.bottom(), timeline.height() - 4) << "the x labels lie below it";
    // The pointer moves on into the plot in both drags, so it is the place of the press that
    // decides, not where the drag goes.
    drag(QPointF(2, plot.center().y()), {inside(2), inside(5)}); // in the level labels
    drag(QPointF(inside(4).x(), timeline.height() - 2), {inside(6)}); // in the time labels
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(timeline.selection());
}

TEST_F(TimelineTest, WithoutColumnsTheAxisEndsNowAndADragClearsTheSelection)
{
    // Without columns the scale alone sets the span: 10,800 s is 3 hours, 604,800 s is 7 days and
    // 2,592,000 s is 30 days.
    for (auto [scale, span] :
        {std::pair {CustomTimelineScale::minute, 10'800.0}, std::pair {CustomTimelineScale::hour, 604'800.0},
            std::pair {CustomTimelineScale::day, 2'592'000.0}}) {
        timeline.setColumns({});
        timeline.setScale(scale);
        EXPECT_DOUBLE_EQ(timeline.xUpper() - timeline.xLower(), span);
        // The axis took its end a little before this line reads the clock, hence a tolerance of 5
        // s.
        EXPECT_NEAR(timeline.xUpper() - Date::now(), 0, 5);
    }
    // A selection is set first so that there is something to clear. Setting it from code sends no
    // signal, as the single entry below shows: that one comes from the press.
    timeline.setSelection(DateRange {Date::now() - 600, Date::now()});
    drag(QPointF(timeline.plotRect().center()), {});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FALSE(written.back());
    EXPECT_FALSE(timeline.selection());
}

TEST_F(TimelineTest, AScreenReaderReadsTheChartAndEachBar)
{
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(&timeline);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), "Selectable battery history on the hour scale");
    // One chart, described by the range its columns cover and the levels they hold, then its hint.
    auto shown = [](double seconds) {
        return QString::fromStdString(
            *dateText(Date::fromUnixSeconds(seconds), DateStyle::abbreviated, TimeStyle::shortened));
    };
    const QString hint = QStringLiteral(
        "Drag across columns to select. Start and End fields provide exact keyboard and VoiceOver selection. "
        "Blank columns have no battery reading.");
    // The range runs to the end of the twelfth column although that one is blank, while the count
    // and the levels come only from the nine columns that have one.
    const QString summary = shown(midnight) + " to " + shown(midnight + 12 * 3600.0)
        + ", 9 columns with a battery level, from 65% to 95%";
    EXPECT_EQ(chart->text(QAccessible::Description), summary + ". " + hint);
    EXPECT_TRUE(chart->text(QAccessible::Value).isEmpty());

    // One element per bar: the nine columns with a level, none for the blank ones; then the axis
    // labels.
    ASSERT_EQ(chart->childCount(), 9 + int(timeline.axisLabels().size()));
    // The nine bars take indexes 0 to 8, so index 9 is the first axis label.
    EXPECT_EQ(chart->child(9)->text(QAccessible::Description), "Battery level axis");
    timeline.setSelection(columnsSpan(4, 5));
    // Bar indexes skip the blank columns: bar 3 is column 4 and bar 4 is column 5. Bar 5 is column
    // 6, which starts exactly where the selection ends and must not count as selected.
    for (int index = 0; index < timeline.markCount(); ++index) {
        QAccessibleInterface* bar = chart->child(index);
        ASSERT_TRUE(bar && bar->isValid());
        EXPECT_EQ(chart->indexOfChild(bar), index);
        const BatteryTimelineColumn& column = timeline.bar(index);
        // A bar is named by the end of its column, not by its start.
        EXPECT_EQ(bar->text(QAccessible::Name),
            QString::fromStdString(*dateText(column.end, DateStyle::abbreviated, TimeStyle::shortened)));
        EXPECT_EQ(bar->text(QAccessible::Value), QString::fromStdString(percentText(*column.percent, 0)));
        bool inSelection
            = column.start == columnsSpan(4, 4).lowerBound || column.start == columnsSpan(5, 5).lowerBound;
        EXPECT_EQ(bar->state().selected, inSelection)
            << index << ": a bar that only touches the selection is not in it";
    }

    // The keyboard reads the bars in time order: Right starts at the first, End goes to the last,
    // and each reading leads the chart's description.
    timeline.activateWindow();
    // Focus is reported only in an active window, so this comes before setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&timeline));
    timeline.setFocus();
    ASSERT_TRUE(timeline.hasFocus());
    auto press = [this](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&timeline, &event);
    };
    // The first press starts on bar 0 and the second moves to bar 1, whose name and value then
    // form the chart's value.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    QString second
        = chart->child(1)->text(QAccessible::Name) + ", " + chart->child(1)->text(QAccessible::Value);
    EXPECT_EQ(chart->text(QAccessible::Value), second);
    EXPECT_EQ(chart->text(QAccessible::Description), second + ". " + summary + ". " + hint);
    EXPECT_TRUE(chart->child(1)->state().focused);
    EXPECT_FALSE(chart->child(0)->state().focused);
    press(Qt::Key_End);
    press(Qt::Key_Right); // stays on the last
    EXPECT_TRUE(chart->child(8)->state().focused);
    // From bar 8 this goes to bar 6. A tenth of nine would be less than one bar, so the minimum of
    // two applies.
    press(Qt::Key_PageUp); // a tenth of nine bars, but at least two
    EXPECT_TRUE(chart->child(6)->state().focused);
    press(Qt::Key_PageDown);
    press(Qt::Key_PageDown); // stops at the last
    EXPECT_TRUE(chart->child(8)->state().focused);
    press(Qt::Key_Home);
    press(Qt::Key_Left); // stays on the first
    EXPECT_TRUE(chart->child(0)->state().focused);
    // The bar being read and the selected range are separate states, and the keys above must move
    // only the first.
    EXPECT_TRUE(timeline.selection() == columnsSpan(4, 5)) << "reading the bars leaves the selection";

    // The bar last read belongs to the old columns, so replacing them has to drop it along with
    // its text.
    timeline.setColumns(hourColumns(4)); // three bars now
    EXPECT_TRUE(chart->text(QAccessible::Value).isEmpty()) << "new columns end the reading";
    EXPECT_EQ(chart->childCount(), 3 + int(timeline.axisLabels().size()));
    EXPECT_EQ(chart->child(3)->role(), QAccessible::StaticText) << "the labels follow the three bars";
    timeline.setScale(CustomTimelineScale::minute);
    EXPECT_EQ(chart->text(QAccessible::Name), "Selectable battery history on the minute scale");
}

TEST_F(TimelineTest, SelectedBarsAreFullAccentAndUnselectedOnesFollowTheContrast)
{
    timeline.setSelection(columnsSpan(4, 5));
    auto colourAt = [&](int column) {
        QImage image = timeline.grab().toImage();
        // Sampled at the 5% level, which lies inside the bars tested here, since columns 0 and 4
        // reach 95% and 83%.
        QPointF point(inside(column).x(), timeline.yPosition(0.05));
        return image.pixelColor(point.toPoint());
    };
    EXPECT_EQ(colourAt(4), themeColour(ThemeColour::accent)) << "a selected bar";
    QColor standard = colourAt(0);
    Theme::instance().setIncreasedContrast(true);
    QColor increased = colourAt(0);
    // Restored right after the grab because the theme is shared by all tests in the process.
    Theme::instance().setIncreasedContrast(false);
    QColor accent = themeColour(ThemeColour::accent);
    // The sum of the differences in red, green and blue. A bar drawn more strongly comes closer to
    // the accent colour and gets a smaller sum; 0 would make it look the same as a selected bar.
    auto distance = [&](QColor colour) {
        return std::abs(colour.red() - accent.red()) + std::abs(colour.green() - accent.green())
            + std::abs(colour.blue() - accent.blue());
    };
    EXPECT_GT(distance(standard), distance(increased)) << "increased contrast draws unselected bars stronger";
    EXPECT_GT(distance(increased), 0);
}

TEST(TimelineScreenshots, LightDarkEmptyAndAFullDayScale)
{
    QDir().mkpath(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
    CustomBatteryTimeline timeline;
    timeline.resize(728, 250);
    timeline.show();
    std::vector<BatteryTimelineColumn> days;
    Date today = Date::fromUnixSeconds(midnight);
    // Index 0 covers the day that began 30 days before the fixed date, and index 29 ends on that
    // date. Indexes 2, 9, 16 and 23 stay blank, and the other levels lie between 0.2 and 0.95.
    for (int index = 0; index < 30; ++index) {
        std::optional<double> level;
        if (index % 7 != 2)
            level = 0.2 + 0.75 * std::abs(std::sin(index * 0.7));
        days.push_back({today - (30 - index) * 86'400.0, today - (29 - index) * 86'400.0, level});
    }
    timeline.setScale(CustomTimelineScale::day);
    timeline.setColumns(days);
    // Seven days, including the blank one at index 23, so the picture shows a selection running
    // across a gap.
    timeline.setSelection(DateRange {days[18].start, days[24].end});
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        QCoreApplication::processEvents(); // the new palette reaches the widgets as events
        EXPECT_TRUE(
            timeline.grab().save(QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots/timeline-day-%1.png")
                                     .arg(dark ? "dark" : "light")));
    }
    // Back to light before the empty picture, and for the tests that follow in this process.
    Theme::instance().setDark(false);
    timeline.setColumns({});
    timeline.setScale(CustomTimelineScale::minute);
    timeline.setSelection(std::nullopt);
    EXPECT_TRUE(timeline.grab().save(JOULEMARKS_TEST_BINARY_DIR "/screenshots/timeline-empty.png"));
}

} // namespace
} // namespace jm
