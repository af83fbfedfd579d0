/*
 * Checks how stored samples and session events become the battery chart, the run of readings
 * behind a forecast, and the timeline columns. Tests write rows through insert(), read them back
 * through chart(), forecast() or timeline(), and compare the result with values worked out by
 * hand. Tables of cases that write rows call startAfresh() before each entry, since the expected
 * results cover that entry's rows alone. The timeline tests give times as UTC strings instead of
 * offsets from baseTime, and those that check column boundaries set a time zone first, because day
 * columns follow local midnight.
 */
#include "store/BatteryHistory.h"

#include "base/TimeZoneScope.h"
#include "store/battery/ProcessRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace jm::testing {
namespace {

// A session event to store. Its timestamp is absolute, so the cases add baseTime themselves,
// unlike the offsets they pass to reading().
struct Event {
    const char* type;
    double timestamp;
};

class BatteryHistoryTest : public HistoryTest {
protected:
    // One transaction covers all rows and events. SQLite would otherwise commit each insert
    // separately, which is slow for the 2000 rows of the thinning test.
    void insert(const std::vector<SampleRow>& rows, const std::vector<Event>& events = {})
    {
        database().writeTransaction("write test rows", [&] {
            for (const auto& row : rows)
                insertSample(database(), row);
            for (const auto& event : events)
                insertEvent(database(), event.type, event.timestamp);
        });
    }

    BatteryChartHistory chart(double start, double end)
    {
        return batteryChartHistory(database(), at(start), at(end));
    }
    // Takes only an end: how far back the run reaches is decided by the code under test, from the
    // age of the readings and from what interrupts them.
    std::vector<BatteryPoint> forecast(double end) { return forecastHistory(database(), at(end)); }
};

// On battery, discharging, `duration` seconds long and ending at baseTime + offset.
SampleRow reading(double offset, std::optional<double> level, double duration = 60)
{
    SampleRow row;
    row.timestamp = baseTime + offset;
    row.duration = duration;
    row.batteryPercent = level;
    return row;
}

// Works on its own copy of the row, so calls can be nested around reading() inside a table of
// cases.
SampleRow withSource(SampleRow row, const char* source, bool charging = false)
{
    row.powerSource = source;
    row.isCharging = charging;
    return row;
}

// Reduces points to their segment numbers. Comparing the whole vector also checks how many points
// there are, which matters where a reading yields no point.
std::vector<std::int64_t> segmentsOf(const std::vector<BatteryPoint>& points)
{
    std::vector<std::int64_t> segments;
    for (const auto& point : points)
        segments.push_back(point.segment);
    return segments;
}

TEST_F(BatteryHistoryTest, ChartStartsANewSegmentWhereRecordingWasInterrupted)
{
    struct Case {
        const char* why;
        std::vector<SampleRow> rows;
        std::vector<Event> events;
        std::vector<std::int64_t> segments;
        // The sum of the times between neighbouring readings of the same segment. Three continuous
        // readings 60 s apart give 120, since the first has no predecessor; a segment with a
        // single reading adds nothing.
        double observedSeconds;
    };
    // With 60 s readings, a step of 61 s still joins and counts as 61 observed seconds, while the
    // step from 60 to 121.5 (61.5 s) splits. A reading with no level or an invalid one gives no
    // point but still separates its neighbours, hence two segments for three rows. A zero-duration
    // reading does give a point: it cannot reach back to its predecessor, so it opens segment 1,
    // and the next reading joins it for 60 s.
    const Case cases[] = {
        {"continuous", {reading(0, 0.80), reading(60, 0.79), reading(120, 0.78)}, {}, {0, 0, 0}, 120},
        {"61 s within 2 % and a second of slack", {reading(0, 0.80), reading(61, 0.79)}, {}, {0, 0}, 61},
        {"missing interval", {reading(0, 0.80), reading(60, 0.79), reading(121.5, 0.78)}, {}, {0, 0, 1}, 60},
        {"session boundary", {reading(0, 0.80), reading(60, 0.79), reading(120, 0.78)},
            {{"sleep", baseTime + 90}}, {0, 0, 1}, 60},
        {"boundary at the reading's own time", {reading(0, 0.80), reading(60, 0.79)},
            {{"wake", baseTime + 60}}, {0, 1}, 0},
        {"a launch is no boundary", {reading(0, 0.80), reading(60, 0.79)}, {{"launch", baseTime + 30}},
            {0, 0}, 60},
        {"change of power source",
            {reading(0, 0.80), withSource(reading(60, 0.80), "AC Power"), reading(120, 0.79)}, {}, {0, 1, 2},
            0},
        {"change of charging", {reading(0, 0.80), withSource(reading(60, 0.81), "Battery Power", true)}, {},
            {0, 1}, 0},
        {"reading without a level", {reading(0, 0.80), reading(60, std::nullopt), reading(120, 0.78)}, {},
            {0, 1}, 0},
        {"level out of range", {reading(0, 0.80), reading(60, 1.5), reading(120, 0.78)}, {}, {0, 1}, 0},
        {"zero duration", {reading(0, 0.80), reading(60, 0.79, 0), reading(120, 0.78)}, {}, {0, 1, 1}, 60},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.why);
        startAfresh();
        insert(entry.rows, entry.events);
        // Wide enough to take in all offsets used above, so only the segment rules decide the
        // result.
        auto history = chart(baseTime - 1000, baseTime + 1000);
        EXPECT_EQ(segmentsOf(history.points), entry.segments);
        EXPECT_DOUBLE_EQ(history.drop.observedSeconds, entry.observedSeconds);
        // Counts the stored rows in the range, including those that give no point.
        EXPECT_EQ(history.drop.sampleCount, std::int64_t(entry.rows.size()));
    }
}

