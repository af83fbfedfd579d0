/*
 * Turns dates into text by joining ICU skeletons and formatting them with the UTC offset a
 * LocalCalendar reads for the date. The functions that write a date meet in formatInZone, which
 * gives none when the calendar has no reading. datePattern takes no date and so needs no calendar,
 * and isSameLocalDay compares day intervals instead of texts.
 */
#include "ui/common/DateText.h"

#include "base/LocalCalendar.h"
#include "base/LocaleFormat.h"

#include <string_view>

namespace jm {
namespace {

// Skeletons name the fields; the locale decides their order, separators and hour cycle. "j" is the
// locale's hour with its day period, "J" the same hour without one.
std::string_view dateSkeleton(DateStyle style)
{
    return style == DateStyle::abbreviated ? "yMMMd" : "";
}

std::string_view timeSkeleton(TimeStyle style)
{
    switch (style) {
    case TimeStyle::omitted:
        return "";
    case TimeStyle::shortened:
        return "jmm";
    case TimeStyle::standard:
        return "jmmss";
    }
    return "";
}

std::optional<std::string> formatInZone(
    const LocalCalendar& calendar, Date date, std::string_view skeleton, std::string_view appended = {})
{
    // Read for the date itself, not for now: in a zone with daylight saving, a January and a July
    // date get different offsets.
    auto clock = calendar.reading(date);
    if (!clock)
        return std::nullopt;
    return formatDateSkeleton(date.secondsSince1970(), skeleton, appended, clock->utcOffsetSeconds);
}

std::optional<std::string> formatInSystemZone(
    Date date, std::string_view skeleton, std::string_view appended = {})
{
    return formatInZone(LocalCalendar::current(), date, skeleton, appended);
}

} // namespace

std::optional<std::string> dateText(Date date, DateStyle dateStyle, TimeStyle timeStyle)
{
    return dateText(date, dateStyle, timeStyle, LocalCalendar::current());
}

std::optional<std::string> dateText(
    Date date, DateStyle dateStyle, TimeStyle timeStyle, const LocalCalendar& calendar)
{
    std::string skeleton = std::string(dateSkeleton(dateStyle)) + std::string(timeSkeleton(timeStyle));
    // An empty skeleton skips the formatter, but the reading is still asked for, so a date that
    // cannot be converted gives none and not "".
    if (skeleton.empty())
        return calendar.reading(date) ? std::optional<std::string>("") : std::nullopt;
    return formatInZone(calendar, date, skeleton);
}

std::optional<std::string> datePattern(DateStyle dateStyle, TimeStyle timeStyle)
{
    std::string skeleton = std::string(dateSkeleton(dateStyle)) + std::string(timeSkeleton(timeStyle));
    // None here, unlike the empty text from dateText, lets dateTimeFieldFormat fall back to Qt's
    // short format.
    if (skeleton.empty())
        return std::nullopt;
    return dateSkeletonPattern(skeleton);
}

std::optional<std::string> exportRangeDateText(Date date)
{
    // Skeletons carry no ISO 8601 offset, so it follows the locale's pattern.
    return formatInSystemZone(date, "yMMMdjmmss", "XX");
}

std::optional<std::string> hourMinuteAxisText(Date date)
{
    return formatInSystemZone(date, "JJmm");
}

std::optional<std::string> weekdayHourAxisText(Date date)
{
    return formatInSystemZone(date, "EEEJJ");
}

std::optional<std::string> monthDayAxisText(Date date)
{
    return formatInSystemZone(date, "MMMd");
}

bool isSameLocalDay(Date first, Date second)
{
    auto calendar = LocalCalendar::current();
    auto firstDay = calendar.interval(CalendarUnit::day, first);
    auto secondDay = calendar.interval(CalendarUnit::day, second);
    // Both must exist before they are dereferenced. Whole intervals are compared, so 23:59 and
    // 00:01 two minutes later differ.
    return firstDay && secondDay && *firstDay == *secondDay;
}

} // namespace jm
