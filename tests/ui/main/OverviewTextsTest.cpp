/*
 * Checks the texts of the overview: the battery, time-remaining and power cards, the placeholder,
 * the battery drop, the process evidence, the forecast and the app allocation. Card tests start
 * from onBatteryWithForecast, which satisfies the conditions for a forecast, then change a field
 * and compare title, value, status and spoken text. The allocation tests build their apps with
 * application() instead. Time is passed in or measured back from a fixed range end, so no result
 * depends on the clock of the machine.
 */
#include "ui/main/OverviewTexts.h"

#include "ui/common/DateText.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

const Date rangeEnd = Date::fromReferenceSeconds(800'000'000);

// A recent reading on battery at 87 %, discharging at 7.25 W, with a 3 h 20 m forecast.
OverviewInput onBatteryWithForecast()
{
    OverviewInput input;
    // A reference into the input, so the lines below fill the object that is returned.
    auto& snapshot = input.dashboard;
    snapshot.rangeStart = rangeEnd - 3600;
    snapshot.rangeEnd = rangeEnd;
    snapshot.latestSampleAt = rangeEnd - 30;
    snapshot.sampleCount = 40;
    // Shares are stored as fractions: 0.87 is shown as "87%", and percentPerHour 0.125 as
    // "12.5%/h".
    snapshot.battery.percent = 0.87;
    snapshot.battery.powerSource = std::string(batteryPowerSource);
    // A negative current means discharging. 725 mA at 10,000 mV is 7.25 W.
    snapshot.battery.currentMilliamps = -725;
    snapshot.battery.voltageMillivolts = 10000;
    snapshot.forecast.minutesRemaining = 200;
    snapshot.forecast.lowMinutes = 80;
    snapshot.forecast.highMinutes = 125;
    snapshot.forecast.percentPerHour = 0.125;
    snapshot.forecast.observationMinutes = 45.5;
    snapshot.forecast.confidenceScore = 0.8;
    snapshot.forecast.explanation = "Based on recent discharge.";
    input.collectionState = CollectionState::collecting();
    return input;
}

// Version 6 with an empty version list counts as a current estimate, so an app made here doesn't
// set off the wording for earlier estimates until a test changes its versions.
AppSummary application(std::string key, std::string name, double share, double impact)
{
    AppSummary app;
    app.key = std::move(key);
    app.name = std::move(name);
    app.modelVersion = 6;
    app.attributedShare = share;
    app.impactScore = impact;
    return app;
}

class OverviewTextsTest : public ::testing::Test {
protected:
    // Fixes the separators and unit words in the expected strings. No time zone is fixed, because
    // the tests with clock times build their expectation with dateText in the same zone.
    testing::LocaleScope locale {"en_US"};
};

TEST_F(OverviewTextsTest, ARecentReadingOnBatteryShowsTheForecastInEveryCard)
{
    auto input = onBatteryWithForecast();
    EXPECT_TRUE(showsForecast(input.dashboard));

    auto battery = batteryCard(input);
    EXPECT_EQ(battery.title, "Battery");
    EXPECT_EQ(battery.value, "87%");
    EXPECT_EQ(battery.symbol, "battery.75percent");
    EXPECT_EQ(battery.status, "On battery");
    EXPECT_EQ(battery.spokenValue, std::nullopt);

    auto time = timeRemainingCard(input);
    EXPECT_EQ(time.title, "Time remaining");
    // 200 minutes are 3 × 60 + 20. The same number is written out in full for the spoken value.
    EXPECT_EQ(time.value, "~3h 20m");
    EXPECT_EQ(time.status, "Forecast · High confidence");
    EXPECT_EQ(time.spokenValue, "Estimated remaining time, about 3 hours, 20 minutes");
    // The stored explanation comes first, followed by sentences made from the numbers: 45.5
    // minutes are rounded to 46, the bounds 80 and 125 become 1h 20m and 2h 5m, and a confidence
    // score of 0.8 reads as high.
    EXPECT_EQ(time.detail,
        "Based on recent discharge. The forecast uses 46 minutes of observed battery use and has high "
        "confidence. "
        "The estimated range is 1h 20m to 2h 5m. The observed discharge rate is 12.5%/h.");

    auto power = powerCard(input);
    EXPECT_EQ(power.title, "Discharge rate");
    // 7.25 lies halfway between two one-digit values and is shown as 7.2, the even neighbour, not
    // 7.3. The minus sign of the current is dropped, since the title already says discharge.
    EXPECT_EQ(power.value, "7.2 W");
    EXPECT_EQ(power.status, "Observed · whole Mac");
}