TEST_F(BatteryHistoryTest, ChartReadsTheRangeInclusivelyWithDischargePower)
{
    auto discharging = reading(0, 0.80);
    discharging.currentMilliamps = -1500;
    discharging.voltageMillivolts = 12000;
    auto plugged = withSource(reading(60, 0.80), "AC Power");
    plugged.currentMilliamps = 800;
    plugged.voltageMillivolts = 12000;
    // The first and last rows lie 60 s outside the range asked for below, while the middle two sit
    // exactly on its ends and must both be returned.
    insert({reading(-60, 0.81), discharging, plugged, reading(120, 0.79)});

    auto history = chart(baseTime, baseTime + 60);
    ASSERT_EQ(history.points.size(), 2u);
    EXPECT_EQ(history.points[0].timestamp, at(baseTime));
    ASSERT_TRUE(history.points[0].watts);
    // 1500 mA at 12000 mV is 1.5 A × 12 V = 18 W. The stored current is negative while
    // discharging, but the power is reported as positive.
    EXPECT_DOUBLE_EQ(*history.points[0].watts, 18);
    // Current and voltage are stored for this reading too; it has no watts because it was taken on
    // external power.
    EXPECT_FALSE(history.points[1].watts);
    EXPECT_EQ(history.drop.externalPowerSampleCount, 1);
    EXPECT_EQ(history.drop.batterySampleCount, 1);

    // A range whose start equals its end is valid and still finds the reading at that instant.
    // With external readings alone, the label says so instead of giving a drop.
    auto externalOnly = chart(baseTime + 60, baseTime + 60);
    ASSERT_EQ(externalOnly.points.size(), 1u);
    EXPECT_FALSE(externalOnly.points[0].watts);
    EXPECT_EQ(externalOnly.drop.externalPowerSampleCount, externalOnly.drop.sampleCount);
    EXPECT_EQ(externalOnly.drop.accessibilityLabel(), "Battery drop · whole Mac: On external power");
}

