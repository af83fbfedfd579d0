/*
 * Checks the calculations behind the activity chart without a widget: metric names, a bucket's
 * value and text, the axis bound, finding and stepping between buckets, and the label of an
 * interval. Helpers build the buckets from UTC times, so they are fixed instants whatever the
 * machine's zone. The label tests put a locale and a time zone in force before they ask for the
 * current calendar, since the expected texts depend on both.
 */
#include "ui/common/ActivityMetrics.h"

#include "base/TimeZoneScope.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

using testing::TimeZoneScope;
using testing::utcSeconds;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The text holds whole seconds; fraction adds the part of a second that the millisecond label
// needs.
Date utc(const char* text, double fraction = 0)
{
    return Date::fromUnixSeconds(utcSeconds(text) + fraction);
}

// Makes a fully observed bucket with a verified CPU reading. A NaN start also makes
// observedSeconds NaN, since it is the difference of the two dates.
AppActivityPoint bucket(Date start, Date end)
{
    AppActivityPoint point;
    point.start = start;
    point.end = end;
    point.observedSeconds = end - start;
    point.cpuPercent = 10;
    point.hasVerifiedCPUTime = true;
    return point;
}

// The span is the same for each bucket made here, so cases differ in their readings alone.
AppActivityPoint readings(std::optional<double> cpu, bool verified, double diskBytes, double wakeups)
{
    AppActivityPoint point = bucket(utc("2026-07-01T10:00:00"), utc("2026-07-01T10:01:00"));
    point.cpuPercent = cpu;
    point.hasVerifiedCPUTime = verified;
    point.diskBytesPerSecond = diskBytes;
    point.wakeupsPerSecond = wakeups;
    return point;
}

TEST(ActivityMetricsTest, RawValuesRoundTripExactly)
{
    for (auto metric : allActivityMetrics())
        EXPECT_EQ(activityMetricFromRawValue(rawValue(metric)), metric);
    EXPECT_EQ(rawValue(ApplicationActivityMetric::wakeups), "Wakeups");
    // Names must match exactly: neither letter case nor a trailing space is forgiven.
    EXPECT_FALSE(activityMetricFromRawValue("cpu"));
    EXPECT_FALSE(activityMetricFromRawValue("Disk "));
}

