#pragma once

#include "base/Date.h"
#include "base/LocalCalendar.h"

#include <optional>
#include <string>

namespace jm {

// Dates for people: the words, field order and numerals are the user's locale's, while the wall
// time is the system's. ICU's own zone table lags behind the system's zone data, so every date is
// formatted with the offset that the system's zone (the TZ variable, else the machine's zone file)
// has at that very instant, and ICU never chooses the offset itself.
//
// Hidden fields are truncated, never rounded: 12:34:59.9 shown without seconds reads 12:34.
// Every function gives none for a date that is not finite or lies beyond what the system can
// convert to local time.

enum class DateStyle {
    omitted,
    abbreviated, // "Mar 29, 2026"
};

enum class TimeStyle {
    omitted,
    shortened, // hours and minutes, with a day period where the locale uses one: "3:45 PM"
    standard, // with seconds: "3:45:12 PM"
};

// The date in the given styles, in the locale's order: "Mar 29, 2026, 3:45 PM". Both styles omitted
// give an empty text.
std::optional<std::string> dateText(Date date, DateStyle dateStyle, TimeStyle timeStyle);
// The same in the given calendar's zone instead of the system's.
std::optional<std::string> dateText(
    Date date, DateStyle dateStyle, TimeStyle timeStyle, const LocalCalendar& calendar);

// The ICU pattern that dateText writes with these styles in the current locale ("MMM d, y, h:mm a"
// in English); none when ICU cannot build it or both styles are omitted.
std::optional<std::string> datePattern(DateStyle dateStyle, TimeStyle timeStyle);

// The export review's From and To: year, abbreviated month, day, hour (with a day period where the
// locale uses one), minute, two-digit second and the short ISO 8601 offset ("Mar 29, 2026, 3:45:12
// PM +0200"; "Z" at a zero offset).
std::optional<std::string> exportRangeDateText(Date date);

// The custom timeline's axis texts. Minute scale: two-digit hour and minute without a day period
// ("03:45" in English, "15:45" in German). Hour scale: abbreviated weekday and two-digit hour without
// a day period ("Sun, 03"). Day scale: abbreviated month and day ("Mar 29").
std::optional<std::string> hourMinuteAxisText(Date date);
std::optional<std::string> weekdayHourAxisText(Date date);
std::optional<std::string> monthDayAxisText(Date date);

// Whether both dates fall on the same local calendar day; false when either has no local day.
bool isSameLocalDay(Date first, Date second);

} // namespace jm