TEST_F(BatteryHistoryTest, ChartIsThinnedTo720PointsKeepingBothEndsAndTheDrop)
{
    // 720 is the largest count that passes unthinned, 721 the smallest that must lose a point, and
    // 2000 needs heavy thinning.
    for (std::size_t count : {720u, 721u, 2000u}) {
        SCOPED_TRACE(count);
        startAfresh();
        std::vector<SampleRow> rows;
        // Readings 60 s apart and 60 s long form one unbroken segment. The level falls by 0.0001
        // each time, reaching 0.7001 at the 2000th, so no reading is dropped as out of range.
        for (std::size_t index = 0; index < count; ++index)
            rows.push_back(reading(60.0 * double(index), 0.9 - 0.0001 * double(index)));
        insert(rows);
        auto history = chart(baseTime, baseTime + 60.0 * double(count));
        ASSERT_EQ(history.points.size(), std::min<std::size_t>(count, 720));
        EXPECT_EQ(history.points.front().timestamp, at(rows.front().timestamp));
        EXPECT_EQ(history.points.back().timestamp, at(rows.back().timestamp));
        for (std::size_t index = 1; index < history.points.size(); ++index)
            EXPECT_LT(history.points[index - 1].timestamp, history.points[index].timestamp);
        // The drop is built from every reading, not from the kept points.
        EXPECT_DOUBLE_EQ(history.drop.observedSeconds, 60.0 * double(count - 1));
        // For 2000 readings the drop is 0.0001 × 1999 = 0.1999. The tolerance absorbs rounding in
        // the subtracted levels.
        ASSERT_TRUE(history.drop.totalDrop());
        EXPECT_NEAR(*history.drop.totalDrop(), 0.0001 * double(count - 1), 1e-9);
        EXPECT_EQ(history.drop.sampleCount, std::int64_t(count));
    }
}

TEST_F(BatteryHistoryTest, UnusableDurationsFailBothBatteryReads)
{
    // Unlike a zero duration, which merely ends a run, a negative or infinite one makes the whole
    // read fail. The first reading is valid, so one bad row is enough.
    for (double duration : {-1.0, double(INFINITY)}) {
        SCOPED_TRACE(duration);
        startAfresh();
        insert({reading(0, 0.8), reading(60, 0.79, duration)});
        expectFailure([&] { chart(baseTime - 100, baseTime + 100); }, "validate private history values");
        expectFailure([&] { forecast(baseTime + 60); }, "validate private history values");
    }
}

TEST_F(BatteryHistoryTest, ForecastHistoryIsTheNewestUninterruptedDischargeRun)
{
    struct Case {
        const char* why;
        std::vector<SampleRow> rows;
        std::vector<Event> events;
        double end;
        // Offsets from baseTime of the readings expected in the run, oldest first.
        std::vector<double> expectedOffsets;
    };
    // The run is followed back from the newest reading, and whatever interrupts it hides all that
    // is older. The newest reading may be at most 600 s before the end: 660 - 60 passes and 661 -
    // 60 gives nothing. The zero-duration reading at 60 is reached from 120 and kept, but covers
    // no time back to 0, so the run stops there. A wake at exactly 60 leaves the reading at 60 on
    // the newer side.
    const Case cases[] = {
        {"continuous run", {reading(0, 0.8), reading(60, 0.79), reading(120, 0.78)}, {}, 120, {0, 60, 120}},
        {"newest reading 600 s old", {reading(0, 0.8), reading(60, 0.79)}, {}, 660, {0, 60}},
        {"newest reading 601 s old", {reading(0, 0.8), reading(60, 0.79)}, {}, 661, {}},
        {"stops at the newest charging reading",
            {reading(0, 0.8), withSource(reading(60, 0.81), "Battery Power", true), reading(120, 0.8),
                reading(180, 0.79)},
            {}, 180, {120, 180}},
        {"stops on external power",
            {reading(0, 0.8), withSource(reading(60, 0.8), "AC Power"), reading(120, 0.8)}, {}, 120, {120}},
        {"stops at a reading without a level",
            {reading(0, 0.8), reading(60, std::nullopt), reading(120, 0.78)}, {}, 120, {120}},
        {"a missing interval ends the run", {reading(0, 0.8), reading(60, 0.79), reading(200, 0.78)}, {}, 200,
            {200}},
        {"a zero-duration reading is taken and ends the run",
            {reading(0, 0.8), reading(60, 0.79, 0), reading(120, 0.78), reading(180, 0.77)}, {}, 180,
            {60, 120, 180}},
        {"never over a session boundary", {reading(0, 0.8), reading(60, 0.79), reading(120, 0.78)},
            {{"wake", baseTime + 60}}, 120, {60, 120}},
        {"a boundary older than 90 minutes does not count", {reading(0, 0.8), reading(60, 0.79)},
            {{"wake", baseTime - 6000}}, 60, {0, 60}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.why);
        startAfresh();
        insert(entry.rows, entry.events);
        auto points = forecast(baseTime + entry.end);
        std::vector<double> offsets;
        for (const auto& point : points) {
            // Back to offsets, so that a mismatch prints as small numbers that can be compared
            // with the table.
            offsets.push_back(point.timestamp.secondsSince1970() - baseTime);
            // A forecast run is uninterrupted by definition, so there is only segment 0; power is
            // not filled in for these points.
            EXPECT_EQ(point.segment, 0);
            EXPECT_FALSE(point.watts);
        }
        EXPECT_EQ(offsets, entry.expectedOffsets);
    }
}

