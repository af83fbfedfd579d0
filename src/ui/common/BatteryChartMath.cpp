/*
 * Finds the battery reading that a chart position or a keyboard step refers to, and labels the
 * percent axis. The lookups skip invalid points and compare timestamps, so list order matters only
 * between equal timestamps. nearestPoint gives nothing inside a recording gap, while steppedPoint
 * crosses gaps, and movedPoint repeats steppedPoint from each reading it reaches.
 */
#include "ui/common/BatteryChartMath.h"

#include "base/LocaleFormat.h"

#include <cmath>
#include <cstdlib>

namespace jm {
namespace {

// Needed apart from the range comparisons: a NaN bound makes both "outside" tests false and would
// let any date through.
bool hasFiniteBounds(const DateRange& range)
{
    return range.lowerBound.isFinite() && range.upperBound.isFinite();
}

// Keeps the first of equal timestamps: a candidate is replaced only by a strictly better one.
void keepLatest(std::optional<BatteryPoint>& best, const BatteryPoint& point)
{
    if (!best || point.timestamp > best->timestamp)
        best = point;
}

void keepEarliest(std::optional<BatteryPoint>& best, const BatteryPoint& point)
{
    if (!best || point.timestamp < best->timestamp)
        best = point;
}

} // namespace

// The level is a fraction from 0 to 1, and both ends of the range are included.
bool isValidBatteryPoint(const BatteryPoint& point, const DateRange& range)
{
    // Comparisons with NaN are false, so a NaN level or bound fails here as well.
    return point.timestamp.isFinite() && point.percent >= 0 && point.percent <= 1
        && range.lowerBound <= point.timestamp && point.timestamp <= range.upperBound;
}

std::optional<BatteryPoint> nearestPoint(
    Date date, const std::vector<BatteryPoint>& points, const DateRange& range)
{
    if (!date.isFinite() || !hasFiniteBounds(range) || date < range.lowerBound || date > range.upperBound)
        return std::nullopt;
    std::optional<BatteryPoint> before;
    std::optional<BatteryPoint> after;
    for (const auto& point : points) {
        if (!isValidBatteryPoint(point, range))
            continue;
        // An exact hit skips the gap test below, so the first and last readings of a recording can
        // still be inspected.
        if (point.timestamp == date)
            return point;
        if (point.timestamp < date)
            keepLatest(before, point);
        else
            keepEarliest(after, point);
    }
    // No reading on one side, or a recording gap between the two: nothing was recorded at this time.
    if (!before || !after || before->segment != after->segment)
        return std::nullopt;
    // A tie goes to the earlier reading: between 0 and 60, date 30 gives 0 and 31 gives 60.
    return (date - before->timestamp) <= (after->timestamp - date) ? before : after;
}

std::optional<BatteryPoint> steppedPoint(std::int64_t step, std::optional<Date> inspectedDate,
    const std::vector<BatteryPoint>& points, const DateRange& range)
{
    if ((step != 1 && step != -1) || !hasFiniteBounds(range) || (inspectedDate && !inspectedDate->isFinite()))
        return std::nullopt;
    std::optional<Date> anchor;
    if (inspectedDate) {
        auto nearest = nearestPoint(*inspectedDate, points, range);
        // The step starts from the reading nearest the date. With readings at 0, 60 and 120 in one
        // segment and the date 50, a step right gives 120, not 60. In a gap the date itself is the
        // anchor, so the step lands on the gap's edge.
        anchor = nearest ? nearest->timestamp : *inspectedDate;
    }
    std::optional<BatteryPoint> best;
    for (const auto& point : points) {
        if (!isValidBatteryPoint(point, range))
            continue;
        // Without an anchor, right takes the earliest reading and left the latest. The strict
        // comparison also passes over readings that share the anchor's timestamp, so a step cannot
        // stay in place.
        if (step == 1 && (!anchor || point.timestamp > *anchor))
            keepEarliest(best, point);
        else if (step == -1 && (!anchor || point.timestamp < *anchor))
            keepLatest(best, point);
    }
    return best;
}

std::optional<BatteryPoint> movedPoint(std::int64_t readings, std::optional<Date> inspectedDate,
    const std::vector<BatteryPoint>& points, const DateRange& range)
{
    std::int64_t direction = readings < 0 ? -1 : 1;
    std::optional<BatteryPoint> reached;
    // Running out of readings ends the move at the last one reached: five steps with two readings
    // left stop on the second. Zero steps, or no reading in that direction, give none.
    for (std::int64_t taken = 0; readings != 0 && taken < std::abs(readings); ++taken) {
        auto next = steppedPoint(direction, reached ? reached->timestamp : inspectedDate, points, range);
        if (!next)
            break;
        reached = next;
    }
    return reached;
}

std::optional<std::string> percentAxisLabel(double value)
{
    // NaN is no position on the axis, so it gets no label.
    if (std::isnan(value))
        return std::nullopt;
    return formatPercent(value, 0);
}

} // namespace jm
