#pragma once

// The remaining battery time, from measured whole-machine battery levels only. The newest
// uninterrupted discharge run is fitted with straight lines over its last 15, 45 and 90 minutes;
// the usable fits combine into one discharge rate, from which come the minutes left, a low–high
// range, a confidence, the short-against-long trend and the sentence shown under the forecast.
// Without a usable run the forecast has no numbers and a sentence that says why.
//
// Pure computation: no storage, no clock, no shared state. It never fails.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "measurement/Records.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace jm::ForecastEngine {

// One fitted window of the discharge run.
struct Fit {
    // Minus the fitted slope, in fractions of a full battery per hour (positive while discharging).
    double rate = 0;
    // Root mean square of the residuals, as a fraction of a full battery.
    double rmse = 0;
    // Seconds between the window's first and last reading.
    double duration = 0;
    double weight = 0;
    // First level minus last level of the window.
    double drop = 0;
    std::int64_t sampleCount = 0;
    bool operator==(const Fit&) const = default;
};

// The forecast from battery points in ascending time order, the current battery state and the
// reference time. Of a point only its time, level and segment count.
BatteryForecast forecast(
    const std::vector<BatteryPoint>& points, const BatterySnapshot& battery, std::optional<Date> now);

// The newest run of valid points that follow each other by at most 600 s in one segment without
// rising by more than two percentage points, limited to its last 90 minutes. Points after `now`
// are invalid.
std::vector<BatteryPoint> dischargeSegment(const std::vector<BatteryPoint>& points, std::optional<Date> now);

// A straight line through the segment's points within `window` seconds before `end`; none when the
// window has too few points, too short a span, too small a drop or no clear fall.
std::optional<Fit> fit(const std::vector<BatteryPoint>& segment, Date end, double window);

// The mean of the values by their weights; a negative or NaN weight counts as 0, and the result is
// 0 when no weight is positive.
double weightedMean(const std::vector<std::pair<double, double>>& pairs);

// How well the rates agree: 1 minus their coefficient of variation, floored at 0; 0.6 for fewer
// than two rates.
double rateAgreement(const std::vector<double>& rates);

// Shortest-window rate ÷ longest-window rate − 1, within −3...3; none for fewer than two fits.
std::optional<double> rateTrend(const std::vector<Fit>& fits);

// The answer for a usable run whose charge has not fallen enough for an estimate.
BatteryForecast insufficientDrop(const std::vector<BatteryPoint>& segment);

} // namespace jm::ForecastEngine
