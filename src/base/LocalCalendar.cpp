#include "base/LocalCalendar.h"

#include "base/ZoneRules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace jm {
namespace {

// Offsets and transitions are whole seconds, so unit boundaries are too.
using Seconds = std::int64_t;

// A boundary guessed from the local clock's fields is off by at most one clock change, far less
// than a day, so a search for the real one starts a day beyond the guess.
constexpr Seconds searchMargin = 86400;

// What names the unit that contains an instant, as the local clock shows it.
struct UnitName {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = -1;
    int minute = -1;
    long offset = 0;
    bool operator==(const UnitName&) const = default;
};

// The clock's fields in the given zone, or in the system's local zone when there is none.
std::optional<std::tm> localTime(const ZoneRules* zone, Seconds seconds)
{
    std::tm fields {};
    if (!zone) {
        auto value = static_cast<std::time_t>(seconds);
        if (!localtime_r(&value, &fields))
            return std::nullopt;
        return fields;
    }
    long offset = zone->offsetAt(seconds);
    auto value = static_cast<std::time_t>(seconds + offset);
    if (!gmtime_r(&value, &fields))
        return std::nullopt;
    fields.tm_gmtoff = offset;
    return fields;
}

UnitName unitName(CalendarUnit unit, const std::tm& fields)
{
    UnitName name {fields.tm_year, fields.tm_mon, fields.tm_mday};
    if (unit == CalendarUnit::day)
        return name;
    name.hour = fields.tm_hour;
    name.offset = fields.tm_gmtoff;
    if (unit == CalendarUnit::minute)
        name.minute = fields.tm_min;
    return name;
}

std::optional<UnitName> unitNameAt(const ZoneRules* zone, CalendarUnit unit, Seconds seconds)
{
    auto local = localTime(zone, seconds);
    return local ? std::optional(unitName(unit, *local)) : std::nullopt;
}

// Seconds the local clock shows since the unit began; exact unless the clock changed meanwhile.
Seconds secondsIntoUnit(CalendarUnit unit, const std::tm& fields)
{
    Seconds seconds = fields.tm_sec;
    if (unit != CalendarUnit::minute)
        seconds += Seconds(fields.tm_min) * 60;
    if (unit == CalendarUnit::day)
        seconds += Seconds(fields.tm_hour) * 3600;
    return seconds;
}

Seconds nominalLength(CalendarUnit unit)
{
    switch (unit) {
    case CalendarUnit::minute:
        return 60;
    case CalendarUnit::hour:
        return 3600;
    case CalendarUnit::day:
        return 86400;
    }
    return 86400;
}

// Whether `seconds` lies in the unit and the second before it does not.
std::optional<bool> isFirstSecond(
    const ZoneRules* zone, CalendarUnit unit, const UnitName& name, Seconds seconds)
{
    auto here = unitNameAt(zone, unit, seconds);
    auto before = unitNameAt(zone, unit, seconds - 1);
    if (!here || !before)
        return std::nullopt;
    return *here == name && *before != name;
}

// Bisects between a second inside the unit and one outside it, before the unit when looking for its
// start and after it when looking for its end. The result is the unit's first second, or the first
// second after the unit.
std::optional<Seconds> searchBoundary(
    const ZoneRules* zone, CalendarUnit unit, const UnitName& name, Seconds inside, Seconds outside)
{
    while (inside - outside > 1 || outside - inside > 1) {
        Seconds middle = inside + (outside - inside) / 2;
        auto middleName = unitNameAt(zone, unit, middle);
        if (!middleName)
            return std::nullopt;
        (*middleName == name ? inside : outside) = middle;
    }
    return outside < inside ? inside : outside;
}

std::optional<Seconds> unitStart(
    const ZoneRules* zone, CalendarUnit unit, const UnitName& name, Seconds seconds, const std::tm& fields)
{
    Seconds guess = seconds - secondsIntoUnit(unit, fields);
    auto exact = isFirstSecond(zone, unit, name, guess);
    if (!exact)
        return std::nullopt;
    if (*exact)
        return guess;
    // The clock changed within the unit: find where it began by what the clock shows.
    return searchBoundary(zone, unit, name, seconds, std::min(guess, seconds) - searchMargin);
}

std::optional<Seconds> unitEnd(
    const ZoneRules* zone, CalendarUnit unit, const UnitName& name, Seconds seconds, Seconds start)
{
    Seconds guess = start + nominalLength(unit);
    if (guess > seconds) {
        auto last = unitNameAt(zone, unit, guess - 1);
        auto next = unitNameAt(zone, unit, guess);
        if (!last || !next)
            return std::nullopt;
        if (*last == name && *next != name)
            return guess;
    }
    // The clock changes within the unit or right after it: find where it ends the same way.
    return searchBoundary(zone, unit, name, seconds, std::max(guess, seconds) + searchMargin);
}

std::optional<Seconds> wholeSeconds(Date date)
{
    double unixSeconds = std::floor(date.secondsSince1970());
    // Well inside the range of a 64-bit time, and far beyond any year a person can pick.
    if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15)
        return std::nullopt;
    return static_cast<Seconds>(unixSeconds);
}

} // namespace

LocalCalendar LocalCalendar::current()
{
    // The C library reads the zone setting once and keeps it; this follows a change since.
    tzset();
    return LocalCalendar();
}

std::optional<LocalCalendar> LocalCalendar::named(std::string_view zoneIdentifier)
{
    auto zone = ZoneRules::named(zoneIdentifier);
    if (!zone)
        return std::nullopt;
    LocalCalendar calendar;
    calendar.zone_ = std::move(zone);
    return calendar;
}

LocalCalendar LocalCalendar::fixedOffset(long utcOffsetSeconds)
{
    LocalCalendar calendar;
    calendar.zone_ = ZoneRules::fixed(utcOffsetSeconds);
    return calendar;
}

std::optional<CalendarInterval> LocalCalendar::interval(CalendarUnit unit, Date date) const
{
    auto seconds = wholeSeconds(date);
    if (!seconds)
        return std::nullopt;
    auto local = localTime(zone_.get(), *seconds);
    if (!local)
        return std::nullopt;
    UnitName name = unitName(unit, *local);
    auto start = unitStart(zone_.get(), unit, name, *seconds, *local);
    if (!start)
        return std::nullopt;
    auto end = unitEnd(zone_.get(), unit, name, *seconds, *start);
    if (!end || *end <= *start)
        return std::nullopt;
    return CalendarInterval {Date::fromUnixSeconds(double(*start)), Date::fromUnixSeconds(double(*end))};
}

std::optional<LocalClockReading> LocalCalendar::reading(Date date) const
{
    auto seconds = wholeSeconds(date);
    if (!seconds)
        return std::nullopt;
    auto local = localTime(zone_.get(), *seconds);
    if (!local)
        return std::nullopt;
    return LocalClockReading {local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
        local->tm_min, local->tm_sec, local->tm_wday, local->tm_gmtoff};
}

} // namespace jm
