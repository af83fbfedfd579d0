/*
 * Feeds hand-built inputs to one SystemOverview widget and checks the texts, visibility,
 * inspection state and accessible names that result, saving screenshots along the way. Two
 * builders supply the data: a full day on battery, and the same day stripped of its battery
 * figures. A test passes an input to setInput() before it calls showAt(), because the height given
 * to the window depends on the content. Later setInput() calls act on the widget already on
 * screen, which is how loads and refreshes are exercised. The colour theme belongs to the whole
 * process, so each test puts it back to light.
 */
#include "ui/main/SystemOverview.h"

#include "ui/common/ContentUnavailableView.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/MetricCard.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/text/LocaleScope.h"
#include "ui/main/AllocationSummary.h"
#include "ui/main/BatteryChart.h"
#include "ui/main/RawPowerPanel.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QTest>
#include <gtest/gtest.h>

namespace jm {
namespace {

// Today at noon, so that the screenshots' day of history stays on one local day's end.
Date todayNoon()
{
    // Built without a time zone, the QDateTime is in local time, so the seconds depend on the
    // machine: in UTC+2 this noon is 10:00 UTC.
    QDateTime noon(QDate::currentDate(), QTime(12, 0));
    return Date::fromUnixSeconds(double(noon.toSecsSinceEpoch()));
}

// The key is what the inspectApp callback reports and the name is what the widget displays; the
// tests give them different values, so mixing them up would fail.
AppSummary app(std::string key, std::string name, double share, double impact)
{
    AppSummary summary;
    summary.key = std::move(key);
    summary.name = std::move(name);
    summary.modelVersion = 6;
    summary.attributedShare = share;
    summary.impactScore = impact;
    summary.confidenceScore = 0.82;
    summary.dominantDriver = ImpactDriver::cpu;
    return summary;
}

// A day of history ending at `end`, on battery, with a two-hour recording gap in the afternoon
// before; the latest reading is recent and the forecast is known.
OverviewInput dayWithAGap(Date end)
{
    OverviewInput input;
    input.window = AnalysisWindow::twentyFourHours;
    input.collectionState = CollectionState::collecting();
    auto& snapshot = input.dashboard;
    snapshot.rangeStart = end - 86400;
    snapshot.rangeEnd = end;
    snapshot.latestSampleAt = end - 60;
    snapshot.sampleCount = 240;
    snapshot.completeness = 0.87;
    snapshot.enhancedSampleCount = 3;
    snapshot.gaps = 1;
    snapshot.attributedShare = 0.64;
    snapshot.unallocatedShare = 0.36;
    snapshot.battery.percent = 0.62;
    snapshot.battery.powerSource = std::string(batteryPowerSource);
    snapshot.battery.currentMilliamps = -812;
    snapshot.battery.voltageMillivolts = 11400;
    snapshot.battery.lowPowerMode = true;
    // Times are in minutes: 200 appears as "~3h 20m", 150 and 260 as the range from 2 hours 30 to
    // 4 hours 20, and 95 as 1 hour 35 of observed use.
    snapshot.forecast
        = {200, 150, 260, 0.118, 0.14, 95, 0.81, 60, "Recent discharge has been steady on battery."};
    // The first application is the one the Inspect button names. The second name looks like
    // markup, which a label reading rich text would not show literally.
    snapshot.apps
        = {app("browser", "日本語のアプリケーション名前", 0.31, 4.2), app("editor", "<img src=x>", 0.2, 2.1)};
    double percent = 0.98;
    // Walks back from a minute before the end in ten-minute steps: offsets 86340, 85740 and so on
    // down to 540, 144 in all. The twelve from 71940 to 65340 fall in the gap and are skipped,
    // which leaves 132 readings.
    for (double offset = 86400 - 60; offset >= 0; offset -= 600) {
        bool beforeGap = offset < 86400 - 6 * 3600;
        // The gap is half open: offset 64800, six hours before the end, is inside it, and 72000,
        // four hours before the end, is not.
        bool inGap = offset >= 86400 - 6 * 3600 && offset < 86400 - 4 * 3600;
        if (inGap)
            continue;
        // Inserting at the front turns the backward walk into a list with the oldest reading
        // first. The last field changes from 1 to 2 across the gap.
        snapshot.batteryHistory.insert(snapshot.batteryHistory.begin(),
            BatteryPoint {snapshot.rangeStart + offset, 0, std::nullopt, beforeGap ? 1 : 2});
    }
    // The level falls with time, so it needs a second pass in time order. It starts at 0.98 and
    // the 132nd reading gets 0.98 - 131 × 0.0028 = 0.6132, close to the current level of 0.62; the
    // floor of 0.05 is not reached.
    for (auto& point : snapshot.batteryHistory) {
        point.percent = percent;
        percent = std::max(0.05, percent - 0.0028);
    }
    snapshot.batteryDrop.observedSeconds = 20 * 3600;
    snapshot.batteryDrop.completedDrop = 0.363;
    snapshot.batteryDrop.sampleCount = 240;
    snapshot.batteryDrop.batterySampleCount = 240;
    snapshot.latestEnhancedAt = end - 200;
    snapshot.thermalPressure = "Nominal";
    snapshot.rawPower = {{"cpu_power", "CPU Power", 1234.6, true}, {"gpu_power", "GPU Power", 310, true},
        {"ane_power", "ANE Power", 0, true}, {"combined_power", "Combined Power", 1544.6, true}};
    return input;
}

// Range, sample count and applications stay as in the full day, so the overview still has readings
// and shows its sections, not the placeholder.
OverviewInput noBattery(Date end)
{
    auto input = dayWithAGap(end);
    auto& snapshot = input.dashboard;
    snapshot.battery = {};
    snapshot.battery.powerSource = "Unavailable";
    snapshot.batteryHistory.clear();
    snapshot.batteryDrop = {};
    // The reset above cleared this count too. Putting it back describes a window that has samples
    // but no battery readings among them.
    snapshot.batteryDrop.sampleCount = 240;
    snapshot.forecast = {};
    snapshot.forecast.explanation = std::string(forecastNeedsMoreSamples);
    snapshot.rawPower.clear();
    snapshot.latestEnhancedAt.reset();
    return input;
}

class OverviewWidgetTest : public ::testing::Test {
protected:
    // Declared before the overview, so the locale is in force when the widget is built and until
    // it is destroyed. Expected texts such as "1,235 mW" depend on its digit grouping.
    testing::LocaleScope locale {"en_US"};
    SystemOverview overview;

