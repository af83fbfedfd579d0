// The custom window: clamping the chosen interval, applying it, and the battery timeline of the
// sheet on a real history.

#include "model/dashboard/ModelFixture.h"

#include <cmath>
#include <limits>

namespace jm::testing {
namespace {

// Thirty days of 86,400 seconds each, the furthest back a custom start may lie.
constexpr double thirtyDays = 2'592'000;

TEST(CustomRange, IsClampedToTheLastThirtyDaysAndAtLeastAMinute)
{
    Date now = Date::fromUnixSeconds(fixtureNow);
    double nan = std::numeric_limits<double>::quiet_NaN();
    double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Date start, end, now;
        std::optional<DateRange> expected;
    };
    // An empty interval ending at now - 500 gets a start 60 seconds earlier, now - 560. With the
    // end on the thirty-day limit the start cannot go back, so the end moves to the limit + 60. A
    // reversed interval keeps its end, now - 900, and starts at now - 960. A time that is not
    // finite gives no range.
    const Case cases[] = {
        {"an end in the future becomes now", now - 600, now + 100, now, DateRange {now - 600, now}},
        {"a start 31 days back becomes the limit", now - 31 * dayLength, now - 100, now,
            DateRange {now - thirtyDays, now - 100}},
        {"an empty interval keeps its end", now - 500, now - 500, now, DateRange {now - 560, now - 500}},
        {"an end at the limit moves forward", now - thirtyDays, now - thirtyDays, now,
            DateRange {now - thirtyDays, now - thirtyDays + 60}},
        {"a start after the end keeps the end", now - 100, now - 900, now, DateRange {now - 960, now - 900}},
        {"a start that is not a number", Date::fromUnixSeconds(nan), now, now, std::nullopt},
        {"an infinite end", now - 10, Date::fromUnixSeconds(infinity), now, std::nullopt},
        {"an infinite now", now - 10, now, Date::fromUnixSeconds(-infinity), std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(JoulemarksModel::validatedCustomRange(test.start, test.end, test.now), test.expected)
            << test.what;
}

class CustomWindowTest : public ModelTest {
protected:
    std::stop_source sheet; // the sheet's task, which a load is cancelled with

    // Starts a timeline load as the sheet does: at once, in the caller's turn.
    QCoro::Task<> loadTimeline(CustomTimelineScale scale)
    {
        // All loads of a test share this token. A stop request cannot be undone, so cancelling has
        // to be the last thing a test does with loads.
        return model->loadCustomTimeline(scale, sheet.get_token());
    }
};

TEST_F(CustomWindowTest, ApplyingAnIntervalShowsItsDashboardOnceAndRefusesInvalidDates)
{
    // A refused interval leaves the window as it was and sets the banner; the valid one below
    // clears it.
    model->applyCustomRange(Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN()), Date::now());
    EXPECT_EQ(shown().bannerMessage, "Choose valid start and end times for the custom window.");
    EXPECT_EQ(shown().window, AnalysisWindow::fifteenMinutes);

    Date now = Date::now();
    // The fixture saved four backup captures, about 7,200 to 7,020 seconds ago, and these bounds
    // hold them with room on both sides; the other applications' captures lie outside, so one
    // application is expected.
    Date start = now - 7500, end = now - 6600; // around the backup's activity two hours ago
    model->applyCustomRange(start, end);
    EXPECT_FALSE(shown().bannerMessage);
    EXPECT_EQ(shown().window, AnalysisWindow::custom);
    EXPECT_EQ(shown().customRange, (DateRange {start, end}));
    EXPECT_TRUE(shown().dashboardLoading);
    ASSERT_TRUE(settle());
    ASSERT_EQ(shown().dashboard.apps.size(), 1u);
    EXPECT_EQ(shown().dashboard.apps[0].key, backupKey);
    EXPECT_EQ(shown().dashboard.rangeStart, start);
    EXPECT_EQ(shown().dashboard.rangeEnd, end);

    model->selectApp(backupKey);
    ASSERT_TRUE(settle());
    // One process instance in each of the four captures gives four rows.
    ASSERT_EQ(shown().selectedProcesses.size(), 4u);
    model->applyCustomRange(start, end); // the interval already shown: nothing is cleared or read
    EXPECT_EQ(shown().selectedProcesses.size(), 4u);
    EXPECT_FALSE(shown().selectedDetailsLoading);

    // The earlier start, now - 8100, takes in no further capture, so four rows come back after the
    // read.
    model->applyCustomRange(start - 600, end); // another interval: its rows go at once
    EXPECT_TRUE(shown().selectedProcesses.empty());
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedProcesses.size(), 4u);
}

TEST_F(CustomWindowTest, TheTimelineShowsOnlyTheNewestLoadOfTheScaleAskedFor)
{
    auto first = loadTimeline(CustomTimelineScale::hour);
    EXPECT_TRUE(shown().customTimelineLoading);
    ASSERT_TRUE(spinUntil([&] { return first.isReady(); }));
    // Read on a separate connection, so the expected columns do not pass through the model.
    auto expected = readHistory([](TelemetryStore& history) {
        return history.batteryTimeline(CustomTimelineScale::hour, Date::now());
    });
    EXPECT_EQ(shown().customTimeline, expected);
    EXPECT_EQ(shown().customTimelineScale, CustomTimelineScale::hour);
    EXPECT_FALSE(shown().customTimelineMessage);

    StoreGate gate(store);
    gate.hold();
    auto again = loadTimeline(CustomTimelineScale::hour);
    spinFor(0.05);
    EXPECT_EQ(shown().customTimeline, expected) << "the same scale keeps its columns while it loads";
    gate.releaseAndWaitForQueuedWork(); // the hour columns wait on the main thread
    // Held again so that the day read cannot finish: the next spin delivers only the superseded
    // hour columns, which must neither be shown nor end the loading state.
    gate.hold();
    auto other = loadTimeline(CustomTimelineScale::day);
    spinFor(0.1);
    EXPECT_EQ(shown().customTimelineScale, CustomTimelineScale::day);
    EXPECT_TRUE(shown().customTimeline.empty()) << "columns of another scale were shown";
    EXPECT_TRUE(shown().customTimelineLoading) << "the superseded load ended the loading state";
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(settle());
    auto days = readHistory([](TelemetryStore& history) {
        return history.batteryTimeline(CustomTimelineScale::day, Date::now());
    });
    EXPECT_EQ(shown().customTimeline, days);

    // A load cancelled with the sheet's task after its read finished publishes nothing.
    gate.hold();
    auto cancelled = loadTimeline(CustomTimelineScale::minute);
    spinFor(0.05);
    gate.releaseAndWaitForQueuedWork();
    // Requested before the event loop runs again, so the finished read is still undelivered when
    // the stop arrives. The task completes all the same, and the timeline stays empty because the
    // change of scale had already cleared the day columns.
    sheet.request_stop();
    ASSERT_TRUE(spinUntil([&] { return cancelled.isReady(); }));
    EXPECT_TRUE(shown().customTimeline.empty());
    EXPECT_FALSE(shown().customTimelineMessage);
    EXPECT_FALSE(shown().customTimelineLoading);
}

} // namespace
} // namespace jm::testing
