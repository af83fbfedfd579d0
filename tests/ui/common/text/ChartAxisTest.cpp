/*
 * Checks where chart axes put their marks, how the marks are labelled, and which span of time a
 * timeline covers. Inputs and expected marks are written in UTC, while the code under test works
 * in the local zone that a TimeZoneScope sets, so a clock change shows up as a shift in the
 * expected UTC hours. Tests of labels also fix the locale, because wording and spacing depend on
 * it. Tests that use a named zone are skipped where its data is not installed.
 */
#include "ui/common/ChartAxis.h"

#include "base/LocalCalendar.h"
#include "base/TimeZoneScope.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

using testing::TimeZoneScope;
using testing::utcSeconds;

Date utc(const char* text)
{
    return Date::fromUnixSeconds(utcSeconds(text));
}

// Keeps the order of the texts, which matters because the vectors are compared element by element.
std::vector<Date> utcDates(std::initializer_list<const char*> texts)
{
    std::vector<Date> dates;
    for (const char* text : texts)
        dates.push_back(utc(text));
    return dates;
}

// The zone must be a string literal, since it is joined to the message at compile time. GTEST_SKIP
// returns from the enclosing function, so this belongs directly in the test body, ahead of the
// scope that sets the zone.
#define REQUIRE_ZONE(zone)                                                                                   \
    if (!TimeZoneScope::isInstalled(zone))                                                                   \
    GTEST_SKIP() << "the zone data for " zone " is not installed"

TEST(ChartAxisTest, StepIsTheShortestThatKeepsToTheDesiredCount)
{
    TimeZoneScope zone {"UTC"};
    // Three hours over seven marks: 30 minutes, on whole half hours.
    EXPECT_EQ(axisMarks({utc("2026-07-01T10:07:00"), utc("2026-07-01T13:07:00")}, timelineDesiredMarkCount),
        utcDates({"2026-07-01T10:30:00", "2026-07-01T11:00:00", "2026-07-01T11:30:00", "2026-07-01T12:00:00",
            "2026-07-01T12:30:00", "2026-07-01T13:00:00"}));
    // A day over four marks: six hours, on local hours that are multiples of six.
    EXPECT_EQ(
        axisMarks({utc("2026-07-01T01:00:00"), utc("2026-07-02T01:00:00")}, batteryChartDesiredMarkCount),
        utcDates(
            {"2026-07-01T06:00:00", "2026-07-01T12:00:00", "2026-07-01T18:00:00", "2026-07-02T00:00:00"}));
    // Twenty minutes over four marks: five minutes; a bound on a mark is a mark.
    EXPECT_EQ(
        axisMarks({utc("2026-07-01T10:00:00"), utc("2026-07-01T10:20:00")}, batteryChartDesiredMarkCount),
        utcDates({"2026-07-01T10:00:00", "2026-07-01T10:05:00", "2026-07-01T10:10:00", "2026-07-01T10:15:00",
            "2026-07-01T10:20:00"}));
}

TEST(ChartAxisTest, HourMarksStayOnLocalHoursWhenClocksSpringForward)
{
    // Without the zone's rules the local hours would come out differently and the test would fail
    // for a reason unrelated to the axis.
    REQUIRE_ZONE("Europe/Berlin");
    TimeZoneScope zone {"Europe/Berlin"};
    // Local midnight to 06:00 on the day 02:00 is skipped: five real hours, so two-hour steps, and the
    // marks at 00:00, 04:00 and 06:00 local time.
    EXPECT_EQ(
        axisMarks({utc("2026-03-28T23:00:00"), utc("2026-03-29T04:00:00")}, batteryChartDesiredMarkCount),
        utcDates({"2026-03-28T23:00:00", "2026-03-29T02:00:00", "2026-03-29T04:00:00"}));
}

TEST(ChartAxisTest, DayMarksSitOnLocalMidnightsOrTheDaysFirstSecond)
{
    REQUIRE_ZONE("America/Santiago");
    // The mark for 6 September is at 04:00 UTC, which is 01:00 local time, as that day has no
    // midnight. From the next day on, local midnight is 03:00 UTC.
    TimeZoneScope zone {"America/Santiago"};
    // A week over seven marks: daily. On 2026-09-06 clocks skip from midnight to 01:00 (04:00 UTC).
    EXPECT_EQ(axisMarks({utc("2026-09-03T04:00:00"), utc("2026-09-09T03:00:00")}, timelineDesiredMarkCount),
        utcDates({"2026-09-03T04:00:00", "2026-09-04T04:00:00", "2026-09-05T04:00:00", "2026-09-06T04:00:00",
            "2026-09-07T03:00:00", "2026-09-08T03:00:00", "2026-09-09T03:00:00"}));
}

