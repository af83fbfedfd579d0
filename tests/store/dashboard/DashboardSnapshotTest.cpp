/*
 * Checks the complete dashboard snapshot as the store returns it, where the range, the summary and
 * the application list come together. The tests cover how shares are derived from application
 * rows, that bad dates are refused up front, and that a long query can be cancelled from another
 * thread. The last one builds a month of history and measures times relative to an uncancelled run
 * on the same machine, so it has no fixed time limit.
 */
#include "store/TelemetryStore.h"

#include "base/Cancellation.h"
#include "store/dashboard/HistoryRows.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace jm::testing {
namespace {

class DashboardSnapshotTest : public HistoryTest { };

TEST_F(DashboardSnapshotTest, SharesComeFromTheApplicationRowsAndStopAtOne)
{
    // The stored system share says 0.3; the application rows say more than everything.
    auto id = insertSample(database(),
        {.timestamp = baseTime - 10, .duration = 60, .batteryPercent = 0.75, .attributedShare = 0.3});
    AppRow editor;
    editor.share = 0.7;
    editor.impact = 3;
    AppRow viewer = editor;
    viewer.key = "org.example.viewer";
    viewer.bundleID = "org.example.viewer";
    viewer.bundlePath = "/Applications/Viewer.app";
    viewer.share = 0.6;
    insertApp(database(), id, editor);
    insertApp(database(), id, viewer);

    auto snapshot = store().dashboardSnapshot(AnalysisWindow::fiveMinutes, std::nullopt, at(baseTime));

    // The rows add up to 0.7 + 0.6 = 1.3, which is held at 1 and leaves 0 unallocated. Using the
    // sample's own 0.3 would have given 0.3 and 0.7.
    EXPECT_EQ(snapshot.attributedShare, 1);
    EXPECT_EQ(snapshot.unallocatedShare, 0);
    ASSERT_EQ(snapshot.apps.size(), 2u);
    EXPECT_EQ(snapshot.generatedAt, at(baseTime));
    EXPECT_EQ(snapshot.rangeStart, at(baseTime - 300));
    EXPECT_EQ(snapshot.rangeEnd, at(baseTime));
    EXPECT_EQ(snapshot.latestSampleAt, at(baseTime - 10));
    EXPECT_EQ(snapshot.sampleCount, 1);
    EXPECT_EQ(snapshot.battery.percent, 0.75);
    EXPECT_DOUBLE_EQ(snapshot.observedSeconds, 60);
}

TEST_F(DashboardSnapshotTest, InvalidDatesFailBeforeAnyStatementRuns)
{
    // Without its tables every statement would fail with another phrase.
    database().execute("DROP TABLE app_samples; DROP TABLE process_samples; DROP TABLE system_samples;");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        AnalysisWindow window;
        std::optional<DateRange> custom;
        double now;
    };
    // The last case passes a custom range that the one-hour window has no use for; its dates are
    // checked all the same.
    const Case cases[] = {
        {"now not finite", AnalysisWindow::oneHour, std::nullopt, nan},
        {"now past the year 4001", AnalysisWindow::oneHour, std::nullopt, 64092211201.0},
        {"inverted custom range", AnalysisWindow::custom, DateRange {at(baseTime), at(baseTime - 60)},
            baseTime},
        {"custom range given with a fixed window", AnalysisWindow::oneHour, DateRange {at(nan), at(baseTime)},
            baseTime},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        try {
            store().dashboardSnapshot(test.window, test.custom, at(test.now));
            ADD_FAILURE() << "no error";
        } catch (const TelemetryStoreError& error) {
            EXPECT_EQ(error.action(), "read a valid history range");
        }
    }
    // A refused call must not leave a transaction open on the connection the fixture goes on
    // using.
    EXPECT_FALSE(database().isInTransaction());
}

