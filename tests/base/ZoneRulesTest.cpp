#include "base/ZoneRules.h"
#include "base/LocalCalendar.h"
#include "base/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <ctime>

namespace jm {
namespace {

using testing::TimeZoneScope;
using testing::utcSeconds;

// The C library reads the same zone files: a named zone must agree with it wherever it is the
// local zone, also beyond the transitions a file lists, where its POSIX rule takes over.
TEST(ZoneRules, NamedZonesAgreeWithTheCLibrary)
{
    const char* zones[] = {"Europe/Berlin", "America/Santiago", "Australia/Lord_Howe", "Asia/Kolkata",
        "America/New_York", "Pacific/Chatham", "Africa/Casablanca", "Etc/GMT"};
    for (const char* zone : zones) {
        if (!TimeZoneScope::isInstalled(zone)) {
            ADD_FAILURE() << "the zone data for " << zone << " is not installed";
            continue;
        }
        auto rules = ZoneRules::named(zone);
        ASSERT_TRUE(rules) << zone;
        TimeZoneScope scope {zone};
        // Every 7 hours 13 minutes from 1960 to 2100, so every transition's neighbourhood is met.
        for (std::int64_t at = -315619200; at < 4102444800; at += 25980) {
            auto value = static_cast<std::time_t>(at);
            std::tm fields {};
            ASSERT_TRUE(localtime_r(&value, &fields));
            ASSERT_EQ(rules->offsetAt(at), fields.tm_gmtoff) << zone << " at " << at;
        }
    }
}

TEST(ZoneRules, RefusesNamesOutsideTheZoneFolderAndBrokenFiles)
{
    for (const char* name : {"", "/etc/passwd", "../zoneinfo/Europe/Berlin", "Europe/../Europe/Berlin",
             "Europe//Berlin", "No/Such_Zone", "Europe/Berlin\n"})
        EXPECT_FALSE(ZoneRules::named(name)) << name;
    EXPECT_FALSE(ZoneRules::fromZoneFile("TZif2"));
    EXPECT_FALSE(ZoneRules::fromZoneFile(std::string(60, '\0')));
}

TEST(ZoneRules, ReadsPosixRules)
{
    auto berlin = ZoneRules::parsePosixRule("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->standardOffset, 3600);
    EXPECT_EQ(berlin->daylightOffset, 7200);
    EXPECT_EQ(berlin->end.time, 3 * 3600);
    auto fixed = ZoneRules::parsePosixRule("<+0530>-5:30");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->standardOffset, 19800);
    EXPECT_FALSE(fixed->daylightOffset);
    for (const char* broken :
        {"", "C-1", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,J0,J365"})
        EXPECT_FALSE(ZoneRules::parsePosixRule(broken)) << broken;
}

// A named calendar keeps its own zone whatever the process's zone is.
TEST(ZoneRules, NamedCalendarIgnoresTheLocalZone)
{
    if (!TimeZoneScope::isInstalled("Europe/Berlin"))
        GTEST_SKIP() << "the zone data for Europe/Berlin is not installed";
    TimeZoneScope scope {"America/Santiago"};
    auto berlin = LocalCalendar::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    auto day = berlin->interval(CalendarUnit::day, Date::fromUnixSeconds(utcSeconds("2026-10-25T12:00:00")));
    ASSERT_TRUE(day);
    EXPECT_EQ(day->start.secondsSince1970(), utcSeconds("2026-10-24T22:00:00"));
    EXPECT_EQ(day->end - day->start, 25 * 3600);
    auto gmt
        = LocalCalendar::fixedOffset(0).reading(Date::fromUnixSeconds(utcSeconds("2026-10-03T23:59:59")));
    ASSERT_TRUE(gmt);
    EXPECT_EQ(gmt->hour, 23);
    EXPECT_EQ(gmt->utcOffsetSeconds, 0);
}

} // namespace
} // namespace jm