TEST_F(BatteryHistoryTest, ForecastHistoryReachesBackNinetyMinutes)
{
    std::vector<SampleRow> rows;
    for (int minute = 0; minute <= 120; ++minute)
        rows.push_back(reading(60.0 * minute, 0.9 - 0.001 * minute));
    insert(rows);
    auto points = forecast(baseTime + 7200);
    // The end is minute 120 and 90 minutes earlier is minute 30. Both ends are included, so
    // minutes 30 to 120 make 91 points.
    ASSERT_EQ(points.size(), 91u);
    EXPECT_EQ(points.front().timestamp, at(baseTime + 1800));
    EXPECT_EQ(points.back().timestamp, at(baseTime + 7200));
}

class BatteryTimelineTest : public BatteryHistoryTest {
protected:
    void insertLevels(const std::vector<std::pair<const char*, double>>& levels)
    {
        std::vector<SampleRow> rows;
        for (const auto& [time, level] : levels) {
            SampleRow row;
            row.timestamp = utcSeconds(time);
            row.batteryPercent = level;
            rows.push_back(row);
        }
        insert(rows);
    }

    std::vector<BatteryTimelineColumn> timeline(CustomTimelineScale scale, const char* now)
    {
        return store().batteryTimeline(scale, at(utcSeconds(now)));
    }

    // Finds a column by its exact start, given in UTC; null means that no column begins at that
    // instant.
    static const BatteryTimelineColumn* column(
        const std::vector<BatteryTimelineColumn>& columns, const char* start)
    {
        for (const auto& each : columns) {
            if (each.start == at(utcSeconds(start)))
                return &each;
        }
        return nullptr;
    }

    // Every column must have a positive length and begin where the one before it ended, so a gap,
    // an overlap or an empty column fails with its index.
    static void expectContiguous(const std::vector<BatteryTimelineColumn>& columns)
    {
        for (std::size_t index = 0; index < columns.size(); ++index) {
            EXPECT_LT(columns[index].start, columns[index].end) << index;
            if (index > 0) {
                EXPECT_EQ(columns[index - 1].end, columns[index].start) << index;
            }
        }
    }
};

TEST_F(BatteryTimelineTest, MinuteColumnsCoverThreeHoursUpToTheCurrentMinute)
{
    TimeZoneScope zone("UTC");
    // The reading at 07:29:30 lies before the first column and the one at 10:30:20 in the
    // unfinished minute, so neither level may appear. The first column holds both 0.9 and 0.8.
    insertLevels({{"2025-03-01T07:29:30", 0.95}, {"2025-03-01T07:30:10", 0.9}, {"2025-03-01T07:30:50", 0.8},
        {"2025-03-01T08:00:00", 0.7}, {"2025-03-01T10:29:59", 0.6}, {"2025-03-01T10:30:20", 0.5}});
    auto columns = timeline(CustomTimelineScale::minute, "2025-03-01T10:30:40");
    ASSERT_EQ(columns.size(), 180u);
    expectContiguous(columns);
    EXPECT_EQ(columns.front().start, at(utcSeconds("2025-03-01T07:30:00")));
    EXPECT_EQ(columns.back().end, at(utcSeconds("2025-03-01T10:30:00")));
    // The level read last inside the column, none without a reading, and the current minute unused.
    EXPECT_EQ(columns[0].percent, 0.8);
    EXPECT_EQ(columns[1].percent, std::nullopt);
    EXPECT_EQ(column(columns, "2025-03-01T08:00:00")->percent, 0.7);
    EXPECT_EQ(columns.back().percent, 0.6);
}

