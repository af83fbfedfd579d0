/*
 * Checks the queries behind the dashboard one at a time: turning a chosen window into a date
 * range, summing up samples, reading battery state, counting gaps, finding the newest enhanced
 * capture and loading the last saved reading. Each test stores samples and events at fixed offsets
 * from one base time and passes the current time in explicitly, so results do not depend on the
 * wall clock. A sample's timestamp marks the end of its interval, and the expected figures rest on
 * that.
 */
#include "store/DashboardQuery.h"

#include "store/EnhancedPayload.h"
#include "store/TelemetryStoreError.h"
#include "store/dashboard/HistoryRows.h"

#include <gtest/gtest.h>

namespace jm::testing {
namespace {

class DashboardQueryTest : public HistoryTest {
protected:
    DateRange range(AnalysisWindow window, std::optional<DateRange> custom, double now)
    {
        return analysisRange(database(), window, custom, at(now));
    }

    void expectRange(const DateRange& got, double start, double end)
    {
        EXPECT_DOUBLE_EQ(got.lowerBound.secondsSince1970(), start);
        EXPECT_DOUBLE_EQ(got.upperBound.secondsSince1970(), end);
    }
};

TEST_F(DashboardQueryTest, FixedWindowsEndAtNowWithTheirOwnLength)
{
    const double now = baseTime;
    for (auto window : fixedAnalysisWindows()) {
        SCOPED_TRACE(std::string(rawValue(window)));
        expectRange(range(window, std::nullopt, now), now - *duration(window), now);
    }
    // The custom window without a range has no length of its own and falls back to the last 1800
    // seconds.
    expectRange(range(AnalysisWindow::custom, std::nullopt, now), now - 1800, now);
}

TEST_F(DashboardQueryTest, CustomRangeStaysWithinTheLastThirtyDays)
{
    const double now = baseTime;
    const double earliest = now - 2592000;
    struct Case {
        const char* name;
        double lower;
        double upper;
        double start;
        double end;
    };
    // Limits are applied to both ends, and the result is at least 60 seconds long. A range wholly
    // before the earliest moment collapses onto it and is widened forwards to earliest + 60. Ten
    // seconds ending at now − 600 keep their end and grow backwards to now − 660. An end after now
    // is cut to now.
    const Case cases[] = {
        {"an hour in the past", now - 7200, now - 3600, now - 7200, now - 3600},
        {"older than thirty days", earliest - 900, earliest - 300, earliest, earliest + 60},
        {"ten seconds widened back from its end", now - 610, now - 600, now - 660, now - 600},
        {"reaching past now", now - 300, now + 300, now - 300, now},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Whatever the window, a given custom range is used only by the custom window.
        expectRange(range(AnalysisWindow::custom, DateRange {at(test.lower), at(test.upper)}, now),
            test.start, test.end);
    }
    expectRange(range(AnalysisWindow::oneHour, DateRange {at(now - 10), at(now)}, now), now - 3600, now);
}

TEST_F(DashboardQueryTest, SessionStartsAtTheLastRecordedBoundary)
{
    const double now = baseTime;
    // Empty history: a zero-length range at now.
    expectRange(range(AnalysisWindow::session, std::nullopt, now), now, now);

    insertSample(database(), {.timestamp = now - 5000, .duration = 120});
    insertSample(database(), {.timestamp = now - 100, .duration = 60});
    // Without any boundary event the session begins where the oldest sample's interval begins: now
    // − 5000 − 120 = now − 5120.
    expectRange(range(AnalysisWindow::session, std::nullopt, now), now - 5120, now);

    // The most recently recorded boundary counts, not the latest time; a launch after it and a
    // boundary after now do not.
    insertEvent(database(), "unplugged", now - 2000);
    // Stored after the unplugged event but dated 1000 seconds earlier, so the expected start of
    // now − 3000 shows that recording order decides.
    insertEvent(database(), "wake", now - 3000);
    insertEvent(database(), "launch", now - 1000);
    insertEvent(database(), "sleep", now + 10);
    expectRange(range(AnalysisWindow::session, std::nullopt, now), now - 3000, now);
}

TEST_F(DashboardQueryTest, SummaryWeightsIntervalsByTheirSecondsInTheRange)
{
    // Range (base − 60, base]: one interval half inside, one wholly, one overlapping it again.
    insertSample(database(),
        {.timestamp = baseTime - 30,
            .duration = 60,
            .readableProcesses = 5,
            .totalProcesses = 10,
            .attributedShare = 0.2});
    insertSample(database(),
        {.timestamp = baseTime,
            .duration = 60,
            .batteryPercent = 0.8,
            .readableProcesses = 10,
            .totalProcesses = 10,
            .attributedShare = 0.5});
    // Covers 50 seconds that the previous sample covers too. It weighs in fully for the averages,
    // which is why they divide by 30 + 60 + 50 = 140.
    insertSample(database(), {.timestamp = baseTime - 1, .duration = 50, .attributedShare = 0.5});
    // Newer than the range: neither selected nor the battery state shown.
    insertSample(database(), {.timestamp = baseTime + 30, .duration = 20, .batteryPercent = 0.1});

    auto summary = systemSummary(database(), at(baseTime - 60), at(baseTime));

    EXPECT_EQ(summary.sampleCount, 3);
    EXPECT_DOUBLE_EQ(summary.attributedShare, (0.2 * 30 + 0.5 * 60 + 0.5 * 50) / 140);
    EXPECT_DOUBLE_EQ(summary.unallocatedShare, 1 - summary.attributedShare);
    // Completeness is readable over total processes, weighted like the shares: 5 of 10 counts as
    // 0.5 for the 30 seconds that the first interval has inside the range.
    EXPECT_DOUBLE_EQ(summary.completeness, (0.5 * 30 + 1 * 60 + 1 * 50) / 140);
    // Overlapping seconds are counted once here, so the result is the 60 seconds of the range and
    // not the 140 used as weights.
    EXPECT_DOUBLE_EQ(summary.observedSeconds, 60);
    ASSERT_TRUE(summary.latestSampleAt);
    EXPECT_DOUBLE_EQ(summary.latestSampleAt->secondsSince1970(), baseTime);
    EXPECT_EQ(summary.battery.percent, 0.8);
}

TEST_F(DashboardQueryTest, EmptyRangeSummaryKeepsTheRangesBatteryState)
{
    // A duration of 0 keeps this row out of every sum, yet its timestamp lies in the range, so its
    // battery fields are still the ones reported.
    insertSample(database(),
        {.timestamp = baseTime,
            .duration = 0,
            .batteryPercent = 0.4,
            .powerSource = "AC Power",
            .isCharging = true,
            .currentMilliamps = 1500,
            .voltageMillivolts = 12000,
            .lowPowerMode = true});

    auto summary = systemSummary(database(), at(baseTime - 60), at(baseTime));

    EXPECT_EQ(summary.sampleCount, 0);
    EXPECT_EQ(summary.attributedShare, 0);
    // With nothing observed the whole share counts as unallocated, so the two shares still add up
    // to 1.
    EXPECT_EQ(summary.unallocatedShare, 1);
    EXPECT_EQ(summary.completeness, 0);
    EXPECT_EQ(summary.observedSeconds, 0);
    EXPECT_EQ(summary.latestSampleAt, std::nullopt);
    BatterySnapshot expected {0.4, "AC Power", true, 1500, 12000, std::nullopt, true};
    EXPECT_EQ(summary.battery, expected);

    // No row falls in this range, and the battery state of the later sample must not be borrowed
    // for it.
    auto elsewhere = systemSummary(database(), at(baseTime - 600), at(baseTime - 300));
    EXPECT_EQ(elsewhere.battery.powerSource, "Unavailable");
    EXPECT_EQ(elsewhere.battery.percent, std::nullopt);
}

TEST_F(DashboardQueryTest, StoredBatteryLevelOutsideZeroToOneIsAbsent)
{
    // One value on each side of the allowed range; the level comes back as absent, not clamped to
    // 0 or 1.
    for (double stored : {-0.1, 1.5}) {
        SCOPED_TRACE(stored);
        startAfresh();
        insertSample(database(), {.timestamp = baseTime, .batteryPercent = stored});
        EXPECT_EQ(latestBatteryState(database(), at(baseTime - 60), at(baseTime)).percent, std::nullopt);
    }
}

TEST_F(DashboardQueryTest, GapsCountTheSamplesThatFollowGapEvents)
{
    insertSample(database(), {.timestamp = baseTime - 100});
    insertEvent(database(), "sleep", baseTime - 90);
    insertEvent(database(), "wake", baseTime - 80);
    insertSample(database(), {.timestamp = baseTime - 50});
    // Not gap events.
    insertEvent(database(), "launch", baseTime - 40);
    insertEvent(database(), "unplugged", baseTime - 35);
    insertSample(database(), {.timestamp = baseTime - 30});
    insertEvent(database(), "clockChange", baseTime - 20);
    insertSample(database(), {.timestamp = baseTime - 10});
    // After the newest sample: nothing follows it yet.
    insertEvent(database(), "telemetryGap", baseTime - 5);

    // Sleep and wake both precede the sample at −50 and make one gap, not two. The clock change
    // before the sample at −10 makes the second. The shorter range starts after the first gap and
    // sees just that one.
    EXPECT_EQ(countHistoryGaps(database(), at(baseTime - 200), at(baseTime)), 2);
    EXPECT_EQ(countHistoryGaps(database(), at(baseTime - 25), at(baseTime)), 1);
}

TEST_F(DashboardQueryTest, EnhancedHistoryDecodesOnlyTheNewestCapture)
{
    // The sample is inserted first, since the payload is then attached by its row ID. Blob is
    // given the address of the payload, so that local has to stay alive until the update has run.
    auto store = [&](double timestamp, double milliwatts) {
        EnhancedTelemetrySnapshot snapshot;
        snapshot.timestamp = at(timestamp);
        snapshot.rawByteCount = 100;
        snapshot.power.push_back({"cpu", "CPU Power", milliwatts, false});
        snapshot.thermalPressure = "Nominal";
        auto id = insertSample(database(), {.timestamp = timestamp});
        auto payload = encodeEnhancedPayload(snapshot);
        auto update = database().query("UPDATE system_samples SET enhanced_payload = ? WHERE id = ?;",
            "write test rows", Blob {&payload}, id);
        update.run();
        return id;
    };
    store(baseTime - 120, 100);
    store(baseTime - 60, 250);
    // This sample is newer than both captures in the range but carries no payload, so it must
    // neither be counted nor hide the capture before it.
    insertSample(database(), {.timestamp = baseTime - 30});
    store(baseTime + 60, 999);

    auto history = enhancedHistory(database(), at(baseTime - 300), at(baseTime));

    EXPECT_EQ(history.count, 2);
    ASSERT_TRUE(history.latest);
    EXPECT_DOUBLE_EQ(history.latest->timestamp.secondsSince1970(), baseTime - 60);
    ASSERT_EQ(history.latest->power.size(), 1u);
    EXPECT_EQ(history.latest->power[0].milliwatts, 250);

    // The range still holds the plain sample at −30, so a count of 0 shows that captures are
    // counted, not samples.
    auto none = enhancedHistory(database(), at(baseTime - 50), at(baseTime));
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.latest);