TEST_F(OverviewTextsTest, AReadingMoreThan600SecondsFromTheRangeEndCountsAsNone)
{
    auto input = onBatteryWithForecast();
    // The limit is inclusive: 600 s before the range end is recent, 601 s is not.
    input.dashboard.latestSampleAt = rangeEnd - 600;
    EXPECT_EQ(batteryCard(input).value, "87%") << "600 s still counts";

    input.dashboard.latestSampleAt = rangeEnd - 601;
    EXPECT_FALSE(showsForecast(input.dashboard));
    // The snapshot still holds 87 %, but a stale reading is treated like none, so the card shows a
    // dash instead of an old value.
    EXPECT_EQ(batteryCard(input).value, "—");
    EXPECT_EQ(batteryCard(input).status, "No recent reading near range end");
    auto time = timeRemainingCard(input);
    EXPECT_EQ(time.value, "—");
    EXPECT_EQ(time.status, "No recent reading");
    EXPECT_EQ(time.detail, "No recent reading is available near the end of this window.");
    EXPECT_EQ(time.spokenValue, "Unavailable");
    auto power = powerCard(input);
    EXPECT_EQ(power.value, "—");
    EXPECT_EQ(power.status, "No recent power reading");
    EXPECT_EQ(power.detail, "No recent power reading is available near the end of this window.");

    // A missing reading leads to the same card status as a stale one. The visible line says so in
    // words, while the spoken line is left out altogether.
    input.dashboard.latestSampleAt.reset();
    EXPECT_EQ(readingTimeText(input.dashboard, rangeEnd), "No reading in this range");
    EXPECT_EQ(readingTimeSpokenText(input.dashboard), std::nullopt);
    EXPECT_EQ(timeRemainingCard(input).status, "No recent reading");
}

