/*
 * Turns activity buckets into chart readings, an axis top, keyboard targets and interval texts.
 * Each reading goes through activityValue, so the written value and the axis agree on which
 * readings count. steppedActivityPoint first asks activityPoint for the current bucket, then moves
 * by list index, or searches outward when the date lies in none. activityIntervalLabel chooses one
 * skeleton from both ends before it formats either. The searches treat list order as time order,
 * so callers pass buckets in ascending order.
 */
#include "ui/common/ActivityMetrics.h"

#include "base/LocaleFormat.h"
#include "ui/common/DisplayFormatters.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// A largest reading of 50 gives an axis top of 56, so the peak stays below the upper edge.
constexpr double axisHeadroom = 1.12;

// NaN and the infinities fail isfinite; negative zero passes, because -0.0 >= 0 is true.
bool isUsable(double value)
{
    return std::isfinite(value) && value >= 0;
}

std::string_view unitSuffix(ApplicationActivityMetric metric)
{
    switch (metric) {
    case ApplicationActivityMetric::cpu:
        return "% CPU load";
    case ApplicationActivityMetric::disk:
        return " kB/s disk traffic";
    case ApplicationActivityMetric::wakeups:
        return " wakeups per second";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The whole nanoseconds past the second, as a calendar with whole-second offsets reads them.
bool hasFractionalSecond(Date date)
{
    double seconds = date.secondsSince1970();
    double fraction = seconds - std::floor(seconds);
    // Taking the floor keeps the fraction positive before 1970 too: -0.25 gives 0.75. A fraction
    // that rounds up to a full 1000000000 ns becomes 0 by the remainder and counts as a whole
    // second.
    return std::llround(fraction * 1e9) % 1000000000 != 0;
}

bool isOffTheMinute(Date date, const LocalCalendar& calendar)
{
    auto clock = calendar.reading(date);
    return (clock && clock->second != 0) || hasFractionalSecond(date);
}

bool isSameDay(Date first, Date second, const LocalCalendar& calendar)
{
    auto firstDay = calendar.interval(CalendarUnit::day, first);
    auto secondDay = calendar.interval(CalendarUnit::day, second);
    // A date the calendar cannot place counts as a different day, so the label then shows the date
    // rather than leaving it out.
    return firstDay && secondDay && *firstDay == *secondDay;
}

bool offsetsDiffer(Date first, Date second, const LocalCalendar& calendar)
{
    auto firstClock = calendar.reading(first);
    auto secondClock = calendar.reading(second);
    // Without both readings there is nothing to compare, and no zone is asked for.
    return firstClock && secondClock && firstClock->utcOffsetSeconds != secondClock->utcOffsetSeconds;
}

std::optional<std::string> formatEndpoint(
    Date date, const std::string& skeleton, bool showsZone, const LocalCalendar& calendar)
{
    // The offset is read for this very date, so two ends on either side of a clock change are each
    // written in their own offset.
    auto clock = calendar.reading(date);
    if (!clock)
        return std::nullopt;
    // "z" at a fixed offset is the locale's short GMT form, which differs between standard and
    // daylight time because their offsets do.
    return formatDateSkeleton(
        date.secondsSince1970(), skeleton, showsZone ? "z" : "", clock->utcOffsetSeconds);
}

} // namespace

std::string_view rawValue(ApplicationActivityMetric metric)
{
    switch (metric) {
    case ApplicationActivityMetric::cpu:
        return "CPU";
    case ApplicationActivityMetric::disk:
        return "Disk";
    case ApplicationActivityMetric::wakeups:
        return "Wakeups";
    }
    return "";
}

std::optional<ApplicationActivityMetric> activityMetricFromRawValue(std::string_view text)
{
    // Searching through rawValue keeps parsing and naming in step: a changed name is accepted here
    // at once.
    for (auto metric : allActivityMetrics()) {
        if (rawValue(metric) == text)
            return metric;
    }
    return std::nullopt;
}

const std::vector<ApplicationActivityMetric>& allActivityMetrics()
{
    static const std::vector<ApplicationActivityMetric> metrics {
        ApplicationActivityMetric::cpu, ApplicationActivityMetric::disk, ApplicationActivityMetric::wakeups};
    return metrics;
}

std::optional<double> activityValue(ApplicationActivityMetric metric, const AppActivityPoint& point)
{
    double raw = 0;
    switch (metric) {
    case ApplicationActivityMetric::cpu:
        // Unverified CPU time gives no reading rather than 0, so it neither reads as idle nor
        // counts towards the axis.
        if (!point.hasVerifiedCPUTime || !point.cpuPercent)
            return std::nullopt;
        raw = *point.cpuPercent;
        break;
    case ApplicationActivityMetric::disk:
        // 1500 bytes per second become 1.5 kB/s.
        raw = point.diskBytesPerSecond / 1000;
        break;
    case ApplicationActivityMetric::wakeups:
        raw = point.wakeupsPerSecond;
        break;
    }
    // A negative zero is a recorded zero and reads as one.
    return isUsable(raw) ? std::optional(raw == 0 ? 0.0 : raw) : std::nullopt;
}

std::string formattedActivityValue(ApplicationActivityMetric metric, const AppActivityPoint& point)
{
    auto value = activityValue(metric, point);
    if (!value)
        return std::string(unavailableText);
    return decimalText(*value, 0, 1) + std::string(unitSuffix(metric));
}

double activityAxisUpperBound(const std::vector<AppActivityPoint>& points, ApplicationActivityMetric metric)
{
    std::optional<double> largest;
    for (const auto& point : points) {
        auto value = activityValue(metric, point);
        if (value && (!largest || *value > *largest))
            largest = value;
    }
    // A top of 0 would leave the axis without height, so an all-zero chart gets the same bound as
    // an empty one.
    if (!largest || *largest == 0)
        return 1;
    double bound = *largest * axisHeadroom;
    // A reading near the largest double overflows to infinity when multiplied; the reading itself
    // is still finite.
    return std::isfinite(bound) ? bound : *largest;
}

std::optional<AppActivityPoint> activityPoint(Date date, const std::vector<AppActivityPoint>& points)
{
    if (!date.isFinite() || points.empty())
        return std::nullopt;
    for (const auto& point : points) {
        // A date on the border of two touching buckets belongs to the later one, because the end
        // is exclusive.
        if (point.start <= date && date < point.end)
            return point;
    }
    // Only the end of the last bucket is inclusive. With buckets 0–60 and 120–180, 60 finds
    // nothing while 180 finds the second.
    if (points.back().end == date)
        return points.back();
    return std::nullopt;
}

std::optional<AppActivityPoint> steppedActivityPoint(
    std::optional<Date> date, std::int64_t step, const std::vector<AppActivityPoint>& points)
{
    if (points.empty())
        return std::nullopt;
    if (step == 0)
        return date ? activityPoint(*date, points) : std::nullopt;
    bool right = step > 0;
    if (!date || !date->isFinite())
        return right ? points.front() : points.back();

    if (auto current = activityPoint(*date, points)) {
        // activityPoint hands back a copy, so its place in the list is found again by its start.
        auto found = std::find_if(points.begin(), points.end(),
            [&](const AppActivityPoint& point) { return point.start == current->start; });
        // The index is signed so that a step left from the first bucket gives -1, which the clamp
        // turns back into 0; an unsigned index would wrap to a huge value.
        auto index = static_cast<std::ptrdiff_t>(found - points.begin()) + (right ? 1 : -1);
        index = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(points.size()) - 1);
        return points[static_cast<std::size_t>(index)];
    }
    // The date lies in no bucket. With buckets 0–60 and 120–180 and the date 90, right finds the
    // second and left the first. Past either end of the list, the fallback returns the outermost
    // bucket on that side.
    if (right) {
        for (const auto& point : points) {
            if (point.start > *date)
                return point;
        }
        return points.back();
    }
    for (auto point = points.rbegin(); point != points.rend(); ++point) {
        if (point->end <= *date)
            return *point;
    }
    return points.front();
}

