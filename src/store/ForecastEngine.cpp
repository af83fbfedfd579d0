/*
 * Estimates the time left by passing the readings through a chain of gates, each relying on the
 * ones before it. `forecast` rules out unsuitable battery states, cuts out a discharge run, fits
 * several overlapping windows of it and averages their rates; score, range and trend are then
 * derived from those same fits. Levels are fractions from 0 to 1, times are seconds and rates are
 * fractions per hour. Many tests are written negated so that a NaN fails them.
 */
#include "store/ForecastEngine.h"

#include "base/Text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace jm::ForecastEngine {
namespace {

constexpr double largestGapInRun = 600;
// Gauges step by about a percentage point; a rise above two is a charge, not noise.
constexpr double largestRiseInRun = 0.020000001;
constexpr double runLimit = 5400;
constexpr std::size_t fewestRunReadings = 10;
constexpr double shortestRun = 600;
constexpr double largestLevelDifference = 0.020000001;
constexpr double largestRunAge = 600;
constexpr std::array<double, 3> windows {900, 2700, 5400};
constexpr std::size_t fewestWindowReadings = 4;
constexpr double smallestWindowDrop = 0.005;
// A fall of 0.05 percentage points an hour; a slope must be steeper than this to count as
// discharge.
constexpr double steepestAcceptedSlope = -0.0005;
constexpr double largestMinutesRemaining = 4320;

constexpr const char* chargingSentence = "Forecasting pauses while the battery is charging.";
constexpr const char* unplugSentence
    = "Unplug the Mac to build a discharge forecast from measured battery behavior.";
constexpr const char* unconfirmedSentence
    = "Forecasting resumes when Joulemarks can confirm that the Mac is using battery power.";
constexpr const char* unavailableLevelSentence
    = "The latest battery level is unavailable. Forecasting resumes after a valid reading.";
constexpr const char* flatChargeSentence
    = "The measured charge has not fallen enough to support a stable time estimate yet.";

BatteryForecast withoutEstimate(std::string_view explanation)
{
    BatteryForecast result;
    result.explanation = std::string(explanation);
    return result;
}

bool isValidLevel(std::optional<double> level)
{
    return level && std::isfinite(*level) && *level >= 0 && *level <= 1;
}

bool isValidPoint(const BatteryPoint& point, std::optional<Date> now)
{
    return point.timestamp.isFinite() && isValidLevel(point.percent) && !(now && point.timestamp > *now);
}

// A reading at the same time or earlier breaks the run, and so does a new segment. A fall of any
// size is accepted, while a rise from 0.50 to 0.52 continues the run and one to 0.53 ends it.
bool continuesRun(const BatteryPoint& last, const BatteryPoint& point)
{
    double gap = point.timestamp - last.timestamp;
    return gap > 0 && gap <= largestGapInRun && point.segment == last.segment
        && !(point.percent - last.percent > largestRiseInRun);
}

// The run must be long and fresh enough, and end near the current level.
bool isUsableRun(const std::vector<BatteryPoint>& segment, double level, std::optional<Date> now)
{
    // The size test also makes `front` and `back` valid below.
    if (segment.size() < fewestRunReadings)
        return false;
    const auto& first = segment.front();
    const auto& last = segment.back();
    if (!(last.timestamp - first.timestamp >= shortestRun))
        return false;
    if (!(std::fabs(level - last.percent) <= largestLevelDifference))
        return false;
    if (now) {
        double age = *now - last.timestamp;
        if (!(age >= 0 && age <= largestRunAge))
            return false;
    }
    return true;
}

double shortestWindowSpan(double window)
{
    // The spans are 600, 2025 and 4050 s for the three windows; the shortest one has its own
    // figure, as three quarters of it would be 675.
    return window == 900 ? 600 : 0.75 * window;
}

struct Line {
    double slope = 0;
    double rmse = 0;
};

// Least squares of the level against hours since the first point.
std::optional<Line> fitLine(const std::vector<BatteryPoint>& points)
{
    double n = double(points.size());
    Date origin = points.front().timestamp;
    // Counting from the first point keeps the x values small, so large absolute times cost no
    // precision in the sums.
    auto hours = [&](const BatteryPoint& point) { return (point.timestamp - origin) / 3600; };
    double meanX = 0;
    double meanY = 0;
    for (const auto& point : points) {
        meanX += hours(point);
        meanY += point.percent;
    }
    meanX /= n;
    meanY /= n;
    double sxx = 0;
    double sxy = 0;
    for (const auto& point : points) {
        double dx = hours(point) - meanX;
        sxx += dx * dx;
        sxy += dx * (point.percent - meanY);
    }
    if (!(sxx > 0))
        return std::nullopt;
    Line line;
    // Levels 0.80, 0.79 and 0.78 at 0, 0.5 and 1 h give sxx 0.5, sxy -0.01 and a slope of -0.02,
    // two percentage points an hour.
    line.slope = sxy / sxx;
    if (!std::isfinite(line.slope) || !(line.slope < steepestAcceptedSlope))
        return std::nullopt;
    double squares = 0;
    for (const auto& point : points) {
        // The fitted line passes through the two means, so no intercept is needed.
        double residual = point.percent - (meanY + line.slope * (hours(point) - meanX));
        squares += residual * residual;
    }
    line.rmse = std::sqrt(squares / n);
    return line;
}

// The terms of the confidence score, each over all fits.
struct Terms {
    // Not a score term: it supplies the observation time and the figure in the explanation.
    double spanMinutes = 0;
    double span = 0;
    double drop = 0;
    double count = 0;
    double fit = 0;
    double agreement = 0;
    double cap = 0;
    bool hasShortWindow = false;
};

Terms confidenceTerms(const std::vector<Fit>& fits)
{
    Terms terms;
    double longest = 0;
    double largestDrop = 0;
    std::int64_t mostReadings = 0;
    std::vector<std::pair<double, double>> fitQuality;
    std::vector<double> rates;
    for (const auto& each : fits) {
        longest = std::max(longest, each.duration);
        largestDrop = std::max(largestDrop, each.drop);
        mostReadings = std::max(mostReadings, each.sampleCount);
        // Fit quality falls from 1 to 0 as the residual reaches 0.025; an rmse of 0.005 gives 0.8.
        fitQuality.emplace_back(std::max(1 - each.rmse / 0.025, 0.0), each.weight);
        rates.push_back(each.rate);
        // Detects the 900 s window from its span alone: its readings cannot lie further apart, and
        // the next window needs at least 2025 s.
        terms.hasShortWindow = terms.hasShortWindow || each.duration <= 900;
    }
    terms.spanMinutes = longest / 60;
    terms.span = std::min(terms.spanMinutes / 90, 1.0);
    terms.drop = std::min(largestDrop / 0.05, 1.0);
    double readingShare = double(mostReadings) / 60;
    // The count already holds its share of the score, unlike the other terms, which
    // `confidenceScore` scales: 30 readings give 0.06.
    terms.count = readingShare < 1 ? 0.12 * readingShare : 0.12;
    terms.fit = weightedMean(fitQuality);
    terms.agreement = rateAgreement(rates);
    terms.cap = terms.hasShortWindow ? 0.95 : 0.75;
    return terms;
}

double confidenceScore(const Terms& terms, std::size_t fitCount)
{
    // With two or more fits the shares add up to 1 at best, so the cap then decides. One 15-minute
    // fit with 15 readings, a drop of 0.02 and no residual scores 0.037 + 0.03 + 0.096 + 0.2 +
    // 0.084 + 0.048, about 0.49.
    double base = fitCount == 1 ? 0.048 : 0.08;
    double score = (terms.span * 0.22 + terms.count) + terms.drop * 0.24 + terms.fit * 0.2
        + terms.agreement * 0.14 + base;
    return score < terms.cap ? score : terms.cap;
}

struct Range {
    double lowMinutes = 0;
    double highMinutes = 0;
};

// A wider range the less the fits agree and the lower the confidence, never narrower than the
// fits themselves.
Range minutesRange(
    const std::vector<Fit>& fits, double rate, double level, double agreement, double confidence)
{
    // A single fit has agreement 0.6; with confidence 0.5 the spread is 0.048 + 0.39 = 0.438. At a
    // rate of 0.1 and a level of 0.5, the 300-minute estimate then gets a range of about 209 to
    // 534 minutes.
    double spread = (1 - agreement) * 0.12 + (1 - confidence) * 0.78;
    double factor = 0;
    if (!(spread < 0.8)) {
        spread = 0.8;
        factor = 1.8;
    } else if (spread >= 0.18) {
        factor = 1 + spread;
    } else {
        spread = 0.18;
        factor = 1.18;
    }
    double fastest = fits.front().rate;
    double slowest = fits.front().rate;
    for (const auto& each : fits) {
        fastest = std::max(fastest, each.rate);
        slowest = std::min(slowest, each.rate);
    }
    // The faster rate empties the battery sooner, so it yields the low end. Taking the extremes of
    // the fits keeps each fitted rate inside the range.
    double fastRate = std::max(fastest, rate * factor);
    double slowRate = std::min(slowest, rate * std::max(1 - spread, 0.2));
    return {level / fastRate * 60, level / slowRate * 60};
}

struct Trend {
    std::optional<double> value;
    const char* sentence = "";
};

Trend describeTrend(const std::vector<Fit>& fits, bool hasShortWindow)
{
    // Two longer fits alone still give no trend value, because the recent rate is missing.
    if (!hasShortWindow)
        return {std::nullopt, " The latest short window has too little charge change for a separate rate."};
    auto trend = rateTrend(fits);
    // A lone short fit has nothing to compare with and lands here without a value; a change under
    // 10 % keeps its value but is called stable.
    if (!trend || std::fabs(*trend) < 0.1)
        return {trend, " Recent drain is broadly stable across the available windows."};
    return {trend,
        *trend > 0 ? " Recent drain is faster than the longer observation."
                   : " Recent drain is slower than the longer observation."};
}

std::string explanation(std::size_t fitCount, double spanMinutes, const char* trendSentence)
{
    return "Based on " + formatInteger(std::int64_t(fitCount)) + " recent whole-Mac discharge window"
        + (fitCount == 1 ? "" : "s") + " over up to " + formatInteger(std::llround(spanMinutes)) + " minutes."
        + trendSentence + " The range assumes the recent workload continues.";
}

// The sentence for a battery state that rules out a forecast, if it does.
std::optional<std::string_view> refusalForBattery(const BatterySnapshot& battery)
{
    if (battery.powerSource != batteryPowerSource) {
        // A charging battery gets the charging sentence whatever the power source is.
        if (battery.isCharging)
            return chargingSentence;
        return battery.powerSource == acPowerSource ? unplugSentence : unconfirmedSentence;
    }
    if (battery.isCharging)
        return chargingSentence;
    // `forecast` dereferences the level after this test.
    if (!isValidLevel(battery.percent))
        return unavailableLevelSentence;
    return std::nullopt;
}

} // namespace

