/*
 * Feeds made-up battery readings to `ForecastEngine` and checks the estimate, its range, its
 * confidence and the exact sentence shown to the user. The helpers build readings one minute apart
 * from a level function, and `forecastAtEnd` asks for a forecast at the last of them, so that the
 * run is fresh and agrees with the current level. The tests follow the engine's decisions: battery
 * states that rule out a forecast, runs that are not usable, the choice of the discharge run, the
 * estimate itself, and the arithmetic helpers beneath it. Each test builds its own readings, so
 * their order does not matter.
 */
#include "store/ForecastEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace jm {
namespace {

const Date start = Date::fromUnixSeconds(1.7e9);

// `percent` holds a fraction from 0 to 1, not a number up to 100, and an empty optional stands for
// a missing reading.
BatterySnapshot onBattery(std::optional<double> level)
{
    BatterySnapshot battery;
    battery.powerSource = "Battery Power";
    battery.percent = level;
    return battery;
}

// Readings one minute apart whose level the function gives for each minute.
std::vector<BatteryPoint> minuteReadings(int count, const std::function<double(int)>& level)
{
    // Both ends count, so 91 readings span 90 minutes. All of them lie in segment 0.
    std::vector<BatteryPoint> points;
    for (int minute = 0; minute < count; ++minute)
        points.push_back({start + 60.0 * minute, level(minute), std::nullopt, 0});
    return points;
}

// Falling steadily by `perMinute` from `first`.
std::vector<BatteryPoint> steadyRun(int count, double first, double perMinute)
{
    return minuteReadings(count, [=](int minute) { return first - perMinute * minute; });
}

// The points must not be empty, because the level and the reference time both come from the last
// one.
BatteryForecast forecastAtEnd(const std::vector<BatteryPoint>& points)
{
    return ForecastEngine::forecast(points, onBattery(points.back().percent), points.back().timestamp);
}

// The five values must be absent rather than zero, so that a refusal cannot be shown as an
// estimate of no time left.
void expectNoEstimate(const BatteryForecast& result)
{
    EXPECT_FALSE(result.minutesRemaining);
    EXPECT_FALSE(result.lowMinutes);
    EXPECT_FALSE(result.highMinutes);
    EXPECT_FALSE(result.percentPerHour);
    EXPECT_FALSE(result.rateTrend);
}

TEST(ForecastEngine, BatteryStatesThatRuleOutAForecast)
{
    struct Case {
        const char* source;
        bool charging;
        std::optional<double> level;
        const char* sentence;
    };
    // The order of the checks shows here: charging decides before the power source does, so AC
    // power gives two different sentences. The source must match in letter case too, and a level
    // above 1, a missing level and NaN are all refused alike.
    const Case cases[] = {
        {"AC Power", false, 0.5,
            "Unplug the Mac to build a discharge forecast from measured battery behavior."},
        {"AC Power", true, 0.5, "Forecasting pauses while the battery is charging."},
        {"Battery Power", true, 0.5, "Forecasting pauses while the battery is charging."},
        {"Unavailable", false, 0.5,
            "Forecasting resumes when Joulemarks can confirm that the Mac is using battery power."},
        {"battery power", false, 0.5,
            "Forecasting resumes when Joulemarks can confirm that the Mac is using battery power."},
        {"Battery Power", false, 1.02,
            "The latest battery level is unavailable. Forecasting resumes after a valid reading."},
        {"Battery Power", false, std::nullopt,
            "The latest battery level is unavailable. Forecasting resumes after a valid reading."},
        {"Battery Power", false, NAN,
            "The latest battery level is unavailable. Forecasting resumes after a valid reading."},
    };
    // These readings fall from 0.65 to 0.5 and would support a forecast by themselves, so only the
    // battery state can be the cause of a refusal.
    auto points = steadyRun(91, 0.65, 0.1 / 60);
    for (const auto& entry : cases) {
        BatterySnapshot battery = onBattery(entry.level);
        battery.powerSource = entry.source;
        battery.isCharging = entry.charging;
        auto result = ForecastEngine::forecast(points, battery, points.back().timestamp);
        EXPECT_EQ(result.explanation, entry.sentence) << entry.source;
        expectNoEstimate(result);
        // Zero even though 91 readings were passed in: a refusal on battery state reports nothing
        // about the run.
        EXPECT_EQ(result.sampleCount, 0);
        EXPECT_EQ(result.confidenceScore, 0);
        EXPECT_EQ(result.observationMinutes, 0);
    }
}

TEST(ForecastEngine, RunsTooShortStaleOrAwayFromTheCurrentLevelNeedMoreSamples)
{
    struct Case {
        std::vector<BatteryPoint> points;
        double level;
        std::optional<Date> now;
        const char* why;
    };
    auto nineReadings = minuteReadings(9, [](int minute) { return 0.8 - 0.002 * minute; });
    // Two-minute spacing stretches the nine readings over 16 minutes, so the time span is long
    // enough and their number is what falls short.
    for (int index = 0; index < 9; ++index)
        nineReadings[std::size_t(index)].timestamp = start + 120.0 * index;
    auto twelveIn599 = steadyRun(12, 0.8, 0.002);
    // Spreads twelve readings evenly so that the last, at index 11, lands 599 seconds after the
    // first, one second short of ten minutes.
    for (std::size_t index = 0; index < twelveIn599.size(); ++index)
        twelveIn599[index].timestamp = start + 599.0 * double(index) / 11;
    auto usable = steadyRun(91, 0.65, 0.1 / 60);
    Date end = usable.back().timestamp;
    // The cases built on `usable` each spoil one thing about a good run: the level it should agree
    // with, its age, or the reference time. The last case has no run at all, and must not read a
    // first or last element.
    const Case cases[] = {
        {nineReadings, nineReadings.back().percent, nineReadings.back().timestamp, "nine readings"},
        {twelveIn599, twelveIn599.back().percent, twelveIn599.back().timestamp, "span of 9 min 59 s"},
        {usable, 0.5 + 0.03, end, "current level 0.03 away"},
        {usable, 0.5, end + 601, "last reading 601 s old"},
        {usable, 0.5, Date::fromUnixSeconds(NAN), "non-finite now"},
        {{}, 0.5, end, "no readings"},
    };
    for (const auto& entry : cases) {
        auto result = ForecastEngine::forecast(entry.points, onBattery(entry.level), entry.now);
        EXPECT_EQ(result.explanation, forecastNeedsMoreSamples) << entry.why;
        expectNoEstimate(result);
        EXPECT_EQ(result.sampleCount, 0) << entry.why;
        EXPECT_EQ(result.confidenceScore, 0) << entry.why;
    }
    // A run 600 s old at the reference time is still fresh.
    EXPECT_TRUE(ForecastEngine::forecast(usable, onBattery(0.5), end + 600).minutesRemaining);
}

TEST(ForecastEngine, DischargeRunIsTheNewestUninterruptedStretch)
{
    struct Case {
        // Edits a fresh copy of the 30 readings, so no case sees the changes of another.
        std::function<void(std::vector<BatteryPoint>&)> change;
        std::size_t expectedCount;
        double expectedFirstPercent;
        const char* why;
    };
    // 30 readings one minute apart from 0.80 down by 0.001 a minute.
    const Case cases[] = {
        {[](auto&) {}, 30, 0.80, "unbroken"},
        {[](auto& points) {
             // Raising every later reading keeps the slope and alters one step only: 0.791 at
             // index 9 is followed by 0.820 at index 10, a net rise of 0.029.
             for (std::size_t index = 10; index < points.size(); ++index)
                 points[index].percent += 0.03;
         },
            20, 0.80 - 0.010 + 0.03, "a rise of 0.03 starts over at the higher reading"},
        {[](auto& points) {
             // Here the step goes from 0.791 to 0.810, a net rise of 0.019, which does not break
             // the run.
             for (std::size_t index = 10; index < points.size(); ++index)
                 points[index].percent += 0.02;
         },
            30, 0.80, "a rise of 0.02 is gauge noise"},
        {[](auto& points) {
             // The usual 60 seconds between readings plus 541 make the gap 601 seconds.
             for (std::size_t index = 10; index < points.size(); ++index)
                 points[index].timestamp = points[index].timestamp + 541;
         },
            20, 0.80 - 0.010, "a gap of 601 s"},
        {[](auto& points) {
             // 60 plus 540 makes exactly 600 seconds, which still belongs to the same run.
             for (std::size_t index = 10; index < points.size(); ++index)
                 points[index].timestamp = points[index].timestamp + 540;
         },
            30, 0.80, "a gap of exactly 600 s"},
        {[](auto& points) {
             // Times and levels stay unbroken, so the segment number alone ends the run and leaves
             // indexes 20 to 29.
             for (std::size_t index = 20; index < points.size(); ++index)
                 points[index].segment = 1;
         },
            10, 0.80 - 0.020, "a new chart segment"},
        {[](auto& points) { points[5].percent = 1.5; }, 24, 0.80 - 0.006, "an invalid level empties the run"},
        {[](auto& points) { points.insert(points.begin() + 8, points[7]); }, 30, 0.80,
            "an exact repeat is skipped"},
    };
    // In the last two cases, the bad level at index 5 leaves indexes 6 to 29, which is 24
    // readings, and the repeated reading makes 31 points of which 30 are kept.
    for (const auto& entry : cases) {
        auto points = steadyRun(30, 0.80, 0.001);
        entry.change(points);
        auto run = ForecastEngine::dischargeSegment(points, std::nullopt);
        // Stops the test on a wrong count, because `front` and `back` below need a run that is not
        // empty.
        ASSERT_EQ(run.size(), entry.expectedCount) << entry.why;
        EXPECT_NEAR(run.front().percent, entry.expectedFirstPercent, 1e-12) << entry.why;
        EXPECT_EQ(run.back().timestamp, points.back().timestamp) << entry.why;
    }
}

TEST(ForecastEngine, DischargeRunKeepsItsLast90MinutesAndNothingAfterNow)
{
    auto points = steadyRun(120, 0.9, 0.001);
    auto run = ForecastEngine::dischargeSegment(points, std::nullopt);
    // The readings span 119 minutes. The cut keeps indexes 29 to 119, and the reading exactly 5400
    // seconds before the last is included, hence 91 and not 90.
    ASSERT_EQ(run.size(), 91u);
    EXPECT_EQ(run.front().timestamp, points.back().timestamp - 5400);

    // A reading later than the reference time is invalid and empties the run before it.
    auto beforeNow = ForecastEngine::dischargeSegment(points, points[59].timestamp);
    // The 60 readings up to the reference time are good, yet the later ones discard them, so a
    // caller has to drop future readings first, as the `resize` below does.
    EXPECT_TRUE(beforeNow.empty());
    points.resize(60);
    EXPECT_EQ(ForecastEngine::dischargeSegment(points, points.back().timestamp).size(), 60u);
}

TEST(ForecastEngine, SteadyDischargeOverNinetyMinutes)
{
    // A fall of 0.15 in 90 minutes is 0.1 an hour, so the 0.5 that is left lasts five hours, or
    // 300 minutes.
    auto points = steadyRun(91, 0.65, 0.15 / 90);
    auto result = forecastAtEnd(points);
    ASSERT_TRUE(result.minutesRemaining && result.lowMinutes && result.highMinutes && result.percentPerHour);
    EXPECT_NEAR(*result.percentPerHour, 0.1, 1e-9);
    EXPECT_NEAR(*result.minutesRemaining, 300, 1e-6);
    // Spread 0.18, factor 1.18.
    EXPECT_NEAR(*result.lowMinutes, 0.5 / 0.118 * 60, 1e-6);
    // The spread is applied to the rate and not to the time: 0.118 an hour gives about 254 minutes
    // and 0.082 gives about 366. The range is therefore wider above 300 than below it.
    EXPECT_NEAR(*result.highMinutes, 0.5 / 0.082 * 60, 1e-6);
    EXPECT_EQ(result.confidenceScore, 0.95);
    ASSERT_TRUE(result.rateTrend);
    EXPECT_NEAR(*result.rateTrend, 0, 1e-6);
    EXPECT_EQ(result.observationMinutes, 90);
    EXPECT_EQ(result.sampleCount, 91);
    EXPECT_EQ(result.explanation,
        "Based on 3 recent whole-Mac discharge windows over up to 90 minutes. Recent drain is broadly stable "
        "across the available windows. The range assumes the recent workload continues.");

    // Without the last reading the run spans 89 minutes, which shows that the figure is the
    // measured span and not the nominal window.
    points.pop_back();
    auto shorter
        = ForecastEngine::forecast(points, onBattery(points.back().percent), points.back().timestamp);
    EXPECT_EQ(shorter.observationMinutes, 89);
    EXPECT_EQ(shorter.sampleCount, 90);
}

TEST(ForecastEngine, TooLittleFallGivesNoEstimate)
{
    struct Case {
        std::vector<BatteryPoint> points;
        double observationMinutes;
        const char* why;
    };
    // The first run ends at 0.9, and 0.9 at 0.01 an hour is 90 hours, or 5400 minutes, more than
    // the 4320 in three days.
    const Case cases[] = {
        // 0.01 an hour: the 15-minute window falls by only 0.0025 and the others give 5400 minutes.
        {steadyRun(91, 0.915, 0.015 / 90), 90, "slow drain beyond three days"},
        {steadyRun(40, 0.7, 0), 39, "flat run"},
    };
    for (const auto& entry : cases) {
        auto result = forecastAtEnd(entry.points);
        EXPECT_EQ(result.explanation,
            "The measured charge has not fallen enough to support a stable time estimate yet.")
            << entry.why;
        expectNoEstimate(result);
        // Unlike the earlier refusals, this one comes after the run has been measured, so it
        // carries a low confidence and the real count and span.
        EXPECT_EQ(result.confidenceScore, 0.2) << entry.why;
        EXPECT_EQ(result.sampleCount, std::int64_t(entry.points.size())) << entry.why;
        EXPECT_DOUBLE_EQ(result.observationMinutes, entry.observationMinutes) << entry.why;
    }
}

TEST(ForecastEngine, OneFitSaysWindowAndUsesTheSingleFitTerms)
{
    // Twenty minutes of readings: only the 15-minute window spans enough time.
    auto points = steadyRun(21, 0.6, 0.001);
    auto result = forecastAtEnd(points);
    ASSERT_TRUE(result.minutesRemaining);
    EXPECT_EQ(result.explanation,
        "Based on 1 recent whole-Mac discharge window over up to 15 minutes. Recent drain is broadly stable "
        "across "
        "the available windows. The range assumes the recent workload continues.");
    // A trend compares a short window with a longer one, so a single fit leaves it empty instead
    // of zero.
    EXPECT_FALSE(result.rateTrend);
    // span 15/90 × 0.22, count 16/60 × 0.12, drop 0.015/0.05 × 0.24, a perfect fit × 0.2, agreement 0.6 ×
    // 0.14, and the single-fit base of 0.048.
    double expected = 15.0 / 90 * 0.22 + 16.0 / 60 * 0.12 + 0.3 * 0.24 + 0.2 + 0.6 * 0.14 + 0.048;
    EXPECT_NEAR(result.confidenceScore, expected, 1e-9);
    EXPECT_NEAR(*result.percentPerHour, 0.06, 1e-9);
    // Counts the whole run of 21 readings, while the count term above uses only the 16 inside the
    // 15-minute window.
    EXPECT_EQ(result.sampleCount, 21);
}

TEST(ForecastEngine, TrendAndConfidenceCapFollowTheShortWindow)
{
    // Falling for 75 minutes, then flat: the 15-minute window has no fit.
    auto flatEnd = minuteReadings(91, [](int minute) { return 0.7 - 0.002 * std::min(minute, 75); });
    auto capped = forecastAtEnd(flatEnd);
    ASSERT_TRUE(capped.minutesRemaining);
    EXPECT_LE(capped.confidenceScore, 0.75);
    // Two windows still have a fit, but without the short one there is no recent rate to compare.
    EXPECT_FALSE(capped.rateTrend);
    EXPECT_NE(
        capped.explanation.find(
            " The latest short window has too little charge change for a separate rate. The range assumes"),
        std::string::npos)
        << capped.explanation;
    EXPECT_NE(capped.explanation.find("Based on 2 recent whole-Mac discharge windows"), std::string::npos);

    // Slow for 75 minutes, three times as fast for the last 15.
    auto faster = minuteReadings(
        91, [](int minute) { return 0.7 - 0.001 * std::min(minute, 75) - 0.003 * std::max(minute - 75, 0); });
    // The last 15 minutes drain at 0.18 an hour, against an average of 0.08 over the whole 90, so
    // the trend is positive.
    auto rising = forecastAtEnd(faster);
    ASSERT_TRUE(rising.rateTrend);
    EXPECT_GT(*rising.rateTrend, 0.1);
    EXPECT_NE(
        rising.explanation.find(" Recent drain is faster than the longer observation."), std::string::npos);
    ASSERT_TRUE(rising.lowMinutes && rising.highMinutes && rising.minutesRemaining);
    // The low end assumes a faster drain than the estimate and the high end a slower one, so the
    // estimate must lie strictly between them.
    EXPECT_LT(*rising.lowMinutes, *rising.minutesRemaining);
    EXPECT_GT(*rising.highMinutes, *rising.minutesRemaining);

    auto slower = minuteReadings(
        91, [](int minute) { return 0.7 - 0.003 * std::min(minute, 75) - 0.001 * std::max(minute - 75, 0); });
    // The reverse: 0.06 an hour at the end against an average of 0.16 over the whole run.
    auto falling = forecastAtEnd(slower);
    ASSERT_TRUE(falling.rateTrend);
    EXPECT_LT(*falling.rateTrend, -0.1);
    EXPECT_NE(
        falling.explanation.find(" Recent drain is slower than the longer observation."), std::string::npos);
}

TEST(ForecastEngine, CombiningHelpers)
{
    using ForecastEngine::Fit;
    // With no usable weight the mean is 0, not the NaN that 0 divided by 0 would give.
    EXPECT_EQ(ForecastEngine::weightedMean({}), 0);
    EXPECT_EQ(ForecastEngine::weightedMean({{5, -1}, {7, 0}}), 0);
    // (2 × 1 + 4 × 3) / 4 = 3.5.
    EXPECT_EQ(ForecastEngine::weightedMean({{2, 1}, {4, 3}}), 3.5);
    // Pairs whose weight is NaN or negative are left out of both sums, so only the 2 counts.
    EXPECT_EQ(ForecastEngine::weightedMean({{2, 1}, {100, NAN}, {100, -2}}), 2);

    // One rate has nothing to agree with and gets a fixed 0.6, the same figure that enters the
    // single-fit confidence above.
    EXPECT_EQ(ForecastEngine::rateAgreement({0.1}), 0.6);
    EXPECT_NEAR(ForecastEngine::rateAgreement({0.1, 0.1, 0.1}), 1, 1e-12);
    // Each rate lies 0.1 from the mean of 0.2, half of that mean, which leaves an agreement of
    // 0.5.
    EXPECT_NEAR(ForecastEngine::rateAgreement({0.1, 0.3}), 0.5, 1e-12);
    // The rates lie 1 from a mean of 0.5, so the plain result would be negative and is held at 0.
    // In the next line the mean itself is 0 and cannot be divided by.
    EXPECT_EQ(ForecastEngine::rateAgreement({-0.5, 1.5}), 0);
    EXPECT_EQ(ForecastEngine::rateAgreement({-1, 1}), 0);

    auto withRate = [](double rate, double duration) {
        Fit fit;
        fit.rate = rate;
        fit.duration = duration;
        return fit;
    };
    EXPECT_FALSE(ForecastEngine::rateTrend({withRate(0.1, 900)}));
    // The change is relative to the longest fit: (0.2 - 0.1) / 0.1 = 1, meaning the recent drain
    // is twice as fast.
    EXPECT_NEAR(*ForecastEngine::rateTrend({withRate(0.2, 900), withRate(0.1, 5400)}), 1, 1e-12);
    // Ties go to the earlier fit.
    EXPECT_NEAR(
        *ForecastEngine::rateTrend({withRate(0.3, 900), withRate(0.2, 900), withRate(0.1, 5400)}), 2, 1e-12);
    // The plain ratios here are 9 and, in the next line, -11. Both are limited to 3 in size.
    EXPECT_EQ(*ForecastEngine::rateTrend({withRate(1, 900), withRate(0.1, 5400)}), 3);
    EXPECT_EQ(*ForecastEngine::rateTrend({withRate(-1, 900), withRate(0.1, 5400)}), -3);
    // A longest fit with rate 0 leaves nothing to divide by, so there is no trend.
    EXPECT_FALSE(ForecastEngine::rateTrend({withRate(0.1, 900), withRate(0, 5400)}));
}

} // namespace
} // namespace jm
