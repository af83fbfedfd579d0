#pragma once

// Three reads of the whole machine's battery level from the saved samples: the points of the
// battery chart with the range's battery drop, the newest uninterrupted on-battery run that the
// forecast fits, and the custom timeline's calendar columns.
//
// The chart and forecast reads expect valid dates and run inside the caller's read transaction
// (the dashboard snapshot's); the timeline checks its date and opens its own. Failures raise
// `TelemetryStoreError::operationFailed` with the phrases given below; a cancelled task raises the
// cancellation error.

#include "base/Date.h"
#include "measurement/BatteryDropSummary.h"
#include "measurement/DashboardRecords.h"
#include "store/Database.h"

#include <vector>

namespace jm {

// The chart never holds more points than this, however long the range.
inline constexpr std::size_t largestBatteryChartPoints = 720;

struct BatteryChartHistory {
    std::vector<BatteryPoint> points;
    BatteryDropSummary drop;
    bool operator==(const BatteryChartHistory&) const = default;
};

// The battery levels saved with timestamps in start...end, in time order. A new segment starts
// wherever the recording was interrupted: a missing interval, a session boundary, a zero duration,
// a change of power source or charging, or a reading without a level in between. Watts are the
// discharge power of each reading. More than 720 points are thinned evenly to 720, keeping both
// ends; the drop summary is built from every reading before thinning, its open segment left open.
// Raises "validate private history values" for a negative or non-finite duration, and "read
// battery chart history".
BatteryChartHistory batteryChartHistory(Database& database, Date start, Date end);

// The newest uninterrupted run of on-battery, discharging readings in the 90 minutes before `end`,
// oldest first, never reaching back over a session boundary; empty when its newest reading is more
// than 600 s before `end`. Points carry no watts and segment 0. Raises "read forecast boundaries",
// "validate private history values" and "read forecast history".
std::vector<BatteryPoint> forecastHistory(Database& database, Date end);

// The custom timeline at `now`: one column per calendar minute, hour or day of the user's calendar
// over the scale's look-back (3 hours, 7 days, 30 days), each with the level read last inside it.
// Columns end at the start of the current minute. Raises "read a valid history range" before any
// statement when `now` is not a storable date, and "read battery history".
std::vector<BatteryTimelineColumn> batteryTimeline(Database& database, CustomTimelineScale scale, Date now);

// The timeline's read, assuming a valid date and an open read transaction.
std::vector<BatteryTimelineColumn> readBatteryTimeline(
    Database& database, CustomTimelineScale scale, Date now);

} // namespace jm