// A month of samples a minute apart, with ten applications in each, written by SQL alone.
void fillMonth(Database& database, double end)
{
    // 30 days × 24 hours × 60 minutes.
    constexpr int samples = 43200;
    // The recursive table counts i from 0 to 43199, and the last sample ends exactly at the given
    // end time. IDs are assigned as i + 1, so system_samples must be empty beforehand or they
    // would collide.
    auto insertSamples
        = database.query("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 - 1) "
                         "INSERT INTO system_samples (id, timestamp, uptime, duration, battery_percent, "
                         "power_source, is_charging, "
                         "low_power_mode, readable_processes, total_processes, attributed_share, "
                         "unallocated_share, monotonic_clock) "
                         "SELECT i + 1, ?1 - (?2 - 1 - i) * 60.0, 1000 + i * 60.0, 60, 0.9 - i * 0.00001, "
                         "'Battery Power', 0, 0, 10, "
                         "10, 0.5, 0.5, 1 FROM n;",
            "write test rows", end, samples);
    insertSamples.run();
    // Joins every stored sample with ten numbers, giving 432,000 rows, so the samples have to be
    // written first. Ten shares of 0.05 match the 0.5 stored in each sample.
    database.execute("WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 9) "
                     "INSERT INTO app_samples (sample_id, timestamp, app_key, name, bundle_id, bundle_path, "
                     "model_version, "
                     "attributed_share, impact_score, confidence, dominant_driver, energy_nj, cpu_seconds, "
                     "wakeups, read_bytes, "
                     "write_bytes, active_seconds, process_count, prevents_sleep) "
                     "SELECT s.id, s.timestamp, 'org.example.app' || j, 'App ' || j, 'org.example.app' || j, "
                     "'/Applications/App ' || j || '.app', 7, 0.05, 1, 0.8, 'CPU activity', 0, 0.5, 10, 100, "
                     "100, 10, 1, 0 "
                     "FROM system_samples s, k;",
        "write test rows");
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(DashboardSnapshotTest, CancellingAMonthQueryEndsItPromptlyAndLeavesTheConnectionUsable)
{
    fillMonth(database(), baseTime);
    auto monthQuery
        = [&] { return store().dashboardSnapshot(AnalysisWindow::lastMonth, std::nullopt, at(baseTime)); };
    // Once to bring the file into the page cache, once to time it.
    ASSERT_EQ(monthQuery().apps.size(), 10u);
    auto start = std::chrono::steady_clock::now();
    monthQuery();
    double uncancelled = secondsSince(start);

    std::stop_source stop;
    std::atomic<bool> started = false;
    bool cancelled = false;
    double cancelledAfter = 0;
    std::thread task([&] {
        // The stop token is installed on the thread that runs the query, because the scope belongs
        // to the current task; the query call itself takes no token.
        CurrentTask::Scope scope(stop.get_token());
        auto begin = std::chrono::steady_clock::now();
        started = true;
        try {
            monthQuery();
        } catch (const CancellationError&) {
            cancelled = true;
        }
        cancelledAfter = secondsSince(begin);
    });
    // Waiting for the flag starts the delay when the query is about to run, so a slow thread start
    // does not use it up.
    while (!started)
        std::this_thread::yield();
    // A tenth of the uncancelled time lets the query get well under way. It then has until half of
    // that time to stop, which a query running to its end would miss.
    std::this_thread::sleep_for(std::chrono::duration<double>(uncancelled / 10));
    stop.request_stop();
    // The join comes before the results are read: cancelled and cancelledAfter are plain
    // variables, and joining is what makes the thread's writes visible here. It also hands the
    // connection back for the next query.
    task.join();

    EXPECT_TRUE(cancelled);
    EXPECT_LT(cancelledAfter, uncancelled / 2) << "uncancelled: " << uncancelled << " s";
    EXPECT_FALSE(database().isInTransaction());
    auto next = store().dashboardSnapshot(AnalysisWindow::fifteenMinutes, std::nullopt, at(baseTime));
    // The sample dated exactly 900 seconds back ends on the lower bound and has no time inside,
    // which leaves 15 rather than 16.
    EXPECT_EQ(next.sampleCount, 15);
    EXPECT_EQ(next.apps.size(), 10u);
}

} // namespace
} // namespace jm::testing