TEST(ChartAxisTest, WeeklyMarksFallOnLocalMondays)
{
    REQUIRE_ZONE("Europe/Berlin");
    TimeZoneScope zone {"Europe/Berlin"};
    // Thirty days hold far more than seven daily marks, so the step grows to a week. Monday 16
    // March begins at 23:00 UTC on the 15th; after the change on 29 March the offset is two hours,
    // and Mondays begin at 22:00 UTC.
    auto marks
        = axisMarks({utc("2026-03-10T00:00:00"), utc("2026-04-09T00:00:00")}, timelineDesiredMarkCount);
    EXPECT_EQ(marks,
        utcDates(
            {"2026-03-15T23:00:00", "2026-03-22T23:00:00", "2026-03-29T22:00:00", "2026-04-05T22:00:00"}));
}

TEST(ChartAxisTest, UnusableRangesHaveNoMarksAndHugeOnesFew)
{
    TimeZoneScope zone {"UTC"};
    Date start = utc("2026-07-01T00:00:00");
    Date nan = Date::fromReferenceSeconds(std::numeric_limits<double>::quiet_NaN());
    // A NaN at either end, a range that ends before it starts and a desired count of zero each
    // give an empty list.
    EXPECT_TRUE(axisMarks({nan, start}, 4).empty());
    EXPECT_TRUE(axisMarks({start, nan}, 4).empty());
    EXPECT_TRUE(axisMarks({start + 60, start}, 4).empty());
    EXPECT_TRUE(axisMarks({start, start + 3600}, 0).empty());
    // About four thousand years.
    auto marks = axisMarks({Date::fromReferenceSeconds(-6.3e10), Date::fromReferenceSeconds(6.3e10)}, 4);
    // Bounds rather than exact dates: what matters is that a huge range still gets about the four
    // marks asked for.
    EXPECT_GE(marks.size(), 3u);
    EXPECT_LE(marks.size(), 5u);
}

TEST(ChartAxisTest, BatteryChartLabelsShowDatesOnlyBeyondOneDay)
{
    testing::LocaleScope locale {"en_US"};
    TimeZoneScope zone {"UTC"};
    Date mark = utc("2026-03-29T15:45:00");
    Date lower = utc("2026-03-29T00:00:00");
    // Exactly 86400 seconds still counts as one day and shows the time; half a second more
    // switches to the date. The character before PM is a narrow no-break space, not a plain one.
    EXPECT_EQ(axisDateLabel(mark, {lower, lower + 86400}), "3:45\u202fPM");
    EXPECT_EQ(axisDateLabel(mark, {lower, lower + 86400.5}), "Mar 29, 2026");
}

TEST(ChartAxisTest, TimelineLabelsAndEmptyDomainFollowTheScale)
{
    testing::LocaleScope locale {"en_US"};
    TimeZoneScope zone {"UTC"};
    Date mark = utc("2026-03-29T15:45:00");
    // 15:45 appears as 03:45, on the locale's twelve-hour clock but without AM or PM.
    EXPECT_EQ(timelineAxisLabel(mark, CustomTimelineScale::minute), "03:45");
    EXPECT_EQ(timelineAxisLabel(mark, CustomTimelineScale::hour), "Sun, 03");
    EXPECT_EQ(timelineAxisLabel(mark, CustomTimelineScale::day), "Mar 29");
    EXPECT_EQ(timelineAxisLabel(Date::fromReferenceSeconds(std::numeric_limits<double>::infinity()),
                  CustomTimelineScale::day),
        std::nullopt);

    // In seconds: three hours, seven days and thirty days.
    EXPECT_EQ(emptyTimelineSpan(CustomTimelineScale::minute), 10800);
    EXPECT_EQ(emptyTimelineSpan(CustomTimelineScale::hour), 604800);
    EXPECT_EQ(emptyTimelineSpan(CustomTimelineScale::day), 2592000);

    Date now = utc("2026-07-01T12:00:00");
    // Without columns the domain ends at now and reaches back by the empty span.
    EXPECT_EQ(timelineDomain({}, CustomTimelineScale::hour, now), (DateRange {now - 604800, now}));
    // The second column has no level but still counts towards the domain.
    std::vector<BatteryTimelineColumn> columns {
        {now - 7200, now - 3600, 0.5}, {now - 3600, now, std::nullopt}};
    // The domain runs from the first column's start to the last one's end, so the 99 extra seconds
    // on now have no effect.
    EXPECT_EQ(timelineDomain(columns, CustomTimelineScale::minute, now + 99), (DateRange {now - 7200, now}));
    // Out of order, so no domain can be read from them: the empty span stands in.
    std::vector<BatteryTimelineColumn> reversed {{now, now + 60, 0.5}, {now - 7200, now - 3600, 0.5}};
    // Taken from these columns, the domain would start at now and end an hour earlier.
    EXPECT_EQ(timelineDomain(reversed, CustomTimelineScale::minute, now), (DateRange {now - 10800, now}));
}

} // namespace
} // namespace jm
