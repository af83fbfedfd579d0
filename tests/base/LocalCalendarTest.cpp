/*
 * Checks which minute, hour or day a moment falls in by the local clock, also where an offset
 * change makes a day longer or shorter. Where the zone matters, a test creates a TimeZoneScope
 * first and asks LocalCalendar::current() for its calendar only then. Expected ends are written as
 * UTC texts, which utc() turns into dates, so they do not depend on the zone being tested.
 */
#include "base/LocalCalendar.h"
#include "base/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <cmath>

namespace jm {
namespace {

using testing::TimeZoneScope;
using testing::utcSeconds;

// A text that does not parse aborts the whole test program inside utcSeconds; it does not just
// fail one case.
Date utc(const char* text)
{
    return Date::fromUnixSeconds(utcSeconds(text));
}

std::string describe(const std::optional<CalendarInterval>& interval)
{
    if (!interval)
        return "none";
    return std::to_string(interval->start.secondsSince1970()) + "..."
        + std::to_string(interval->end.secondsSince1970());
}

TEST(LocalCalendar, UnitsFollowTheLocalClockAcrossOffsetChanges)
{
    struct Case {
        const char* zone;
        CalendarUnit unit;
        const char* instant;
        const char* start;
        const char* end;
        const char* why;
    };
    // The start and end are UTC times of local boundaries. For Asia/Kolkata, 10:00 UTC is 15:30
    // local time, so its hour runs from 15:00 to 16:00, which is 09:30 to 10:30 UTC.
    const Case cases[] = {
        {"UTC", CalendarUnit::minute, "2025-01-01T10:30:40", "2025-01-01T10:30:00", "2025-01-01T10:31:00",
            "plain minute"},
        {"UTC", CalendarUnit::day, "2025-01-01T10:30:40", "2025-01-01T00:00:00", "2025-01-02T00:00:00",
            "plain day"},
        // Clocks skip from 00:00 to 01:00: the day starts at 01:00 local time and lasts 23 hours.
        {"America/Santiago", CalendarUnit::day, "2025-09-07T15:00:00", "2025-09-07T04:00:00",
            "2025-09-08T03:00:00", "day without a midnight"},
        {"America/Santiago", CalendarUnit::day, "2025-09-06T15:00:00", "2025-09-06T04:00:00",
            "2025-09-07T04:00:00", "day before the skipped midnight"},
        {"America/Santiago", CalendarUnit::hour, "2025-09-07T04:30:00", "2025-09-07T04:00:00",
            "2025-09-07T05:00:00", "first hour after the skip"},
        // Clocks go back from 00:00 to 23:00 of the same date: a 25-hour day.
        {"America/Santiago", CalendarUnit::day, "2025-04-05T15:00:00", "2025-04-05T03:00:00",
            "2025-04-06T04:00:00", "day with a repeated hour"},
        // 02:00 to 03:00 happens twice; each is an hour of its own.
        {"Europe/Berlin", CalendarUnit::hour, "2025-10-26T00:30:00", "2025-10-26T00:00:00",
            "2025-10-26T01:00:00", "first of a repeated hour"},
        {"Europe/Berlin", CalendarUnit::hour, "2025-10-26T01:30:00", "2025-10-26T01:00:00",
            "2025-10-26T02:00:00", "second of a repeated hour"},
        {"Asia/Kolkata", CalendarUnit::hour, "2025-01-01T10:00:00", "2025-01-01T09:30:00",
            "2025-01-01T10:30:00", "half-hour offset"},
    };
    // The zones are checked before the first case runs, so one missing zone skips the entire
    // table, its UTC rows included.
    for (const auto& entry : cases) {
        if (!TimeZoneScope::isInstalled(entry.zone))
            GTEST_SKIP() << "zone data for " << entry.zone << " is not installed (package tzdata)";
    }
    for (const auto& entry : cases) {
        // Lives for one pass of the loop, so TZ is back at its earlier setting before the next
        // case.
        TimeZoneScope zone(entry.zone);
        auto interval = LocalCalendar::current().interval(entry.unit, utc(entry.instant));
        // The parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(interval, (CalendarInterval {utc(entry.start), utc(entry.end)}))
            << entry.zone << ", " << entry.why << ": " << describe(interval);
    }
}

TEST(LocalCalendar, AFractionOfASecondBelongsToItsSecond)
{
    TimeZoneScope zone("UTC");
    auto calendar = LocalCalendar::current();
    // This is 10:30:59.75. Rounding to the nearest second would give 10:31:00 and so the next
    // minute; the fraction has to be rounded down.
    auto justBefore = calendar.interval(CalendarUnit::minute, utc("2025-01-01T10:31:00") - 0.25);
    ASSERT_TRUE(justBefore);
    EXPECT_EQ(justBefore->start, utc("2025-01-01T10:30:00"));
}

TEST(LocalCalendar, FollowsAChangedZoneSetting)
{
    if (!TimeZoneScope::isInstalled("Asia/Kolkata"))
        GTEST_SKIP() << "zone data for Asia/Kolkata is not installed (package tzdata)";
    Date instant = utc("2025-01-01T10:00:00");
    TimeZoneScope first("UTC");
    auto inUTC = LocalCalendar::current().interval(CalendarUnit::day, instant);
    // Remembers "UTC" as its previous setting and is destroyed before the first scope, so the two
    // undo their changes in the right order.
    TimeZoneScope second("Asia/Kolkata");
    auto inKolkata = LocalCalendar::current().interval(CalendarUnit::day, instant);
    ASSERT_TRUE(inUTC && inKolkata);
    EXPECT_EQ(inUTC->start, utc("2025-01-01T00:00:00"));
    // Midnight in Kolkata comes 5 hours 30 minutes before midnight UTC, hence 18:30 on the day
    // before.
    EXPECT_EQ(inKolkata->start, utc("2024-12-31T18:30:00"));
}

TEST(LocalCalendar, NoUnitForUnusableDates)
{
    auto calendar = LocalCalendar::current();
    // 1e300 is finite but far beyond a 64-bit count of seconds, so a check for NaN and infinity
    // alone would let it through.
    for (double seconds : {double(NAN), double(INFINITY), -double(INFINITY), 1e300})
        EXPECT_FALSE(calendar.interval(CalendarUnit::day, Date::fromUnixSeconds(seconds))) << seconds;
}

} // namespace
} // namespace jm