    void TearDown() override { Theme::instance().setDark(false); }

    // Sizes the window twice, since the height the layout really needs is measured once the widget
    // has been shown and its pending events handled. A failed assertion here leaves only this
    // helper, not the test that called it.
    void showAt(int width)
    {
        // heightForWidth() is -1 for a widget whose height does not depend on its width; the lower
        // bound of 200 covers that case.
        overview.resize(width, std::max(200, overview.heightForWidth(width)));
        overview.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overview));
        QApplication::processEvents();
        int height = overview.layout()->totalHeightForWidth(width);
        overview.resize(width, std::max(height, overview.layout()->totalMinimumSize().height()));
        QApplication::processEvents();
    }

    // No text is squeezed below what it needs: single-line texts are whole, or end in "…" where
    // they are meant to.
    void expectNothingSqueezed()
    {
        // Searches the whole widget tree. Labels that are hidden, themselves or through a parent,
        // are passed over, so the check means something only after showAt().
        for (auto* label : overview.findChildren<TextLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            EXPECT_GE(label->width(), label->minimumSizeHint().width())
                << "squeezed: " << label->text().toStdString();
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "cut off: " << label->text().toStdString();
            }
        }
    }

    void screenshot(const QString& name)
    {
        // Saving an image does not create missing directories, and mkpath() also succeeds when the
        // directory is already there.
        QDir().mkpath(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
        ASSERT_TRUE(
            overview.grab().save(JOULEMARKS_TEST_BINARY_DIR "/screenshots/overview-" + name + ".png"));
    }
};

