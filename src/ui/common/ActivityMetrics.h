#pragma once

#include "base/Date.h"
#include "base/LocalCalendar.h"
#include "measurement/DashboardRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// The rules that turn an application's activity buckets into chart values, axis bounds, inspection
// targets and interval texts. All are pure: they read no settings, keep no state and never fail;
// malformed input gives an absent value, "Unavailable", the neutral bound 1 or no bucket. Lists are
// read in the order given: nothing here sorts or de-duplicates them, and "the first" means the first
// in list order.

// The resource reading the activity chart shows, in the picker's order.
enum class ApplicationActivityMetric { cpu, disk, wakeups };

// "CPU", "Disk", "Wakeups": the identifier and the display name.
std::string_view rawValue(ApplicationActivityMetric metric);
// Exact, case-sensitive match of a raw value; anything else is none.
std::optional<ApplicationActivityMetric> activityMetricFromRawValue(std::string_view text);
const std::vector<ApplicationActivityMetric>& allActivityMetrics();

// A reading is usable when it is finite and not below zero (negative zero is a usable zero).

// The bucket's usable reading under the metric: CPU load in percent of one core (not clamped, and
// none unless the bucket's CPU time is verified), disk kB per observed second (decimal), or wakeups
// per observed second. None when the reading is not usable.
std::optional<double> activityValue(ApplicationActivityMetric metric, const AppActivityPoint& point);

// The reading in the locale with 0 to 1 fraction digits, ties to even, and the metric's unit:
// "12.3% CPU load", "1.5 kB/s disk traffic", "0.2 wakeups per second"; "Unavailable" without one.
std::string formattedActivityValue(ApplicationActivityMetric metric, const AppActivityPoint& point);

// The top of the value axis: the largest usable reading times 1.12, or that reading itself when the
// product overflows; 1 when no reading is usable or the largest is zero. Always positive and finite.
double activityAxisUpperBound(const std::vector<AppActivityPoint>& points, ApplicationActivityMetric metric);

// The first bucket whose half-open span [start, end) holds the date; else the last bucket when the
// date is exactly its end; else none (also for a date that is not finite).
std::optional<AppActivityPoint> activityPoint(Date date, const std::vector<AppActivityPoint>& points);

// The bucket an arrow key or an accessibility adjustment moves to. Only the sign of `step` counts;
// 0 looks the date up. From a bucket: its neighbour, clamped at both ends. Without a date (or with
// one that is not finite): the last bucket going left, the first going right. From a gap, before the
// first or after the last bucket: the nearest bucket on that side, never a reading inside the gap.
std::optional<AppActivityPoint> steppedActivityPoint(
    std::optional<Date> date, std::int64_t step, const std::vector<AppActivityPoint>& points);

// Half-way between the bucket's start and end.
Date midpoint(const AppActivityPoint& point);

// "10:00–10:01": start and end in one style, joined by an en dash without spaces. Hour and minute
// always; the abbreviated date when the range spans a day or more or crosses a day in the calendar;
// seconds when the bucket is shorter than a minute or an end is off the whole minute; three
// fractional digits when it is shorter than a second or not a whole number of seconds; the zone when
// its offset differs across the range or across the bucket, so the hour that clocks repeat reads
// differently the second time. "Unavailable" for dates that cannot be written.
std::string activityIntervalLabel(
    const AppActivityPoint& point, const DateRange& range, const LocalCalendar& calendar);

} // namespace jm