TEST_F(BatteryTimelineTest, HourAndDayColumnsEndAtTheStartOfTheCurrentMinute)
{
    TimeZoneScope zone("UTC");
    insertLevels({{"2025-03-01T10:05:00", 0.7}, {"2025-03-01T10:30:10", 0.6}});
    struct Case {
        CustomTimelineScale scale;
        std::size_t count;
        const char* firstStart;
        const char* lastStart;
    };
    // Hours run from 10:00 seven days earlier: 7 × 24 = 168 whole hours plus the current one. Days
    // are the 30 before 1 March plus that day itself. The last column is cut at 10:30:00, so the
    // reading at 10:30:10 is left out and 0.7 stands.
    const Case cases[] = {
        {CustomTimelineScale::hour, 169, "2025-02-22T10:00:00", "2025-03-01T10:00:00"},
        {CustomTimelineScale::day, 31, "2025-01-30T00:00:00", "2025-03-01T00:00:00"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(rawValue(entry.scale)));
        auto columns = timeline(entry.scale, "2025-03-01T10:30:40");
        ASSERT_EQ(columns.size(), entry.count);
        expectContiguous(columns);
        EXPECT_EQ(columns.front().start, at(utcSeconds(entry.firstStart)));
        EXPECT_EQ(columns.back().start, at(utcSeconds(entry.lastStart)));
        EXPECT_EQ(columns.back().end, at(utcSeconds("2025-03-01T10:30:00")));
        EXPECT_EQ(columns.back().percent, 0.7);
    }
}

// Clocks in Santiago skip from 00:00 to 01:00 on 2025-09-07, so that day has no midnight and lasts
// 23 hours. Every later day must still start at its own midnight and keep its readings.
TEST_F(BatteryTimelineTest, DaysAfterAMidnightClockChangeKeepTheirBoundariesAndLevels)
{
    if (!TimeZoneScope::isInstalled("America/Santiago"))
        GTEST_SKIP() << "zone data for America/Santiago is not installed";
    TimeZoneScope zone("America/Santiago");
    insertLevels({{"2025-09-06T16:00:00", 0.9}, {"2025-09-07T15:00:00", 0.8}, {"2025-09-08T15:00:00", 0.7},
        // 00:30 local time on 2025-09-09: only the day that starts at local midnight holds it.
        {"2025-09-09T03:30:00", 0.65}, {"2025-09-10T12:00:00", 0.6}});
    auto columns = timeline(CustomTimelineScale::day, "2025-09-10T15:00:40");
    ASSERT_EQ(columns.size(), 31u);
    expectContiguous(columns);
    struct Expected {
        const char* start;
        const char* end;
        std::optional<double> percent;
    };
    // Boundaries in UTC: local midnight is 04:00 before the change and 03:00 after it, which makes
    // 7 September run from 04:00 to 03:00, 23 hours. The last row ends at the current minute
    // instead of a midnight.
    const Expected expected[] = {
        {"2025-09-06T04:00:00", "2025-09-07T04:00:00", 0.9},
        {"2025-09-07T04:00:00", "2025-09-08T03:00:00", 0.8},
        {"2025-09-08T03:00:00", "2025-09-09T03:00:00", 0.7},
        {"2025-09-09T03:00:00", "2025-09-10T03:00:00", 0.65},
        {"2025-09-10T03:00:00", "2025-09-10T15:00:00", 0.6},
    };
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.start);
        const auto* found = column(columns, entry.start);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->end, at(utcSeconds(entry.end)));
        EXPECT_EQ(found->percent, entry.percent);
    }
    EXPECT_EQ(columns.front().start, at(utcSeconds("2025-08-11T04:00:00")));
}

TEST_F(BatteryTimelineTest, RefusesAnUnusableDateBeforeReading)
{
    // The last value is finite but tens of thousands of years before 1970, so a test for NaN and
    // infinity alone would let it through.
    for (double seconds : {double(NAN), double(INFINITY), -1e12}) {
        SCOPED_TRACE(seconds);
        expectFailure([&] { store().batteryTimeline(CustomTimelineScale::hour, at(seconds)); },
            "read a valid history range");
    }
    // The refusal must not leave a transaction open on the connection.
    EXPECT_FALSE(database().isInTransaction());
}

} // namespace
} // namespace jm::testing
