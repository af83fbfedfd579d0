#pragma once

#include "base/Date.h"

#include <memory>
#include <optional>
#include <string_view>

namespace jm {

class ZoneRules;

enum class CalendarUnit { minute, hour, day };

// One unit of the calendar: from its first second up to, not including, the first second of the
// next unit.
struct CalendarInterval {
    Date start;
    Date end;
    bool operator==(const CalendarInterval&) const = default;
};

// The local clock's fields at one instant.
struct LocalClockReading {
    int year = 0; // e.g. 2026
    int month = 0; // 1 to 12
    int day = 0; // 1 to 31
    int hour = 0; // 0 to 23
    int minute = 0; // 0 to 59
    int second = 0; // 0 to 60
    int weekday = 0; // 0 is Sunday
    long utcOffsetSeconds = 0; // east of UTC is positive
    bool operator==(const LocalClockReading&) const = default;
};

// The user's calendar: the Gregorian calendar in the system's time zone (the TZ variable, else the
// machine's zone file), with offsets and transitions from the C library's zone data. ICU keeps a
// zone table of its own that falls behind the system's, so calendar arithmetic never goes through
// it.
//
// Units are found by what the local clock shows, not by fixed lengths: a day is every second whose
// local date is the same, so it lasts 23 or 25 hours when clocks change and starts at 01:00 where
// clocks skip midnight. An hour or minute is also told apart by its offset, so the hour shown twice
// when clocks go back is two hours.
class LocalCalendar {
public:
    // The calendar as the user's settings are at this moment: the time zone setting is read again.
    static LocalCalendar current();

    // The Gregorian calendar in a named zone of the same system zone data ("Europe/Berlin"); none
    // when the system has no such zone.
    static std::optional<LocalCalendar> named(std::string_view zoneIdentifier);

    // The Gregorian calendar at a fixed offset east of UTC (0 is GMT).
    static LocalCalendar fixedOffset(long utcOffsetSeconds);

    // The unit that contains the date. None when the date is not finite or lies beyond what the C
    // library can convert.
    std::optional<CalendarInterval> interval(CalendarUnit unit, Date date) const;

    // What the local clock shows at the date (whole seconds, fractions truncated) and the zone's
    // offset from UTC at that instant. None as for interval().
    std::optional<LocalClockReading> reading(Date date) const;

private:
    LocalCalendar() = default;
    // None for the system's local zone, which the C library keeps.
    std::shared_ptr<const ZoneRules> zone_;
};

} // namespace jm
