/*
 * Checks the texts made from dates: full dates and times, the export form with its offset, short
 * axis texts, and the test for two dates on one local day. Each test fixes the zone, the locale or
 * both before asking for text, since the results depend on them. Moments are given in UTC, so the
 * expected text shows the conversion to local time. Dates that cannot be converted must yield no
 * text.
 */
#include "ui/common/DateText.h"

#include "base/TimeZoneScope.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

using testing::TimeZoneScope;
using testing::utcSeconds;

// The fraction is added separately, for moments just short of the next full second.
Date utc(const char* text, double fraction = 0)
{
    return Date::fromUnixSeconds(utcSeconds(text) + fraction);
}

// GTEST_SKIP returns from the enclosing function, so use this in the test body itself and before
// the zone is set.
#define REQUIRE_ZONE(zone)                                                                                   \
    if (!TimeZoneScope::isInstalled(zone))                                                                   \
    GTEST_SKIP() << "the zone data for " zone " is not installed"

TEST(DateTextTest, WallTimeFollowsTheSystemZoneAcrossAClockChange)
{
    REQUIRE_ZONE("Europe/Berlin");
    testing::LocaleScope locale {"en_US"};
    TimeZoneScope zone {"Europe/Berlin"};
    // Clocks went from 02:00 to 03:00 at 01:00 UTC.
    EXPECT_EQ(dateText(utc("2026-03-29T00:30:00"), DateStyle::abbreviated, TimeStyle::shortened),
        "Mar 29, 2026, 1:30\u202fAM");
    // One real hour after the moment above, but two hours later on the wall clock.
    EXPECT_EQ(dateText(utc("2026-03-29T01:30:00"), DateStyle::abbreviated, TimeStyle::shortened),
        "Mar 29, 2026, 3:30\u202fAM");
    // The offset belongs to the moment, not to the zone as a whole: it changes from +0100 to +0200
    // between these two lines.
    EXPECT_EQ(exportRangeDateText(utc("2026-03-29T00:30:00")), "Mar 29, 2026, 1:30:00\u202fAM +0100");
    EXPECT_EQ(exportRangeDateText(utc("2026-03-29T01:30:00")), "Mar 29, 2026, 3:30:00\u202fAM +0200");
}

TEST(DateTextTest, HiddenFieldsAreTruncatedNotRounded)
{
    testing::LocaleScope locale {"en_US"};
    TimeZoneScope zone {"UTC"};
    // Rounding would turn 13:04:59.9 into 1:05, and the case at 23:59:59.9 below into 2 July.
    Date almostNextMinute = utc("2026-07-01T13:04:59", 0.9);
    EXPECT_EQ(dateText(almostNextMinute, DateStyle::omitted, TimeStyle::standard), "1:04:59\u202fPM");
    EXPECT_EQ(dateText(almostNextMinute, DateStyle::omitted, TimeStyle::shortened), "1:04\u202fPM");
    EXPECT_EQ(
        dateText(utc("2026-07-01T23:59:59", 0.9), DateStyle::abbreviated, TimeStyle::omitted), "Jul 1, 2026");
    // An offset of zero is written as Z, not as +0000.
    EXPECT_EQ(exportRangeDateText(almostNextMinute), "Jul 1, 2026, 1:04:59\u202fPM Z");
}

TEST(DateTextTest, OffsetComesFromTheSystemEvenForAZoneIcuDoesNotKnow)
{
    testing::LocaleScope locale {"en_US"};
    // A POSIX rule of the C library, three hours east of UTC, with no name in any zone table.
    TimeZoneScope zone {"QQQ-3"};
    // In POSIX rules a negative number lies east of UTC, so 12:00 UTC is 15:00 here.
    EXPECT_EQ(dateText(utc("2026-07-01T12:00:00"), DateStyle::omitted, TimeStyle::shortened), "3:00\u202fPM");
}

TEST(DateTextTest, AxisTextsHaveNoDayPeriod)
{
    TimeZoneScope zone {"UTC"};
    Date afternoon = utc("2026-03-29T15:45:00");
    {
        testing::LocaleScope locale {"en_US"};
        // The hour follows the locale's clock: 03 in en_US, where no AM or PM is added, and 15 in
        // de_DE.
        EXPECT_EQ(hourMinuteAxisText(afternoon), "03:45");
        EXPECT_EQ(weekdayHourAxisText(afternoon), "Sun, 03");
        EXPECT_EQ(monthDayAxisText(afternoon), "Mar 29");
    }
    testing::LocaleScope locale {"de_DE"};
    EXPECT_EQ(hourMinuteAxisText(afternoon), "15:45");
    EXPECT_EQ(monthDayAxisText(afternoon), "29. M\u00e4rz");
    EXPECT_EQ(dateText(afternoon, DateStyle::abbreviated, TimeStyle::shortened), "29. M\u00e4rz 2026, 15:45");
}

TEST(DateTextTest, DatesWithoutALocalTimeHaveNoText)
{
    testing::LocaleScope locale {"en_US"};
    // 1e300 is finite, yet far beyond any calendar date, so checking for NaN and infinity alone is
    // not enough.
    for (double seconds :
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        Date date = Date::fromReferenceSeconds(seconds);
        EXPECT_EQ(dateText(date, DateStyle::abbreviated, TimeStyle::standard), std::nullopt);
        EXPECT_EQ(exportRangeDateText(date), std::nullopt);
        EXPECT_EQ(hourMinuteAxisText(date), std::nullopt);
        // Such a date is not even on the same day as itself.
        EXPECT_FALSE(isSameLocalDay(date, date));
    }
    EXPECT_EQ(dateText(Date(), DateStyle::omitted, TimeStyle::omitted), "");
}

TEST(DateTextTest, SameLocalDayCountsTheRepeatedHourOnce)
{
    REQUIRE_ZONE("America/Santiago");
    TimeZoneScope zone {"America/Santiago"};
    // At 03:00 UTC on 2026-04-05 clocks went back from midnight to 23:00 of the 4th.
    Date firstHalfPast = utc("2026-04-05T02:30:00");
    // The offset is -3 hours before the change and -4 after it, so 02:30 and 03:30 UTC both read
    // 23:30 on the 4th.
    Date secondHalfPast = utc("2026-04-05T03:30:00");
    Date midnight = utc("2026-04-05T04:00:00");
    EXPECT_TRUE(isSameLocalDay(firstHalfPast, secondHalfPast));
    EXPECT_FALSE(isSameLocalDay(secondHalfPast, midnight));
    // 03:59:59 UTC on the 6th is 23:59:59 local time on the 5th. Comparing UTC days would wrongly
    // separate the two.
    EXPECT_TRUE(isSameLocalDay(midnight, utc("2026-04-06T03:59:59")));
}

} // namespace
} // namespace jm