TEST_F(OverviewWidgetTest, APlaceholderStandsInForAWindowWithoutReadingsUnlessALoadRuns)
{
    // A default input carries no readings, so the collection state alone decides which placeholder
    // text appears.
    OverviewInput input;
    input.collectionState = CollectionState::starting();
    overview.setInput(input);
    showAt(700);
    EXPECT_TRUE(overview.placeholderPanel()->isVisible());
    EXPECT_FALSE(overview.sections()->isVisible());
    EXPECT_EQ(overview.placeholder()->title(), "Your history starts here");
    EXPECT_EQ(overview.readingTime()->text(), "No reading in this range");
    screenshot("empty-starting");

    input.collectionState = CollectionState::collecting();
    overview.setInput(input);
    EXPECT_EQ(overview.placeholder()->title(), "No readings in this window");

    // A running load takes precedence over the placeholder: the sections appear with dashes for
    // values, and the card speaks "Unavailable" because a dash says nothing when read aloud.
    input.dashboardLoading = true;
    overview.setInput(input);
    EXPECT_FALSE(overview.placeholderPanel()->isVisible());
    EXPECT_TRUE(overview.sections()->isVisible());
    EXPECT_EQ(overview.batteryCard()->content().value, "—");
    EXPECT_EQ(overview.batteryCard()->spokenValue(), "Unavailable");
    EXPECT_FALSE(overview.allocation()->isEnabled()) << "the allocation waits for the load";
    EXPECT_FALSE(overview.rawPower()->isVisible());
    EXPECT_FALSE(overview.forecastCard()->isVisible());
}

TEST_F(OverviewWidgetTest, TheSectionsShowTheirFiguresAndTheTopApplicationOpensItsDiagnosis)
{
    // Collects one key for each activation, so the test can count activations as well as check
    // which application was meant.
    std::vector<std::string> inspected;
    overview.inspectApp = [&](const std::string& key) { inspected.push_back(key); };
    overview.setInput(dayWithAGap(todayNoon()));
    showAt(860);

    EXPECT_EQ(overview.batteryCard()->content().value, "62%");
    EXPECT_EQ(overview.timeRemainingCard()->content().value, "~3h 20m");
    EXPECT_TRUE(overview.forecastCard()->isVisible());
    EXPECT_EQ(overview.forecastTrendText()->text(), "Recent drain is faster");
    EXPECT_EQ(overview.batteryDrop()->text(), "Drop: 36.3 percentage points");
    EXPECT_TRUE(overview.lowPowerMode()->isVisible());
    EXPECT_EQ(overview.processEvidence()->text(), "Process evidence: 87% readable");
    EXPECT_TRUE(overview.rawPower()->isVisible());
    EXPECT_EQ(overview.rawPower()->cellTexts().front(), "Thermal pressure: Nominal");
    EXPECT_TRUE(overview.rawPower()->cellTexts().contains("CPU Power: 1,235 mW"));

    auto* button = overview.allocation()->inspectButton();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QString::fromUtf8("Inspect 日本語のアプリケーション名前"));
    EXPECT_EQ(button->accessibleName(),
        QString::fromUtf8("Inspect the highest estimated app: 日本語のアプリケーション名前"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Space goes to the same button as the click did, which proves the keyboard route separately;
    // hence "browser" is expected twice.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(inspected, (std::vector<std::string> {"browser", "browser"}));
    screenshot("day-with-gap-860");
}

TEST_F(OverviewWidgetTest, AQuietRefreshKeepsTheInspectionFocusAndAnOpenExplanation)
{
    auto input = dayWithAGap(todayNoon());
    overview.setInput(input);
    showAt(700);
    // This pointer is used again after the refreshes below, so it relies on setInput() updating
    // the chart in place.
    auto* chart = overview.chart();
    chart->plot()->setFocus();
    // An arrow key starts the inspection without a mouse. The date it picks is later compared with
    // a reading's timestamp, so it must land on a recorded reading.
    QTest::keyClick(chart->plot(), Qt::Key_Left);
    ASSERT_TRUE(chart->inspectedDate().has_value());
    Date inspected = *chart->inspectedDate();
    overview.batteryDropHelp()->present();

    // The next refresh: one more reading at the end, the range moved on by a minute.
    auto next = input;
    next.dashboard.rangeStart = next.dashboard.rangeStart + 60;
    next.dashboard.rangeEnd = next.dashboard.rangeEnd + 60;
    // The old last reading is at the old end minus 60 seconds and this one at the old end plus 30,
    // so the history stays in time order.
    next.dashboard.batteryHistory.push_back({next.dashboard.rangeEnd - 30, 0.6, std::nullopt, 2});
    QWidget* placeholder = overview.placeholderPanel();
    overview.setInput(next);

    EXPECT_EQ(chart->inspectedDate(), inspected);
    ASSERT_TRUE(chart->inspectedPoint().has_value());
    EXPECT_EQ(chart->inspectedPoint()->timestamp, inspected);
    EXPECT_TRUE(overview.batteryDropHelp()->isPresented());
    EXPECT_EQ(overview.placeholderPanel(), placeholder) << "the same widgets, with new texts";

    // Loading the next window dims the allocation but keeps the chart's inspection.
    next.dashboardLoading = true;
    overview.setInput(next);
    EXPECT_EQ(chart->inspectedDate(), inspected);
    overview.batteryDropHelp()->dismiss();
}

TEST_F(OverviewWidgetTest, WithoutABatteryTheCardsSayWhatIsMissing)
{
    overview.setInput(noBattery(todayNoon()));
    showAt(700);
    EXPECT_EQ(overview.batteryCard()->content().status, "No power-source reading");
    EXPECT_EQ(overview.timeRemainingCard()->content().value, "—");
    EXPECT_EQ(overview.timeRemainingCard()->content().status, "No power-source reading");
    EXPECT_EQ(overview.powerCard()->content().title, "Power reading");
    EXPECT_FALSE(overview.forecastCard()->isVisible());
    EXPECT_FALSE(overview.rawPower()->isVisible());
    EXPECT_TRUE(overview.chart()->emptyText()->isVisible());
    // Samples exist but none has a battery level, so the text asks for more on-battery readings
    // instead of giving a drop of zero.
    EXPECT_EQ(overview.batteryDrop()->text(), "More on-battery readings needed");
    screenshot("no-battery-700");
}

TEST_F(OverviewWidgetTest, TheForecastCardIsOneAccessibleElement)
{
    overview.setInput(dayWithAGap(todayNoon()));
    showAt(700);
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(overview.forecastCard());
    ASSERT_NE(card, nullptr);
    // With no children, a screen reader meets the card once, and its name has to carry the
    // heading, the observed time and the range together.
    EXPECT_EQ(card->childCount(), 0);
    EXPECT_EQ(card->text(QAccessible::Name),
        "Recent drain is faster, From 1 hour, 35 minutes of observed battery use, Estimated range 2 hours, "
        "30 "
        "minutes to 4 hours, 20 minutes, if the recent workload continues.");
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(overview.allocation()->bar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), "Estimated impact attributed to applications");
    EXPECT_EQ(bar->text(QAccessible::Value), "64%");
}

