#include "store/ForecastEngine.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// The battery forecast's evidence rules: an estimate only from a long enough uninterrupted
// discharge, and a refusal wherever the history cannot carry one.
namespace jm::CoreVerifier {
namespace {

BatterySnapshot discharging(std::optional<std::int64_t> milliamps, std::optional<std::int64_t> millivolts)
{
    return {0.7, std::string(batteryPowerSource), false, milliamps, millivolts, std::nullopt, false};
}

bool refused(const BatteryForecast& forecast)
{
    return !forecast.minutesRemaining;
}

// 91 readings one minute apart ending at the fixture base; the level of reading i (0...90).
std::vector<BatteryPoint> minuteHistory(const std::function<double(int)>& level)
{
    const Date base = fixtureBase();
    std::vector<BatteryPoint> points;
    for (int i = 0; i <= 90; ++i)
        points.push_back({base + (i - 90) * 60.0, level(i), std::nullopt, 0});
    return points;
}

// A steady 3 % per hour, from 0.745 ninety minutes before the base to 0.700 at the base.
std::vector<BatteryPoint> stableDischarge()
{
    return minuteHistory([](int i) { return 0.745 - 0.0005 * i; });
}

void requireBrokenHistoriesRefused(const BatterySnapshot& state)
{
    auto segments = stableDischarge();
    for (int i = 85; i <= 90; ++i)
        segments[i].segment = 1;

    auto invalidGauge = stableDischarge();
    invalidGauge[85]
        = {invalidGauge[85].timestamp, std::numeric_limits<double>::quiet_NaN(), std::nullopt, 0};

    auto backwardClock = stableDischarge();
    std::swap(backwardClock[85], backwardClock[86]);

    for (const auto& points : {segments, invalidGauge, backwardClock})
        require(refused(ForecastEngine::forecast(points, state, fixtureBase())),
            "A segment, invalid gauge, or backward clock change was bridged to forecast.");
}

void requireStaleAndFutureHistoryRefused(const BatterySnapshot& state)
{
    const auto points = stableDischarge();
    require(refused(ForecastEngine::forecast(points, state, fixtureBase() + 601))
            && refused(ForecastEngine::forecast(points, state, fixtureBase() - 1)),
        "Stale or future history produced a forecast.");
}

void requireBelowResolutionDropRefused(const BatterySnapshot& state)
{
    // 9e-7 over ninety minutes: far below what a gauge can tell.
    const auto points = minuteHistory([](int i) { return 0.7 + (90 - i) * 1e-8; });
    require(refused(ForecastEngine::forecast(points, state, std::nullopt)),
        "A below-resolution drop produced a capped numerical forecast.");
}

void requireLatestRateInRange(const BatterySnapshot& state)
{
    // 1 % per hour, then 30 % per hour over the last fifteen minutes: 0.7 at the latest rate lasts
    // 140 minutes, which the low estimate must not exceed.
    const auto points = minuteHistory([](int k) {
        const double m = 90 - k;
        return 0.7 + std::min(m, 15.0) / 60 * 0.3 + std::max(m - 15, 0.0) / 60 * 0.01;
    });
    const auto forecast = ForecastEngine::forecast(points, state, std::nullopt);
    require(forecast.lowMinutes && *forecast.lowMinutes <= 140.000001,
        "A changing-workload range excluded its own measured latest rate.");
}

} // namespace

void verifyShortHistoryForecastGate(const BatterySnapshot& battery)
{
    if (!battery.percent)
        return;
    const double p = *battery.percent;
    const Date now = Date::now();
    std::vector<BatteryPoint> points;
    for (int i = 0; i < 4; ++i)
        points.push_back({now + 60.0 * i, p - 0.002 * i, std::nullopt, 0});
    require(refused(ForecastEngine::forecast(points, battery, std::nullopt)),
        "A short battery history bypassed the forecast evidence gate.");
}

void verifyMultiWindowForecast()
{
    const auto forecast
        = ForecastEngine::forecast(stableDischarge(), discharging(-1000, 12000), std::nullopt);
    require(forecast.minutesRemaining.has_value(), "Stable discharge did not produce a forecast.");
    require(forecast.observationMinutes >= 90, "The longest forecast window was not used.");
    require(forecast.explanation.find("3 recent whole-Mac discharge windows") != std::string::npos,
        "The forecast did not preserve its multi-window evidence explanation.");
}

void verifyForecastRefusals()
{
    const BatterySnapshot state = discharging(std::nullopt, std::nullopt);
    requireBrokenHistoriesRefused(state);
    requireStaleAndFutureHistoryRefused(state);
    requireBelowResolutionDropRefused(state);
    requireLatestRateInRange(state);
}

} // namespace jm::CoreVerifier