    // An empty blob is not NULL, so the row still counts as a capture and has to fail in decoding
    // instead of being skipped. The literal timestamp must equal baseTime − 60; with another base
    // time the update would change no row and the expected failure would not come.
    database().execute(
        "UPDATE system_samples SET enhanced_payload = zeroblob(0) WHERE timestamp = 1699999940;");
    expectFailure(
        [&] { enhancedHistory(database(), at(baseTime - 300), at(baseTime)); }, "validate enhanced history");
}

TEST_F(DashboardQueryTest, LatestSavedReadingOnlyFromTheNewestMonotonicRow)
{
    EXPECT_EQ(latestSavedReading(database()), std::nullopt);

    insertSample(database(),
        {.timestamp = baseTime - 60,
            .uptime = 500,
            .batteryPercent = 1.5,
            .powerSource = "Battery Power",
            .isCharging = true,
            .currentMilliamps = 900,
            .lowPowerMode = true});
    auto reading = latestSavedReading(database());
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->timestamp.secondsSince1970(), baseTime - 60);
    EXPECT_EQ(reading->uptime, 500);
    // As stored: no range check, and only what resuming needs.
    BatterySnapshot expected {1.5, "Battery Power", true, std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_EQ(reading->battery, expected);

    // The first row is still stored and usable, but the query looks at the newest row alone and
    // does not fall back to an older one.
    insertSample(database(), {.timestamp = baseTime, .uptime = 560, .monotonicClock = false});
    EXPECT_EQ(latestSavedReading(database()), std::nullopt);

    // A negative uptime rules out the newest row in the same way.
    insertSample(database(), {.timestamp = baseTime + 60, .uptime = -1});
    EXPECT_EQ(latestSavedReading(database()), std::nullopt);
}

} // namespace
} // namespace jm::testing