BatteryForecast forecast(
    const std::vector<BatteryPoint>& points, const BatterySnapshot& battery, std::optional<Date> now)
{
    if (auto refusal = refusalForBattery(battery))
        return withoutEstimate(*refusal);
    double level = *battery.percent;
    if (now && !now->isFinite())
        return withoutEstimate(forecastNeedsMoreSamples);
    auto segment = dischargeSegment(points, now);
    if (!isUsableRun(segment, level, now))
        return withoutEstimate(forecastNeedsMoreSamples);

    // The windows end at the last reading, not at the reference time, so a silence since then does
    // not empty them.
    Date end = segment.back().timestamp;
    std::vector<Fit> fits;
    for (double window : windows) {
        if (auto each = fit(segment, end, window))
            fits.push_back(*each);
    }
    if (fits.empty())
        return insufficientDrop(segment);
    std::vector<std::pair<double, double>> weightedRates;
    for (const auto& each : fits)
        weightedRates.emplace_back(each.rate, each.weight);
    double rate = weightedMean(weightedRates);
    if (!std::isfinite(rate) || !(rate > 0))
        return insufficientDrop(segment);

    Terms terms = confidenceTerms(fits);
    double minutes = level / rate * 60;
    // More than 72 hours counts as too flat to estimate rather than as a very long forecast.
    if (!std::isfinite(minutes) || minutes > largestMinutesRemaining)
        return insufficientDrop(segment);
    double confidence = confidenceScore(terms, fits.size());
    Range range = minutesRange(fits, rate, level, terms.agreement, confidence);
    Trend trend = describeTrend(fits, terms.hasShortWindow);

    BatteryForecast result;
    result.minutesRemaining = minutes;
    result.lowMinutes = range.lowMinutes;
    result.highMinutes = range.highMinutes;
    result.percentPerHour = rate;
    result.rateTrend = trend.value;
    result.observationMinutes = terms.spanMinutes;
    result.confidenceScore = confidence;
    result.sampleCount = std::int64_t(segment.size());
    result.explanation = explanation(fits.size(), terms.spanMinutes, trend.sentence);
    return result;
}

