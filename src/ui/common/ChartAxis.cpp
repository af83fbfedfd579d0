#include "ui/common/ChartAxis.h"

#include "base/LocalCalendar.h"
#include "ui/common/DateText.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace jm {
namespace {

struct AxisStep {
    CalendarUnit unit;
    std::int64_t count;
};

constexpr std::array<AxisStep, 15> stepLadder {{
    {CalendarUnit::minute, 1},
    {CalendarUnit::minute, 2},
    {CalendarUnit::minute, 5},
    {CalendarUnit::minute, 10},
    {CalendarUnit::minute, 15},
    {CalendarUnit::minute, 30},
    {CalendarUnit::hour, 1},
    {CalendarUnit::hour, 2},
    {CalendarUnit::hour, 3},
    {CalendarUnit::hour, 6},
    {CalendarUnit::hour, 12},
    {CalendarUnit::day, 1},
    {CalendarUnit::day, 2},
    {CalendarUnit::day, 7},
    {CalendarUnit::day, 14},
}};

constexpr double week = 7 * 86400.0;

// 1970-01-01 was a Thursday: adding this to a day number makes Mondays multiples of seven.
constexpr std::int64_t mondayShift = 3;

// No sound step needs more units than this; it only guards against a zone that never ends a unit.
constexpr int iterationLimit = 100000;

double nominalSeconds(const AxisStep& step)
{
    switch (step.unit) {
    case CalendarUnit::minute:
        return 60.0 * double(step.count);
    case CalendarUnit::hour:
        return 3600.0 * double(step.count);
    case CalendarUnit::day:
        break;
    }
    return 86400.0 * double(step.count);
}

AxisStep stepFor(double span, int desiredCount)
{
    for (const auto& step : stepLadder)
        if (span / nominalSeconds(step) <= desiredCount)
            return step;
    auto weeks = static_cast<std::int64_t>(std::ceil(span / desiredCount / week));
    return {CalendarUnit::day, 7 * weeks};
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t dayNumber(std::int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t yearOfEra = year - era * 400;
    std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::int64_t positiveRemainder(std::int64_t value, std::int64_t divisor)
{
    return ((value % divisor) + divisor) % divisor;
}

// Whether a unit's first second shows a whole multiple of the step on the local clock.
bool isAligned(const AxisStep& step, const LocalClockReading& clock)
{
    if (clock.second != 0)
        return false;
    if (step.unit == CalendarUnit::minute)
        return clock.minute % step.count == 0;
    return clock.minute == 0 && clock.hour % step.count == 0;
}

// Minutes and hours: every unit of the range in turn, kept where the clock shows a whole step. The
// chosen step keeps this to a few hundred units.
std::vector<Date> clockMarks(const LocalCalendar& calendar, const DateRange& range, const AxisStep& step)
{
    std::vector<Date> marks;
    auto unit = calendar.interval(step.unit, range.lowerBound);
    for (int index = 0; unit && unit->start <= range.upperBound && index < iterationLimit; ++index) {
        auto clock = calendar.reading(unit->start);
        if (unit->start >= range.lowerBound && clock && isAligned(step, *clock))
            marks.push_back(unit->start);
        unit = calendar.interval(step.unit, unit->end);
    }
    return marks;
}

std::int64_t alignedDayRemainder(const LocalClockReading& clock, std::int64_t count)
{
    std::int64_t shift = count % 7 == 0 ? mondayShift : 0;
    return positiveRemainder(dayNumber(clock.year, clock.month, clock.day) + shift, count);
}

// The local day `days` after the one that starts at `start`. Noon of that day is reached by adding
// whole nominal days: a clock change moves it by an hour or two, never off the day.
std::optional<CalendarInterval> dayAfter(const LocalCalendar& calendar, Date start, std::int64_t days)
{
    return calendar.interval(CalendarUnit::day, start + double(days) * 86400.0 + 43200.0);
}

// Days: local midnights (or a day's first second where clocks skip midnight) whose day number is a
// multiple of the step, reached by jumping whole steps rather than walking every day.
std::vector<Date> dayMarks(const LocalCalendar& calendar, const DateRange& range, std::int64_t count)
{
    std::vector<Date> marks;
    auto day = calendar.interval(CalendarUnit::day, range.lowerBound);
    if (day && day->start < range.lowerBound)
        day = calendar.interval(CalendarUnit::day, day->end);
    for (int index = 0; day && day->start <= range.upperBound && index < iterationLimit; ++index) {
        auto clock = calendar.reading(day->start);
        if (!clock)
            break;
        std::int64_t remainder = alignedDayRemainder(*clock, count);
        if (remainder != 0) {
            // Where a zone skips a whole day the landing can still be off; the next turn corrects it.
            day = dayAfter(calendar, day->start, count - remainder);
            continue;
        }
        marks.push_back(day->start);
        day = dayAfter(calendar, day->start, count);
    }
    return marks;
}

} // namespace

std::vector<Date> axisMarks(const DateRange& range, int desiredCount)
{
    if (!range.lowerBound.isFinite() || !range.upperBound.isFinite() || range.upperBound < range.lowerBound
        || desiredCount < 1)
        return {};
    AxisStep step = stepFor(range.upperBound - range.lowerBound, desiredCount);
    auto calendar = LocalCalendar::current();
    if (step.unit == CalendarUnit::day)
        return dayMarks(calendar, range, step.count);
    return clockMarks(calendar, range, step);
}

std::optional<std::string> axisDateLabel(Date date, const DateRange& range)
{
    if (range.upperBound - range.lowerBound > 86400)
        return dateText(date, DateStyle::abbreviated, TimeStyle::omitted);
    return dateText(date, DateStyle::omitted, TimeStyle::shortened);
}

std::optional<std::string> timelineAxisLabel(Date date, CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return hourMinuteAxisText(date);
    case CustomTimelineScale::hour:
        return weekdayHourAxisText(date);
    case CustomTimelineScale::day:
        break;
    }
    return monthDayAxisText(date);
}

double emptyTimelineSpan(CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return 3 * 3600.0;
    case CustomTimelineScale::hour:
        return 7 * 86400.0;
    case CustomTimelineScale::day:
        break;
    }
    return 30 * 86400.0;
}

DateRange timelineDomain(
    const std::vector<BatteryTimelineColumn>& columns, CustomTimelineScale scale, Date now)
{
    if (!columns.empty() && columns.front().start < columns.back().end)
        return {columns.front().start, columns.back().end};
    return {now - emptyTimelineSpan(scale), now};
}

} // namespace jm
