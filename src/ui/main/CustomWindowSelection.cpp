/*
 * Turns a raw selection and a list of columns into ranges the custom window can use, and words
 * them for display. The functions keep no state: each takes the selection and columns and returns
 * a new value, with none where the columns allow no answer. Most of the range functions first pass
 * the selection through `effectiveCustomSelection`, so the fields, their limits and the edits
 * agree on one clamped range. The columns must be in time order, since the timeline's ends are
 * read from the first and last.
 */
#include "ui/main/CustomWindowSelection.h"

#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"

#include <cmath>

namespace jm {
namespace {

Date earlier(Date first, Date second)
{
    return second < first ? second : first;
}

Date later(Date first, Date second)
{
    return second > first ? second : first;
}

// The range must be in order; were it reversed, the lower bound would win.
Date clamped(Date date, const DateRange& range)
{
    return later(range.lowerBound, earlier(date, range.upperBound));
}

double length(const DateRange& range)
{
    return range.upperBound - range.lowerBound;
}

// Bounds of a timeline the fields can work on: at least a minute long.
std::optional<DateRange> fieldBounds(const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = timelineBounds(columns);
    // The negated comparison also turns down a length that is not a number.
    if (!bounds || !(length(*bounds) >= shortestCustomInterval))
        return std::nullopt;
    return bounds;
}

// Whether a bound shows seconds: its time since 1970 is more than a millisecond off a whole minute.
bool hasSeconds(Date date)
{
    return std::abs(std::fmod(date.secondsSince1970(), 60.0)) > 0.001;
}

std::string textOr(const std::optional<std::string>& text)
{
    return text ? *text : std::string(unavailableText);
}

} // namespace

std::optional<DateRange> timelineBounds(const std::vector<BatteryTimelineColumn>& columns)
{
    // An empty list and one that doesn't end after it starts both count as no timeline.
    if (columns.empty() || !(columns.front().start < columns.back().end))
        return std::nullopt;
    return DateRange {columns.front().start, columns.back().end};
}

std::optional<DateRange> effectiveCustomSelection(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = timelineBounds(columns);
    if (!selection || !bounds)
        return std::nullopt;
    Date lower = clamped(selection->lowerBound, *bounds);
    Date upper = clamped(selection->upperBound, *bounds);
    if (upper - lower >= shortestCustomInterval)
        return DateRange {lower, upper};
    if (!(length(*bounds) >= shortestCustomInterval))
        return std::nullopt;
    // A selection left too short is widened to the minimum without leaving the timeline. On one
    // from 10:00 to 12:00 with a one-minute minimum, 11:59:30 to 12:30 is first clamped to 30
    // seconds, then its start moves back to 11:59 and the result is 11:59 to 12:00.
    Date start = earlier(bounds->upperBound - shortestCustomInterval, later(bounds->lowerBound, lower));
    return DateRange {start, start + shortestCustomInterval};
}

std::optional<DateRange> startDateRange(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = fieldBounds(columns);
    if (!bounds)
        return std::nullopt;
    auto effective = effectiveCustomSelection(selection, columns);
    Date end = effective ? earlier(effective->upperBound, bounds->upperBound) : bounds->upperBound;
    // The latest start stays one minimum interval before the current end, so the field can't cross
    // it. With 10:30 to 11:00 selected in 10:00 to 12:00, the start may lie from 10:00 to 10:59.
    return DateRange {bounds->lowerBound, end - shortestCustomInterval};
}

std::optional<DateRange> endDateRange(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = fieldBounds(columns);
    if (!bounds)
        return std::nullopt;
    auto effective = effectiveCustomSelection(selection, columns);
    Date start = effective ? later(effective->lowerBound, bounds->lowerBound) : bounds->lowerBound;
    // The mirror of the start's limits: with the same 10:30 to 11:00 selected, the end may lie
    // from 10:31 to 12:00.
    return DateRange {start + shortestCustomInterval, bounds->upperBound};
}

std::optional<Date> startFieldDate(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    if (auto effective = effectiveCustomSelection(selection, columns))
        return effective->lowerBound;
    // Without a selection the start field shows the beginning of the timeline and the end field
    // its end, so together they show the whole of it.
    if (auto range = startDateRange(selection, columns))
        return range->lowerBound;
    return std::nullopt;
}

std::optional<Date> endFieldDate(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    if (auto effective = effectiveCustomSelection(selection, columns))
        return effective->upperBound;
    if (auto range = endDateRange(selection, columns))
        return range->upperBound;
    return std::nullopt;
}

std::optional<DateRange> setCustomStart(
    Date start, const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = timelineBounds(columns);
    if (!bounds)
        return std::nullopt;
    auto effective = effectiveCustomSelection(selection, columns);
    Date end = effective ? effective->upperBound : bounds->upperBound;
    // The end holds still and the start gives way. With 10:30 to 11:00 selected, asking for 11:20
    // gives 10:59, one minimum interval before the end.
    Date newStart = later(
        bounds->lowerBound, earlier(start, earlier(end, bounds->upperBound) - shortestCustomInterval));
    return DateRange {newStart, later(end, newStart + shortestCustomInterval)};
}

std::optional<DateRange> setCustomEnd(
    Date end, const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = timelineBounds(columns);
    if (!bounds)
        return std::nullopt;
    auto effective = effectiveCustomSelection(selection, columns);
    Date start = effective ? effective->lowerBound : bounds->lowerBound;
    // Here the start holds still: with 10:30 to 11:00 selected, asking for an end of 10:10 gives
    // 10:31.
    Date newEnd
        = earlier(later(end, later(start, bounds->lowerBound) + shortestCustomInterval), bounds->upperBound);
    return DateRange {earlier(start, newEnd - shortestCustomInterval), newEnd};
}

std::optional<DateRange> selectCustomDuration(
    int minutes, const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns)
{
    auto bounds = timelineBounds(columns);
    // Widened before multiplying, so a large number of minutes can't overflow an int.
    double seconds = double(std::int64_t(minutes) * 60);
    if (!bounds || seconds > length(*bounds))
        return std::nullopt;
    auto effective = effectiveCustomSelection(selection, columns);
    Date end = effective ? effective->upperBound : bounds->upperBound;
    // The end moves later when too little time lies before it. On 10:00 to 12:00 with a selection
    // ending at 10:20, 60 minutes pushes the end to 11:00 and gives 10:00 to 11:00.
    end = earlier(later(end, bounds->lowerBound + seconds), bounds->upperBound);
    return DateRange {end - seconds, end};
}

std::optional<DateRange> fittedCustomSelection(
    const DateRange& range, const std::vector<BatteryTimelineColumn>& columns)
{
    if (columns.empty())
        return std::nullopt;
    // Clamped by hand rather than through the bounds, since a malformed list may end before it starts.
    Date first = columns.front().start;
    Date last = columns.back().end;
    Date lower = later(first, earlier(range.lowerBound, last));
    Date upper = later(first, earlier(range.upperBound, last));
    if (lower < upper)
        return DateRange {lower, upper};
    // A range that misses the columns clamps to a single point, and the last column is taken
    // instead. With hourly columns from 10:00 to 12:00, 8:00 to 9:00 becomes 11:00 to 12:00.
    return DateRange {columns.back().start, columns.back().end};
}

std::string customSelectionTitle(
    const std::optional<DateRange>& effectiveSelection, std::string (*duration)(double))
{
    if (!effectiveSelection)
        return "Select an interval";
    // The caller supplies the wording of the length, which is passed in seconds.
    return duration(length(*effectiveSelection)) + " selected";
}

std::string customSelectionDetail(const std::optional<DateRange>& effectiveSelection)
{
    if (!effectiveSelection)
        return "Click or drag across the chart";
    Date lower = effectiveSelection->lowerBound;
    Date upper = effectiveSelection->upperBound;
    // One style serves both ends, so seconds on either bound show on both.
    TimeStyle time = hasSeconds(lower) || hasSeconds(upper) ? TimeStyle::standard : TimeStyle::shortened;
    // The day is left out when both ends fall on the same local day, and otherwise written on
    // both.
    DateStyle date = isSameLocalDay(lower, upper) ? DateStyle::omitted : DateStyle::abbreviated;
    return textOr(dateText(lower, date, time)) + "\u2013" + textOr(dateText(upper, date, time));
}

std::string customScaleSentence(CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return "Each column represents one minute. This view covers the last three hours.";
    case CustomTimelineScale::hour:
        return "Each column represents one hour. This view covers the last seven days.";
    case CustomTimelineScale::day:
        return "Each column represents one day. This view covers the last thirty days.";
    }
    return {};
}

std::string customScaleTitle(CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return "Minute";
    case CustomTimelineScale::hour:
        return "Hour";
    case CustomTimelineScale::day:
        return "Day";
    }
    return {};
}

std::string customDurationTitle(int minutes)
{
    // Whole hours are shortened, so 120 gives "2h" while 90 stays "90m"; 0 is kept out of the
    // hours and gives "0m".
    if (minutes > 0 && minutes % 60 == 0)
        return std::to_string(minutes / 60) + "h";
    return std::to_string(minutes) + "m";
}

std::string customDurationHelp(int minutes)
{
    return "Select " + std::to_string(minutes) + " minutes ending at the current selection's end";
}

std::string customDurationAccessibilityLabel(int minutes)
{
    return "Select a " + std::to_string(minutes) + "-minute interval";
}

} // namespace jm