std::vector<BatteryPoint> dischargeSegment(const std::vector<BatteryPoint>& points, std::optional<Date> now)
{
    std::vector<BatteryPoint> run;
    for (const auto& point : points) {
        // An invalid point ends the run instead of being skipped, so an input whose last point
        // lies after `now` gives an empty run.
        if (!isValidPoint(point, now)) {
            run.clear();
            continue;
        }
        if (!run.empty()) {
            const auto& last = run.back();
            // An exact repeat is skipped; otherwise its gap of 0 would end the run.
            if (point.timestamp == last.timestamp && point.percent == last.percent
                && point.segment == last.segment)
                continue;
            if (!continuesRun(last, point))
                run.clear();
        }
        run.push_back(point);
    }
    if (run.empty())
        return run;
    Date earliest = run.back().timestamp - runLimit;
    // The limit is measured from the newest reading, and a point exactly 5400 s before it stays.
    std::erase_if(run, [&](const BatteryPoint& point) { return point.timestamp < earliest; });
    return run;
}

std::optional<Fit> fit(const std::vector<BatteryPoint>& segment, Date end, double window)
{
    std::vector<BatteryPoint> points;
    for (const auto& point : segment) {
        if (end - window <= point.timestamp && point.timestamp <= end)
            points.push_back(point);
    }
    if (points.size() < fewestWindowReadings)
        return std::nullopt;
    double span = points.back().timestamp - points.front().timestamp;
    if (!std::isfinite(span) || !(span >= shortestWindowSpan(window)))
        return std::nullopt;
    // Taken from the end readings, not the fitted line, so `fitLine` must still confirm the fall.
    double drop = points.front().percent - points.back().percent;
    // The tolerance keeps a drop of exactly half a point, as decimal arithmetic gives it, usable.
    if (drop + 0.000000001 < smallestWindowDrop)
        return std::nullopt;
    auto line = fitLine(points);
    if (!line)
        return std::nullopt;
    Fit result;
    result.rate = -line->slope;
    result.rmse = line->rmse;
    result.duration = span;
    // Longer windows weigh more and scattered ones less: 2700 s with an rmse of 0.005 weighs 4.5 ×
    // 0.9 = 4.05. The floor of 0.15 keeps a noisy fit from dropping out.
    result.weight = std::max(span / 600, 1.0) * std::max(1 - line->rmse / 0.05, 0.15);
    result.drop = drop;
    result.sampleCount = std::int64_t(points.size());
    return result;
}

