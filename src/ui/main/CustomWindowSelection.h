#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/DisplayFormatters.h"

#include <optional>
#include <string>
#include <vector>

namespace jm {

// The rules of the custom window sheet's selection: what the sheet shows and applies of the
// interval the chart, the fields or a preset wrote, and what the Start and End fields accept. Pure
// functions of that raw interval and the loaded timeline columns (in time order, each start before
// its end), so they are tested without a window. Every interval they produce lies inside the
// timeline and is at least a minute long; the raw interval itself is never corrected on the spot.

inline constexpr double shortestCustomInterval = 60; // seconds
// The duration presets, in minutes, in the order the sheet shows them.
inline constexpr int customDurationPresets[] = {10, 20, 30, 60};

// The first column's start to the last column's end; none without columns or when the first
// column does not start before the last one ends.
std::optional<DateRange> timelineBounds(const std::vector<BatteryTimelineColumn>& columns);

// The selection the sheet shows and applies: the raw interval clamped into the timeline, widened
// to a minute where it is shorter (keeping its start where it can, else ending at the timeline's
// end). None without a raw interval, without a timeline, or on a timeline shorter than a minute.
std::optional<DateRange> effectiveCustomSelection(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);

// The dates the Start field accepts: from the timeline's start up to a minute before the effective
// selection's end (the timeline's end without one). None on a timeline shorter than a minute.
std::optional<DateRange> startDateRange(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);
// The dates the End field accepts: from a minute after the effective selection's start (the
// timeline's start without one) up to the timeline's end. None on a timeline shorter than a minute.
std::optional<DateRange> endDateRange(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);

// What the fields show: the effective selection's bounds, else the outer ends of their ranges.
std::optional<Date> startFieldDate(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);
std::optional<Date> endFieldDate(
    const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);

// The raw interval after the user typed a Start: the start is kept at least a minute before the
// end and inside the timeline, and the end moves later only where it must. None (leave the
// interval as it is) without a timeline.
std::optional<DateRange> setCustomStart(
    Date start, const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);
// The same for a typed End: kept at least a minute after the start and no later than the
// timeline's end; the start moves earlier only where it must.
std::optional<DateRange> setCustomEnd(
    Date end, const std::optional<DateRange>& selection, const std::vector<BatteryTimelineColumn>& columns);

// The raw interval a duration preset selects: `minutes` long, ending at the effective selection's
// end (the timeline's end without one), moved later when it would start before the timeline and
// never past its end. None (leave the interval as it is) without a timeline or when the timeline is
// shorter than the duration.
std::optional<DateRange> selectCustomDuration(int minutes, const std::optional<DateRange>& selection,
    const std::vector<BatteryTimelineColumn>& columns);

// A range fitted to freshly loaded columns: clamped into them, kept even when shorter than a minute
// (the effective selection widens it); the last column's own span when nothing of it lies inside.
// None without columns.
std::optional<DateRange> fittedCustomSelection(
    const DateRange& range, const std::vector<BatteryTimelineColumn>& columns);

// The selection card: "30m selected" or "Select an interval", and the range as times of one day
// ("10:05–10:35", with seconds when a bound has any) or as abbreviated dates with times; "Click or
// drag across the chart" without a selection. With spokenDuration, the title a reader hears.
std::string customSelectionTitle(
    const std::optional<DateRange>& effectiveSelection, std::string (*duration)(double) = compactDuration);
std::string customSelectionDetail(const std::optional<DateRange>& effectiveSelection);

// "Each column represents one hour. This view covers the last seven days."
std::string customScaleSentence(CustomTimelineScale scale);
// "Minute", "Hour", "Day".
std::string customScaleTitle(CustomTimelineScale scale);

// A duration preset's title ("10m", "1h"), its help text and its accessibility label.
std::string customDurationTitle(int minutes);
std::string customDurationHelp(int minutes);
std::string customDurationAccessibilityLabel(int minutes);

} // namespace jm