// Value and text are checked on the same bucket, so a withheld value and "Unavailable" go
// together. Disk comes in as bytes per second and is reported in thousands: 1500 gives 1.5 kB/s.
// Zero is a real reading, and -0.0 loses its sign, while the negative, NaN and infinite readings
// count as missing.
TEST(ActivityMetricsTest, ValuesAndTextsFollowTheReadingRules)
{
    testing::LocaleScope locale {"en_US"};
    using M = ApplicationActivityMetric;
    struct Case {
        AppActivityPoint point;
        M metric;
        std::optional<double> value;
        const char* text;
    };
    const Case cases[] = {
        {readings(250, true, 0, 0), M::cpu, 250, "250% CPU load"},
        {readings(12.34, true, 0, 0), M::cpu, 12.34, "12.3% CPU load"},
        // An earlier version's CPU timing is withheld; its disk and wakeups stay.
        {readings(40, false, 1500, 3), M::cpu, std::nullopt, "Unavailable"},
        {readings(40, false, 1500, 3), M::disk, 1.5, "1.5 kB/s disk traffic"},
        {readings(40, false, 1500, 3), M::wakeups, 3, "3 wakeups per second"},
        {readings(std::nullopt, true, 0, 0), M::cpu, std::nullopt, "Unavailable"},
        {readings(10, true, 0, 0), M::wakeups, 0, "0 wakeups per second"},
        {readings(10, true, 1234500, 0), M::disk, 1234.5, "1,234.5 kB/s disk traffic"},
        {readings(10, true, 0, 0.25), M::wakeups, 0.25, "0.2 wakeups per second"}, // ties to even
        {readings(-0.0, true, 0, 0), M::cpu, 0, "0% CPU load"},
        {readings(-1, true, 0, 0), M::cpu, std::nullopt, "Unavailable"},
        {readings(10, true, nan, 0), M::disk, std::nullopt, "Unavailable"},
        {readings(10, true, 0, infinity), M::wakeups, std::nullopt, "Unavailable"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(activityValue(each.metric, each.point), each.value);
        EXPECT_EQ(formattedActivityValue(each.metric, each.point), each.text);
    }
}

TEST(ActivityMetricsTest, AxisBoundLeavesHeadroomAndStaysFinite)
{
    using M = ApplicationActivityMetric;
    // No buckets, a lone zero and readings that are all withheld each give 1, so the axis keeps a
    // height to draw on.
    EXPECT_EQ(activityAxisUpperBound({}, M::cpu), 1);
    EXPECT_EQ(activityAxisUpperBound({readings(0, true, 0, 0)}, M::cpu), 1);
    // Neither bucket counts: 50 has unverified timing and -3 is negative.
    EXPECT_EQ(activityAxisUpperBound({readings(50, false, 0, 0), readings(-3, true, 0, 0)}, M::cpu), 1);
    // The bound is 12% above the largest usable reading, so 10 gives 11.2. The expected value is
    // written as the product because the comparison is exact.
    EXPECT_EQ(activityAxisUpperBound({readings(10, true, 0, 0)}, M::cpu), 10 * 1.12);
    EXPECT_EQ(
        activityAxisUpperBound({readings(250, true, 0, 0), readings(nan, true, 0, 0)}, M::cpu), 250 * 1.12);
    double largest = std::numeric_limits<double>::max();
    // Adding 12% to the largest double would overflow to infinity, so the bound stays at the
    // reading itself.
    EXPECT_EQ(activityAxisUpperBound({readings(10, true, 0, largest)}, M::wakeups), largest);
}

class ActivityLookupTest : public ::testing::Test {
protected:
    // Takes a time with seconds, such as "10:01:00", on one fixed day. The joined string is a
    // temporary that lives until the call to utc has returned, which is long enough for c_str().
    Date at(const char* hourMinute) { return utc((std::string("2026-07-01T") + hourMinute).c_str()); }
    AppActivityPoint span(const char* from, const char* to) { return bucket(at(from), at(to)); }
};

TEST_F(ActivityLookupTest, ContainingUsesHalfOpenSpansAndTheFinalEnd)
{
    std::vector<AppActivityPoint> adjacent {span("10:00:00", "10:01:00"), span("10:01:00", "10:02:00")};
    // 10:01:00 ends the first span and starts the second; the later span owns it.
    EXPECT_EQ(activityPoint(at("10:01:00"), adjacent)->start, at("10:01:00"));
    // The end of the last bucket still counts as inside it, so a date at the very end of the
    // record finds a bucket.
    EXPECT_EQ(activityPoint(at("10:02:00"), adjacent)->start, at("10:01:00"));
    EXPECT_FALSE(activityPoint(at("10:02:30"), adjacent));
    EXPECT_FALSE(activityPoint(at("09:59:59"), adjacent));
    EXPECT_FALSE(activityPoint(Date::fromReferenceSeconds(nan), adjacent));
    EXPECT_FALSE(activityPoint(at("10:00:00"), {}));
}

TEST_F(ActivityLookupTest, SteppingLandsOnRecordedBucketsOnly)
{
    std::vector<AppActivityPoint> gapped {span("10:00:00", "10:01:00"), span("10:05:00", "10:06:00")};
    EXPECT_FALSE(activityPoint(at("10:03:00"), gapped));
    // From inside a gap, a step goes to the nearest bucket on that side.
    EXPECT_EQ(steppedActivityPoint(at("10:03:00"), 1, gapped)->start, at("10:05:00"));
    EXPECT_EQ(steppedActivityPoint(at("10:03:00"), -1, gapped)->start, at("10:00:00"));
    // Beyond either end the result is held at the outermost bucket, even when the step points away
    // from the record.
    EXPECT_EQ(steppedActivityPoint(at("09:00:00"), -1, gapped)->start, at("10:00:00"));
    EXPECT_EQ(steppedActivityPoint(at("11:00:00"), 1, gapped)->start, at("10:05:00"));
    // Without a date, a forward step enters at the first bucket and a backward step at the last.
    // NaN is treated the same way.
    EXPECT_EQ(steppedActivityPoint(std::nullopt, 1, gapped)->start, at("10:00:00"));
    EXPECT_EQ(steppedActivityPoint(std::nullopt, -1, gapped)->start, at("10:05:00"));
    EXPECT_EQ(steppedActivityPoint(Date::fromReferenceSeconds(nan), -1, gapped)->start, at("10:05:00"));
    // A step of 0 has no direction to enter from, so it gives a bucket only when the date lies
    // inside one.
    EXPECT_FALSE(steppedActivityPoint(std::nullopt, 0, gapped));
    EXPECT_FALSE(steppedActivityPoint(at("10:03:00"), 0, gapped));
    EXPECT_EQ(steppedActivityPoint(at("10:00:30"), 0, gapped)->start, at("10:00:00"));
    EXPECT_FALSE(steppedActivityPoint(std::nullopt, 1, {}));

    std::vector<AppActivityPoint> three {
        span("10:00:00", "10:01:00"), span("10:01:00", "10:02:00"), span("10:02:00", "10:03:00")};
    // Only the sign of the step counts: 3 from the first bucket gives the second, not the last.
    EXPECT_EQ(steppedActivityPoint(at("10:00:30"), 3, three)->start, at("10:01:00"));
    EXPECT_EQ(steppedActivityPoint(at("10:02:30"), 5, three)->start, at("10:02:00"));
    EXPECT_EQ(steppedActivityPoint(at("10:00:30"), -5, three)->start, at("10:00:00"));

    std::vector<AppActivityPoint> one {span("10:00:00", "10:01:00")};
    for (int step : {-2, -1, 1, 2})
        EXPECT_EQ(steppedActivityPoint(at("12:00:00"), step, one)->start, at("10:00:00"));
    EXPECT_EQ(midpoint(one.front()), at("10:00:30"));
}

class IntervalLabelTest : public ::testing::Test {
protected:
    testing::LocaleScope locale {"en_GB"}; // 24-hour clock
};

TEST_F(IntervalLabelTest, FieldsAppearOnlyWhenTheyTellEndpointsApart)
{
    // The zone must be in force before LocalCalendar::current() is asked, and it stays so until
    // the test ends.
    TimeZoneScope zone {"UTC"};
    auto calendar = LocalCalendar::current();
    DateRange hour {utc("2026-07-01T09:30:00"), utc("2026-07-01T10:30:00")};
    EXPECT_EQ(
        activityIntervalLabel(bucket(utc("2026-07-01T10:00:00"), utc("2026-07-01T10:01:00")), hour, calendar),
        "10:00\u201310:01");
    EXPECT_EQ(
        activityIntervalLabel(bucket(utc("2026-07-01T10:00:30"), utc("2026-07-01T10:01:30")), hour, calendar),
        "10:00:30\u201310:01:30");
    // Both ends fall in the same second, so only milliseconds tell them apart, and both ends show
    // them.
    EXPECT_EQ(activityIntervalLabel(
                  bucket(utc("2026-07-01T10:00:00"), utc("2026-07-01T10:00:00", 0.25)), hour, calendar),
        "10:00:00.000\u201310:00:00.250");

    DateRange acrossMidnight {utc("2026-07-01T23:30:00"), utc("2026-07-02T00:30:00")};
    EXPECT_EQ(activityIntervalLabel(
                  bucket(utc("2026-07-01T23:59:00"), utc("2026-07-02T00:00:00")), acrossMidnight, calendar),
        "1 Jul 2026, 23:59\u20132 Jul 2026, 00:00");
    // The range decides about dates, not the bucket: the same minute reads 10:00–10:01 in the
    // one-hour range above, but this range ends on the next day.
    DateRange day {utc("2026-07-01T00:00:00"), utc("2026-07-02T00:00:00")};
    EXPECT_EQ(
        activityIntervalLabel(bucket(utc("2026-07-01T10:00:00"), utc("2026-07-01T10:01:00")), day, calendar),
        "1 Jul 2026, 10:00\u20131 Jul 2026, 10:01");

    // One unusable end makes the whole label unavailable; no half of it is shown.
    EXPECT_EQ(activityIntervalLabel(
                  bucket(Date::fromReferenceSeconds(nan), utc("2026-07-01T10:01:00")), hour, calendar),
        "Unavailable");
}

TEST_F(IntervalLabelTest, TheRepeatedHourNamesItsZone)
{
    if (!TimeZoneScope::isInstalled("Europe/Berlin"))
        GTEST_SKIP() << "the zone data for Europe/Berlin is not installed";
    TimeZoneScope zone {"Europe/Berlin"};
    auto calendar = LocalCalendar::current();
    // Clocks went back from 03:00 to 02:00 at 01:00 UTC: 02:15 local happened twice.
    DateRange night {utc("2026-10-25T00:00:00"), utc("2026-10-25T02:00:00")};
    // 00:15 UTC is 02:15 at GMT+2 and 01:15 UTC is 02:15 at GMT+1, so without the zone both
    // buckets would have the same label.
    std::string first = activityIntervalLabel(
        bucket(utc("2026-10-25T00:15:00"), utc("2026-10-25T00:16:00")), night, calendar);
    std::string second = activityIntervalLabel(
        bucket(utc("2026-10-25T01:15:00"), utc("2026-10-25T01:16:00")), night, calendar);
    EXPECT_EQ(first, "02:15 GMT+2\u201302:16 GMT+2");
    EXPECT_EQ(second, "02:15 GMT+1\u201302:16 GMT+1");

    // The same zone in a range without a clock change gets no zone name.
    DateRange summer {utc("2026-07-01T09:30:00"), utc("2026-07-01T10:30:00")};
    EXPECT_EQ(activityIntervalLabel(
                  bucket(utc("2026-07-01T10:00:00"), utc("2026-07-01T10:01:00")), summer, calendar),
        "12:00\u201312:01");
}

} // namespace
} // namespace jm