double weightedMean(const std::vector<std::pair<double, double>>& pairs)
{
    double weights = 0;
    double sum = 0;
    for (const auto& [value, weight] : pairs) {
        if (!(weight > 0))
            continue;
        weights += weight;
        sum += value * weight;
    }
    // Returning 0 lets `forecast` reject the rate.
    return weights > 0 ? sum / weights : 0;
}

double rateAgreement(const std::vector<double>& rates)
{
    if (rates.size() < 2)
        return 0.6;
    double count = double(rates.size());
    double mean = 0;
    for (double rate : rates)
        mean += rate;
    mean /= count;
    if (!(mean > 0))
        return 0;
    double squares = 0;
    for (double rate : rates)
        squares += (rate - mean) * (rate - mean);
    // Rates 0.10 and 0.12 have mean 0.11 and deviation 0.01, so the variation is 0.091 and the
    // agreement 0.909.
    double variation = std::sqrt(squares / count) / mean;
    return variation < 1 ? 1 - variation : 0;
}

std::optional<double> rateTrend(const std::vector<Fit>& fits)
{
    if (fits.size() < 2)
        return std::nullopt;
    const Fit* shortest = &fits.front();
    const Fit* longest = &fits.front();
    for (const auto& each : fits) {
        if (each.duration < shortest->duration)
            shortest = &each;
        if (each.duration > longest->duration)
            longest = &each;
    }
    if (!(longest->rate > 0))
        return std::nullopt;
    // A short rate of 0.15 against a long one of 0.12 gives 0.25, a drain 25 % faster.
    return std::clamp(shortest->rate / longest->rate - 1, -3.0, 3.0);
}

BatteryForecast insufficientDrop(const std::vector<BatteryPoint>& segment)
{
    BatteryForecast result = withoutEstimate(flatChargeSentence);
    if (!segment.empty()) {
        double seconds = segment.back().timestamp - segment.front().timestamp;
        result.observationMinutes = seconds >= 0 ? seconds / 60 : 0;
    }
    result.confidenceScore = 0.2;
    result.sampleCount = std::int64_t(segment.size());
    return result;
}

} // namespace jm::ForecastEngine