Date midpoint(const AppActivityPoint& point)
{
    return point.start + (point.end - point.start) / 2;
}

std::string activityIntervalLabel(
    const AppActivityPoint& point, const DateRange& range, const LocalCalendar& calendar)
{
    double duration = point.end - point.start;
    double span = range.upperBound - range.lowerBound;

    // The upper bound counts as a moment of its own day, so a range from 23:00 to midnight already
    // shows dates.
    bool showsDate = span >= 86400 || !isSameDay(range.lowerBound, range.upperBound, calendar);
    bool showsSeconds
        = duration < 60 || isOffTheMinute(point.start, calendar) || isOffTheMinute(point.end, calendar);
    // A bucket of 1.5 seconds needs fractions although it is longer than a second, since its ends
    // cannot both fall on whole seconds.
    bool showsFractions = duration < 1 || duration != std::floor(duration);
    bool showsZone = offsetsDiffer(range.lowerBound, range.upperBound, calendar)
        || offsetsDiffer(point.start, point.end, calendar);

    std::string skeleton = showsDate ? "yMMMd" : "";
    // "j" leaves the choice between a 12-hour and a 24-hour clock to the locale.
    skeleton += "jmm";
    // Fractions are written after the seconds, so they bring the seconds with them.
    if (showsSeconds || showsFractions)
        skeleton += "ss";
    if (showsFractions)
        skeleton += "SSS";

    auto start = formatEndpoint(point.start, skeleton, showsZone, calendar);
    auto end = formatEndpoint(point.end, skeleton, showsZone, calendar);
    // One unwritable end makes the whole label unavailable, so half an interval is never shown.
    if (!start || !end)
        return std::string(unavailableText);
    return *start + "\u2013" + *end;
}

} // namespace jm