TEST_F(OverviewTextsTest, PowerSourceCasesOfTheCards)
{
    // Most cases keep the 200-minute forecast, to show that the power state overrules a forecast
    // that is present. Only "learning" takes the minutes away.
    struct Case {
        const char* name;
        std::string powerSource;
        bool charging;
        std::optional<double> minutes;
        std::string batteryStatus, batterySymbol, timeValue, timeStatus, spoken;
    };
    const Case cases[] = {
        {"external power", std::string(acPowerSource), false, 200, "On external power", "battery.75percent",
            "On power", "Paused on external power", "On power"},
        {"charging", std::string(acPowerSource), true, 200, "Charging", "bolt.fill", "On power",
            "Paused while charging", "On power"},
        {"charging on battery power", std::string(batteryPowerSource), true, 200, "Charging", "bolt.fill",
            "On power", "Paused while charging", "On power"},
        {"no battery", "Unavailable", false, 200, "No power-source reading", "battery.75percent", "—",
            "No power-source reading", "Unavailable"},
        {"learning", std::string(batteryPowerSource), false, std::nullopt, "On battery", "battery.75percent",
            "Learning", "Learning from battery use", "Learning"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto input = onBatteryWithForecast();
        input.dashboard.battery.powerSource = test.powerSource;
        // The charging flag outranks the source name: charging while on battery power reads the
        // same as charging on external power.
        input.dashboard.battery.isCharging = test.charging;
        input.dashboard.forecast.minutesRemaining = test.minutes;
        EXPECT_FALSE(showsForecast(input.dashboard));
        auto battery = batteryCard(input);
        EXPECT_EQ(battery.status, test.batteryStatus);
        EXPECT_EQ(battery.symbol, test.batterySymbol);
        auto time = timeRemainingCard(input);
        EXPECT_EQ(time.value, test.timeValue);
        EXPECT_EQ(time.status, test.timeStatus);
        EXPECT_EQ(time.spokenValue, test.spoken);
    }

    // An unknown source gets its own explanation instead of the stored forecast text, although the
    // forecast is still in the snapshot.
    auto input = onBatteryWithForecast();
    input.dashboard.battery.powerSource = "Unavailable";
    EXPECT_EQ(timeRemainingCard(input).detail,
        "No power-source reading is available near the end of this window, so a remaining-battery forecast "
        "is "
        "unavailable.");
    input = onBatteryWithForecast();
    // Without a number of minutes, the sentences about observation time, range and discharge rate
    // are left out too, even though their fields are still set.
    input.dashboard.forecast.minutesRemaining.reset();
    EXPECT_EQ(timeRemainingCard(input).detail, "Based on recent discharge.") << "the explanation alone";
}

TEST_F(OverviewTextsTest, HalfAMinuteAndTheCustomWindow)
{
    auto input = onBatteryWithForecast();
    // Below one minute the value becomes "<1m" instead of rounding to 0 or 1, and the spoken form
    // drops the word "about".
    input.dashboard.forecast.minutesRemaining = 0.5;
    auto time = timeRemainingCard(input);
    EXPECT_EQ(time.value, "~<1m");
    EXPECT_EQ(time.spokenValue, "Estimated remaining time, less than one minute");

    // Starts afresh so that the half minute doesn't carry over into the custom-window check.
    input = onBatteryWithForecast();
    // A custom window may end in the past, so the title and the spoken text tie the estimate to
    // the range end instead of to now.
    input.window = AnalysisWindow::custom;
    time = timeRemainingCard(input);
    EXPECT_EQ(time.title, "At range end");
    EXPECT_EQ(time.spokenValue, "Estimated remaining time at the range end, about 3 hours, 20 minutes");

    // Together with the 0.8 above this covers the three levels: 0.5 is medium, and a score outside
    // the scale, such as 1.5 or NaN, falls to low instead of passing as high.
    input.dashboard.forecast.confidenceScore = 0.5;
    EXPECT_EQ(timeRemainingCard(input).status, "Forecast · Medium confidence");
    input.dashboard.forecast.confidenceScore = 1.5;
    EXPECT_EQ(timeRemainingCard(input).status, "Forecast · Low confidence") << "above 1 is low";
    input.dashboard.forecast.confidenceScore = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(timeRemainingCard(input).status, "Forecast · Low confidence");
}

TEST_F(OverviewTextsTest, ThePowerCardFollowsItsSource)
{
    auto input = onBatteryWithForecast();
    // On external power the battery current no longer supplies the value: 1500 mA at 10 V would be
    // 15 W, but the card shows the chip estimate, 3400 mW as 3.4 W.
    input.dashboard.battery.powerSource = std::string(acPowerSource);
    input.dashboard.battery.currentMilliamps = 1500;
    input.dashboard.rawPower = {{"combined_power", "Combined Power", 3400, true}};
    // An enhanced reading may be older than an ordinary one: 700 s before the range end is past
    // the 600 s limit of the other cards and still counts here. At 721 s it no longer does, and
    // the card falls back to a dash.
    input.dashboard.latestEnhancedAt = rangeEnd - 700;
    auto power = powerCard(input);
    EXPECT_EQ(power.title, "Chip power");
    EXPECT_EQ(power.value, "3.4 W");
    EXPECT_EQ(power.status, "Apple estimate · components only");
    EXPECT_EQ(power.detail,
        "This estimate covers the CPU, GPU and Neural Engine. It excludes the screen and other components, "
        "so it "
        "is not the whole Mac's power consumption.");

    input.dashboard.latestEnhancedAt = rangeEnd - 721;
    power = powerCard(input);
    EXPECT_EQ(power.title, "Power reading");
    EXPECT_EQ(power.value, "—");
    EXPECT_EQ(power.detail, "No current power reading is available from macOS.");
}

TEST_F(OverviewTextsTest, SectionsOrPlaceholder)
{
    OverviewInput input;
    // No samples and no load under way, so the placeholder takes the place of the sections. Its
    // title promises a first history only in the starting state; the states in the loop below
    // share a plainer one.
    input.collectionState = CollectionState::starting();
    EXPECT_FALSE(showsSections(input));
    EXPECT_EQ(placeholderText(input.collectionState).title, "Your history starts here");
    input.dashboardLoading = true;
    EXPECT_TRUE(showsSections(input)) << "a load under way shows the sections, with dashes";
    for (auto state :
        {CollectionState::collecting(), CollectionState::paused("x"), CollectionState::unavailable("y")})
        EXPECT_EQ(placeholderText(state).title, "No readings in this window");
}

TEST_F(OverviewTextsTest, BatteryDropTexts)
{
    // Ten samples over 600 s, all of them on battery, so that the size of the drop alone decides
    // the text.
    auto observed = [](double drop) {
        BatteryDropSummary summary;
        summary.observedSeconds = 600;
        summary.sampleCount = 10;
        summary.batterySampleCount = 10;
        summary.completedDrop = drop;
        return summary;
    };
    // Four of four samples are on external power, which names that as the reason. With one battery
    // sample more, as in mixed, it is four of five, and the text asks for more readings instead.
    BatteryDropSummary external;
    external.sampleCount = 4;
    external.externalPowerSampleCount = 4;
    BatteryDropSummary mixed = external;
    mixed.sampleCount = 5;
    mixed.batterySampleCount = 1;
    // The fraction is turned into percentage points: 0.1234 gives 12.3, and 0.03 gives 3 without a
    // trailing ".0". 0.0005 is 0.05 points, shown as less than 0.1, while 0.000001 is small enough
    // to count as no drop.
    const std::pair<BatteryDropSummary, std::string> cases[] = {
        {observed(0), "No drop recorded"},
        {observed(0.000001), "No drop recorded"},
        {observed(0.0005), "Drop: <0.1 percentage points"},
        {observed(0.1234), "Drop: 12.3 percentage points"},
        {observed(0.03), "Drop: 3 percentage points"},
        {external, "On external power"},
        {mixed, "More on-battery readings needed"},
        {BatteryDropSummary {}, "More on-battery readings needed"},
    };
    for (const auto& [summary, text] : cases)
        EXPECT_EQ(batteryDropText(summary), text);
}

TEST_F(OverviewTextsTest, ProcessEvidenceTexts)
{
    DashboardSnapshot snapshot;
    // A default snapshot has no samples, so the label says that instead of "0% readable", and the
    // explanation stops after its first sentence.
    EXPECT_EQ(processEvidenceText(snapshot), "No process observations");
    EXPECT_EQ(processEvidenceExplanation(snapshot),
        "This is the share of detected processes for which macOS provided readable activity counters.");
    snapshot.sampleCount = 3;
    snapshot.completeness = 0.87;
    // One is a case of its own twice over: "1 enhanced reading" in the singular, and "one gap"
    // spelled out. The counts 12 and 2 below check the plural.
    snapshot.enhancedSampleCount = 1;
    snapshot.gaps = 1;
    EXPECT_EQ(processEvidenceText(snapshot), "Process evidence: 87% readable");
    EXPECT_EQ(processEvidenceExplanation(snapshot),
        "This is the share of detected processes for which macOS provided readable activity counters. This "
        "window "
        "includes 1 enhanced reading. There is one gap in the recorded data.");
    snapshot.enhancedSampleCount = 12;
    snapshot.gaps = 2;
    EXPECT_EQ(processEvidenceExplanation(snapshot),
        "This is the share of detected processes for which macOS provided readable activity counters. This "
        "window "
        "includes 12 enhanced readings. There are 2 gaps in the recorded data.");
}

TEST_F(OverviewTextsTest, ForecastCardTexts)
{
    // Changes up to and including 0.1 in either direction are steady; 0.1000001 is already faster.
    // NaN is treated as steady, while no value at all gives a neutral title that claims no trend.
    const std::pair<std::optional<double>, std::string> trends[] = {
        {std::nullopt, "Battery forecast"},
        {0.1, "Recent drain is steady"},
        {-0.1, "Recent drain is steady"},
        {0.1000001, "Recent drain is faster"},
        {-0.2, "Recent drain is slower"},
        {std::numeric_limits<double>::quiet_NaN(), "Recent drain is steady"},
    };
    for (const auto& [trend, title] : trends)
        EXPECT_EQ(forecastTrend(trend).title, title);
    EXPECT_EQ(forecastTrend(std::nullopt).symbol, "hourglass");
    EXPECT_EQ(forecastTrend(0.2).symbol, "arrow.up.right");

    auto forecast = onBatteryWithForecast().dashboard.forecast;
    // A whole number replaces the 45.5 of the shared input, so rounding plays no part in these
    // texts.
    forecast.observationMinutes = 45;
    EXPECT_EQ(forecastObservedText(forecast), "From 45m observed");
    EXPECT_EQ(forecastObservedSpokenText(forecast), "From 45 minutes of observed battery use");
    EXPECT_EQ(
        forecastRangeText(forecast), "Estimated range 1h 20m\u20132h 5m, if the recent workload continues.");
    EXPECT_EQ(forecastRangeSpokenText(forecast),
        "Estimated range 1 hour, 20 minutes to 2 hours, 5 minutes, if the recent workload continues.");
    // The range needs both of its bounds. With the upper one gone, the lower isn't shown alone,
    // and both forms fall back to the same general sentence.
    forecast.highMinutes.reset();
    EXPECT_EQ(forecastRangeText(forecast), "This estimate assumes your recent workload continues.");
    EXPECT_EQ(forecastRangeSpokenText(forecast), "This estimate assumes your recent workload continues.");
}

TEST_F(OverviewTextsTest, AllocationTexts)
{
    DashboardSnapshot snapshot;
    AppSummary idle = application("idle", "Idle", 0.2, 0);
    AppSummary safari = application("safari", "Safari", 0.4, 2);
    safari.confidenceScore = 0.5;
    safari.dominantDriver = ImpactDriver::cpu;
    // "Idle" stands first and has a share of 0.2 but no impact, so it is passed over and Safari,
    // with both, is picked.
    snapshot.apps = {idle, safari};
    // Stops the test here if there is no top app, because the next line dereferences the pointer.
    ASSERT_NE(topApplication(snapshot), nullptr);
    EXPECT_EQ(topApplication(snapshot)->key, "safari") << "the first with both an impact and a share";
    auto button = inspectButtonText(safari);
    EXPECT_EQ(button.label, "Inspect Safari");
    // The driver is written "cpu" in the help and "CPU" in the spoken value, and the confidence
    // changes its capital letter as well, so the two strings can't share one fragment.
    EXPECT_EQ(button.help,
        "Highest estimated app impact: Safari, cpu activity, medium confidence. Opens the app's diagnosis.");
    EXPECT_EQ(button.spokenLabel, "Inspect the highest estimated app: Safari");
    EXPECT_EQ(button.spokenValue, "Medium confidence; CPU activity");
    EXPECT_FALSE(mixesEarlierEstimates(snapshot));
    EXPECT_EQ(allocationCaption(snapshot), "Relative estimates, not measured battery percentages.");

    // The list holds copies, so the change goes to the entry in the snapshot, not to the local
    // safari. Now no app has an impact, and the result is null, not the app with the largest
    // share.
    snapshot.apps[1].impactScore = 0;
    EXPECT_EQ(topApplication(snapshot), nullptr);

    // One earlier version in the list is enough, even next to a 6 and with modelVersion at 6. The
    // whole caption then changes, not just the line of that app.
    snapshot.apps[0].attributionModelVersions = {6, 5};
    EXPECT_TRUE(mixesEarlierEstimates(snapshot));
    EXPECT_EQ(allocationCaption(snapshot), "Earlier app estimates · not measured battery percentages.");
    EXPECT_NE(allocationExplanation(snapshot).find(" Earlier app estimates keep their recorded shares"),
        std::string::npos);
    snapshot.apps = {application("old", "Old", 0.1, 1)};
    snapshot.apps[0].modelVersion = 5;
    EXPECT_TRUE(mixesEarlierEstimates(snapshot)) << "an empty version list stands for the model version";

    // The bar has to fit its track, so its fraction is held between 0 and 1 and NaN draws nothing.
    // The text has no such limit.
    EXPECT_EQ(allocationBarFraction(1.2), 1);
    EXPECT_EQ(allocationBarFraction(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(allocationBarFraction(-0.1), 0);
    EXPECT_EQ(wholePercentText(1.2), "120%") << "the legend keeps the share as recorded";
}

TEST_F(OverviewTextsTest, TimesLeaveOutTodaysDate)
{
    Date reading = rangeEnd - 30;
    DashboardSnapshot snapshot;
    snapshot.latestSampleAt = reading;
    auto time = dateText(reading, DateStyle::omitted, TimeStyle::shortened).value();
    auto dated = dateText(reading, DateStyle::abbreviated, TimeStyle::shortened).value();
    // The second argument stands for now. One second after the reading it is still the same day,
    // so the time alone will do; three days later the date is added, whatever the time zone.
    EXPECT_EQ(readingTimeText(snapshot, reading + 1), "Read at " + time);
    EXPECT_EQ(readingTimeText(snapshot, reading + 3 * 86400), "Read at " + dated);
    // Takes no current time, so the spoken form includes the date in any case, and seconds as
    // well.
    EXPECT_EQ(readingTimeSpokenText(snapshot),
        "Latest reading " + dateText(reading, DateStyle::abbreviated, TimeStyle::standard).value());
    EXPECT_EQ(capturedText(reading, reading + 1), "Captured " + time);
    EXPECT_EQ(capturedText(reading, reading + 3 * 86400), "Captured " + dated);
    // Without a capture time there is no text at all, instead of a sentence with a gap in it.
    EXPECT_EQ(capturedText(std::nullopt, reading), std::nullopt);
    // Rounded to whole milliwatts before display, 1234.6 to 1235, with the thousands separator of
    // the fixed locale.
    EXPECT_EQ(milliwattsText(1234.6), "1,235 mW");
}

} // namespace
} // namespace jm
