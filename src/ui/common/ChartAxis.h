#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace jm {

// The time axis of the battery charts: where its marks go and what they read.

// Mark counts the charts ask for.
inline constexpr int batteryChartDesiredMarkCount = 4;
inline constexpr int timelineDesiredMarkCount = 7;

// The marks of a time axis over the closed range, in time order. The step is the shortest of 1, 2,
// 5, 10, 15 and 30 minutes, 1, 2, 3, 6 and 12 hours, 1, 2, 7 and 14 days, then whole multiples of 7
// days, that gives no more than `desiredCount` steps across the range. Marks sit where the local
// clock shows a whole step: minutes and hours whose value is a multiple of the step (00:00, 00:15,
// ...; 00:00, 06:00, ...), local midnights for days (every second day counted from 1970-01-01, and
// weeks starting on Mondays). Boundaries come from the system's zone data, so marks stay on local
// hours and midnights across clock changes, and the hour shown twice when clocks go back has two
// marks. Empty when a bound is not finite, the range is reversed or `desiredCount` is below 1.
std::vector<Date> axisMarks(const DateRange& range, int desiredCount);

// The battery chart's label of a mark: the abbreviated date without a time when the range spans
// more than 86400 seconds, else the shortened time without a date. None for a date that cannot be
// written.
std::optional<std::string> axisDateLabel(Date date, const DateRange& range);

// The custom timeline's label of a mark for its scale: minute, two-digit hour and minute; hour,
// abbreviated weekday and two-digit hour; day, abbreviated month and day. No day period in either
// hour. None for a date that cannot be written.
std::optional<std::string> timelineAxisLabel(Date date, CustomTimelineScale scale);

// What an empty custom timeline spans, ending now: 3 hours for the minute scale, 7 days for the
// hour scale, 30 days for the day scale (seconds).
double emptyTimelineSpan(CustomTimelineScale scale);

// The custom timeline's x domain: first column's start to last column's end; with no columns, or
// columns whose first starts after the last ends, the empty span ending at `now`.
DateRange timelineDomain(
    const std::vector<BatteryTimelineColumn>& columns, CustomTimelineScale scale, Date now);

} // namespace jm
