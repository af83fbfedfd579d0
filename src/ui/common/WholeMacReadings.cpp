/*
 * Derives display text for battery and power from one snapshot and keeps no state. The text
 * functions test isNearRangeEnd first, so an old snapshot reads as unavailable whatever figures it
 * still carries. powerText and powerScopeText choose the source in the same order, measured watts
 * and then chipPower; they must change together, or the caption would describe a different figure
 * from the one shown.
 */
#include "ui/common/WholeMacReadings.h"

#include "base/LocaleFormat.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ShareFormatters.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// NaN on either side gives false: the comparison fails.
bool liesWithin(Date date, Date reference, double seconds)
{
    return std::fabs(reference - date) <= seconds;
}

} // namespace

bool isNearRangeEnd(const DashboardSnapshot& snapshot)
{
    return snapshot.latestSampleAt
        && liesWithin(*snapshot.latestSampleAt, snapshot.rangeEnd, recentReadingSeconds);
}

std::optional<double> chipPower(const DashboardSnapshot& snapshot)
{
    if (!snapshot.latestEnhancedAt
        || !liesWithin(*snapshot.latestEnhancedAt, snapshot.rangeEnd, recentEnhancedCaptureSeconds))
        return std::nullopt;
    auto combined = std::find_if(snapshot.rawPower.begin(), snapshot.rawPower.end(),
        [](const RawPowerMetric& metric) { return metric.key == "combined_power"; });
    if (combined == snapshot.rawPower.end())
        return std::nullopt;
    // Milliwatts to watts: 8000 becomes 8.
    return combined->milliwatts / 1000;
}

std::string batteryText(const DashboardSnapshot& snapshot)
{
    const auto& percent = snapshot.battery.percent;
    // A level that is NaN or infinite counts as missing and is never formatted.
    if (!isNearRangeEnd(snapshot) || !percent || !std::isfinite(*percent))
        return std::string(unavailableText);
    return formatPercent(*percent, 0);
}

std::string powerText(const DashboardSnapshot& snapshot)
{
    if (!isNearRangeEnd(snapshot))
        return std::string(unavailableText);
    // The estimate has its own time limit, so it can be missing even when the latest reading is
    // recent.
    auto watts = snapshot.battery.watts();
    if (!watts)
        watts = chipPower(snapshot);
    return watts ? wattsText(*watts) : std::string(unavailableText);
}

std::string powerScopeText(const DashboardSnapshot& snapshot)
{
    if (!isNearRangeEnd(snapshot))
        return "No recent power reading";
    if (snapshot.battery.watts())
        return "Observed · whole Mac";
    if (chipPower(snapshot))
        return "Apple estimate · components only";
    return "No power reading available";
}

} // namespace jm
