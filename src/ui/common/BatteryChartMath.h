#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jm {

// The lookup rules of the battery chart's inspection: pure functions of the points, the range and a
// date, callable from any thread and without a view. Every rule skips invalid points, never returns
// a point outside the range and answers in one pass over the points.

// Whether a reading counts: a finite timestamp inside the closed range and a level from 0 to 1
// (negative zero is zero; NaN and the infinities are not levels).
bool isValidBatteryPoint(const BatteryPoint& point, const DateRange& range);

// The recorded reading shown for a date. A valid point stamped exactly at the date wins at once
// (the first in input order). Otherwise the latest reading before and the earliest after the date
// are found (the first of equal timestamps); none when either is missing or they lie in different
// segments, since a gap is never bridged; else the nearer, an exact tie going to the earlier.
// None when the date or a bound is not finite or the date lies outside the range.
std::optional<BatteryPoint> nearestPoint(
    Date date, const std::vector<BatteryPoint>& points, const DateRange& range);

// The reading that Next (+1) or Previous (-1) moves to. The anchor is the reading nearestPoint finds
// at the inspected date, else the inspected date itself; the result is the earliest reading strictly
// after it (+1) or the latest strictly before it (-1), crossing segment gaps, the first in input
// order among equal timestamps. Without an inspected date +1 gives the earliest reading and -1 the
// latest. None for any other step, for a bound or inspected date that is not finite, or when no
// reading qualifies.
std::optional<BatteryPoint> steppedPoint(std::int64_t step, std::optional<Date> inspectedDate,
    const std::vector<BatteryPoint>& points, const DateRange& range);

// The reading `readings` steps away from the inspected one, as that many Next (positive) or
// Previous (negative) steps would reach, stopping at the first or last reading when fewer lie that
// way. None when not even one step can be taken.
std::optional<BatteryPoint> movedPoint(std::int64_t readings, std::optional<Date> inspectedDate,
    const std::vector<BatteryPoint>& points, const DateRange& range);

// The level axis's label: the value as a whole percent in the locale ("0%", "50%", "100%"); none
// for NaN.
std::optional<std::string> percentAxisLabel(double value);

} // namespace jm