TEST_F(OverviewWidgetTest, ThePowerGridAdaptsItsColumnsToTheWidth)
{
    overview.setInput(dayWithAGap(todayNoon()));
    showAt(860);
    int wide = overview.rawPower()->columnCount();
    // This is the largest n for which n columns of 130 and n - 1 gaps of 12 fit in the width less
    // 24. For a panel 800 wide it gives 788 / 142 = 5: five columns take 698 of the 776 available,
    // six would take 840.
    EXPECT_EQ(wide, (overview.rawPower()->width() - 24 + 12) / (130 + 12));
    showAt(420);
    int narrow = overview.rawPower()->columnCount();
    EXPECT_GT(wide, narrow);
    EXPECT_GE(narrow, 1);
}

TEST_F(OverviewWidgetTest, Screenshots)
{
    Date noon = todayNoon();
    // Each appearance yields five images: the full day at two widths, no battery, a long name and
    // an empty window.
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        QString appearance = dark ? "dark" : "light";
        for (int width : {700, 860}) {
            overview.setInput(dayWithAGap(noon));
            showAt(width);
            // Three hours before the end lies after the gap, which closed four hours before it, so
            // the inspected spot has readings around it.
            overview.chart()->setInspectedDate(noon - 3 * 3600);
            expectNothingSqueezed();
            screenshot(QString("%1-%2").arg(appearance).arg(width));
        }
        overview.setInput(noBattery(noon));
        showAt(700);
        expectNothingSqueezed();
        screenshot(appearance + "-no-battery");
        auto longName = dayWithAGap(noon);
        // Sixty wide letters without a space give the text no place to wrap, at the narrowest
        // width used in this test.
        std::string name;
        for (int index = 0; index < 60; ++index)
            name += "\u039e";
        longName.dashboard.apps.front().name = name;
        overview.setInput(longName);
        showAt(560);
        expectNothingSqueezed();
        screenshot(appearance + "-long-name-560");
        OverviewInput empty;
        empty.collectionState = CollectionState::collecting();
        overview.setInput(empty);
        showAt(700);
        screenshot(appearance + "-empty");
    }
}

} // namespace
} // namespace jm
