/*
 * Checks the value rules behind the dashboard: raw names and score bands, snapping a selection to
 * timeline columns, adding optional values, the age limit of current evidence, and the battery
 * drop summary. The drop tests feed readings in time order through summaryOf into a
 * BatteryDropSummary, then ask it for observed time, total drop and wording. The order of readings
 * matters there, because each one may extend or break the run before it. Times are offsets from a
 * fixed date, so no result depends on the clock.
 */
#include "measurement/DashboardRecords.h"
#include "measurement/BatteryDropSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
const Date t0 = Date::fromReferenceSeconds(800'000'000);

TEST(DashboardRecords, RawValuesMatchExactly)
{
    for (auto window : allAnalysisWindows())
        EXPECT_EQ(analysisWindowFromRawValue(rawValue(window)), window);
    for (auto scale : allCustomTimelineScales())
        EXPECT_EQ(customTimelineScaleFromRawValue(rawValue(scale)), scale);
    // These states, like the session event types below, are listed by hand, so a new enumerator is
    // not checked until it is added here.
    for (auto state : {AppLiveState::foreground, AppLiveState::background, AppLiveState::notOpen,
             AppLiveState::unknown, AppLiveState::open})
        EXPECT_EQ(appLiveStateFromRawValue(rawValue(state)), state);
    std::string upper(rawValue(AnalysisWindow::fifteenMinutes));
    // The cast matters because std::toupper is undefined for negative values other than EOF, which
    // a plain char can hold.
    for (char& character : upper)
        character = char(std::toupper(static_cast<unsigned char>(character)));
    EXPECT_FALSE(analysisWindowFromRawValue(upper));

    using Type = SessionEventType;
    for (auto type : {Type::launch, Type::unplugged, Type::charging, Type::sleep, Type::wake, Type::reboot,
             Type::userSwitch, Type::permissionChange, Type::telemetryGap, Type::clockChange})
        EXPECT_EQ(sessionEventTypeFromRawValue(rawValue(type)), type);
    // Matching is exact: a different case or a trailing space is refused, not corrected.
    for (const char* text : {"ClockChange", "clockChange ", "", "gap"})
        EXPECT_FALSE(sessionEventTypeFromRawValue(text)) << text;
}

TEST(DashboardRecords, ConfidenceLevels)
{
    // Lower bounds are inclusive, so 0.78 is high and 0.7799 is medium. Scores outside 0 to 1 and
    // NaN fall to low instead of being clamped, which is why 1.0001 is low and not high.
    struct Case {
        double score;
        ConfidenceLevel level;
    } cases[] = {{0.78, ConfidenceLevel::high}, {0.7799, ConfidenceLevel::medium},
        {0.48, ConfidenceLevel::medium}, {0.4799, ConfidenceLevel::low}, {1.0, ConfidenceLevel::high},
        {1.0001, ConfidenceLevel::low}, {-0.1, ConfidenceLevel::low}, {nan, ConfidenceLevel::low}};
    for (const auto& example : cases)
        EXPECT_EQ(confidenceLevel(example.score), example.level) << example.score;
}

// One old version spoils the result: 5 among 6, 7 and 5 is enough to fail. With an empty list
// modelVersion decides, so 6 passes and 5 fails.
TEST(DashboardRecords, VerifiedCPUTimeFollowsEveryVersion)
{
    AppSummary app;
    app.modelVersion = 6;
    app.attributionModelVersions = {6, 7, 5};
    EXPECT_FALSE(app.hasVerifiedCPUTime());
    app.attributionModelVersions = {6, 7};
    EXPECT_TRUE(app.hasVerifiedCPUTime());
    app.attributionModelVersions = {};
    EXPECT_TRUE(app.hasVerifiedCPUTime());
    app.modelVersion = 5;
    EXPECT_FALSE(app.hasVerifiedCPUTime());
}

TEST(DashboardRecords, TimelineSelectionSnapsToWholeColumns)
{
    std::vector<BatteryTimelineColumn> columns;
    for (int index = 0; index < 4; ++index)
        columns.push_back({t0 + index * 60.0, t0 + (index + 1) * 60.0, std::nullopt});
    using Range = std::pair<Date, Date>;
    // A selection without length still yields a whole column. A time on a boundary belongs to the
    // column that starts there, so both 90 and 60 give 60 to 120.
    EXPECT_EQ(snapTimelineSelection(t0 + 90, t0 + 90, columns), Range(t0 + 60, t0 + 120));
    EXPECT_EQ(snapTimelineSelection(t0 + 60, t0 + 60, columns), Range(t0 + 60, t0 + 120));
    EXPECT_EQ(
        snapTimelineSelection(t0 + 200, t0 + 10, columns), snapTimelineSelection(t0 + 10, t0 + 200, columns));
    EXPECT_EQ(snapTimelineSelection(t0 + 10, t0 + 200, columns), Range(t0, t0 + 240));
    // A selection wholly outside the timeline moves to the nearest end column instead of giving
    // nothing.
    EXPECT_EQ(snapTimelineSelection(t0 - 500, t0 - 400, columns), Range(t0, t0 + 60));
    EXPECT_EQ(snapTimelineSelection(t0 + 900, t0 + 1000, columns), Range(t0 + 180, t0 + 240));

    // The faulty column is the second, while the selection from 0 to 10 touches only the first, so
    // every column has to be checked and not just the selected ones.
    auto empty = columns;
    empty[1].end = empty[1].start;
    EXPECT_FALSE(snapTimelineSelection(t0, t0 + 10, empty));
    EXPECT_FALSE(snapTimelineSelection(Date::fromReferenceSeconds(nan), t0, columns));
    auto disordered = columns;
    std::swap(disordered[0], disordered[2]);
    EXPECT_FALSE(snapTimelineSelection(t0, t0 + 10, disordered));
}

TEST(DashboardRecords, SumOfValidValues)
{
    // Missing values are skipped, but with none present the sum is empty and not zero. One
    // negative or infinite value voids the whole sum, and so does an overflow of values that are
    // valid alone.
    EXPECT_EQ(sumOfValidValues({std::nullopt, std::nullopt}), std::nullopt);
    EXPECT_EQ(sumOfValidValues({2.5, std::nullopt, 1.5}), 4.0);
    EXPECT_EQ(sumOfValidValues({2.5, -0.1}), std::nullopt);
    EXPECT_EQ(sumOfValidValues({infinity}), std::nullopt);
    EXPECT_EQ(sumOfValidValues({}), std::nullopt);
    EXPECT_EQ(sumOfValidValues({std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}),
        std::nullopt);
}

// The age limit of 300 seconds is inclusive: evidence from 1000 holds at 1300 but not at 1300.001.
// An uptime before the evidence, such as 999, also gives nothing.
TEST(DashboardRecords, CurrentEvidenceIsFreshForFiveMinutes)
{
    AppCurrentEvidence evidence;
    evidence.energyImpact = 12.5;
    evidence.energyUptime = 1000;
    evidence.preventsSleep = true;
    evidence.stateUptime = 1000;
    EXPECT_EQ(evidence.energyImpactAt(1300), 12.5);
    EXPECT_EQ(evidence.energyImpactAt(1300.001), std::nullopt);
    EXPECT_EQ(evidence.energyImpactAt(999), std::nullopt);
    EXPECT_EQ(evidence.energyImpactAt(-1), std::nullopt);
    EXPECT_EQ(evidence.preventsSleepAt(1200), true);
    EXPECT_EQ(evidence.preventsSleepAt(1400), std::nullopt);
}

// The offset is in seconds from t0, and NaN stands for a reading with an invalid date. The
// interval is the expected time between readings, which decides how far apart two may be and still
// connect.
struct DropReading {
    double offset;
    std::optional<double> percent;
    std::optional<bool> onBattery;
    double interval;
};

BatteryDropSummary summaryOf(std::initializer_list<DropReading> readings)
{
    BatteryDropSummary summary;
    for (const auto& reading : readings)
        summary.add(std::isfinite(reading.offset) ? t0 + reading.offset : Date::fromReferenceSeconds(nan),
            reading.percent, reading.onBattery, reading.interval);
    return summary;
}

TEST(BatteryDrop, ConnectedReadingsFormSegments)
{
    auto steady = summaryOf({{0, 0.80, true, 60}, {60, 0.79, true, 60}, {120, 0.78, true, 60}});
    EXPECT_EQ(steady.observedSeconds, 120);
    EXPECT_NEAR(*steady.totalDrop(), 0.02, 1e-12);

    // The middle reading has no valid date and breaks the run. The outer two are not joined across
    // it, although they are exactly one interval apart.
    auto broken = summaryOf({{0, 0.80, true, 60}, {nan, 0.70, true, 60}, {60, 0.60, true, 60}});
    EXPECT_EQ(broken.observedSeconds, 0);
    EXPECT_EQ(broken.totalDrop(), std::nullopt);

    // The cases fit a slack of one second or two percent of the interval, whichever is larger: 31
    // after 30 connects by the first, 102 after 100 by the second. Equal times and intervals that
    // are zero, negative or infinite never connect.
    struct Slack {
        double step, interval;
        bool connects;
    } slacks[] = {{61, 60, true}, {61.5, 60, false}, {31, 30, true}, {31.01, 30, false}, {102, 100, true},
        {102.01, 100, false}, {10, 0, false}, {10, -5, false}, {10, infinity, false}, {0, 60, false}};
    for (const auto& slack : slacks) {
        auto pair = summaryOf({{0, 0.8, true, slack.interval}, {slack.step, 0.7, true, slack.interval}});
        EXPECT_EQ(pair.observedSeconds > 0, slack.connects) << slack.step << " after " << slack.interval;
    }
}

TEST(BatteryDrop, ChargingExternalPowerAndBadLevelsEndSegments)
{
    // The result is 0 although the first pair fell by 0.10, so the total is not simply the sum of
    // every fall between neighbours.
    auto rising = summaryOf({{0, 0.50, true, 60}, {60, 0.40, true, 60}, {120, 0.55, true, 60}});
    EXPECT_NEAR(*rising.totalDrop(), 0, 1e-12);
    // Two runs are added, 0.80 to 0.70 and 0.69 to 0.60, giving 0.10 plus 0.09. The 0.01 lost
    // around the reading on external power belongs to neither.
    auto plugged = summaryOf({{0, 0.80, true, 60}, {60, 0.70, true, 60}, {120, 0.70, false, 60},
        {180, 0.69, true, 60}, {240, 0.60, true, 60}});
    EXPECT_NEAR(*plugged.totalDrop(), 0.19, 1e-12);
    EXPECT_EQ(plugged.externalPowerSampleCount, 1);
    // A level above 1 breaks the run but is still counted as a sample and as a battery sample, so
    // the counts alone do not show that a drop can be given.
    auto outOfRange = summaryOf({{0, 0.80, true, 60}, {60, 1.2, true, 60}, {120, 0.70, true, 60}});
    EXPECT_EQ(outOfRange.totalDrop(), std::nullopt);
    EXPECT_EQ(outOfRange.sampleCount, 3);
    EXPECT_EQ(outOfRange.batterySampleCount, 3);
}

TEST(BatteryDrop, Wording)
{
    auto external = summaryOf({{0, 0.8, false, 60}, {60, 0.8, false, 60}});
    EXPECT_EQ(external.accessibilityLabel(), "Battery drop · whole Mac: On external power");
    EXPECT_EQ(external.explanation(), "No on-battery period was recorded in this window.");
    BatteryDropSummary none;
    EXPECT_EQ(none.accessibilityLabel(), "Battery drop · whole Mac: Not enough on-battery readings");
    EXPECT_EQ(none.explanation(), "No on-battery period was recorded in this window.");
    // The readings are 600 seconds apart with an interval of 60, so they do not connect. Unlike
    // the empty summary there was time on battery, hence the other explanation.
    auto alone = summaryOf({{0, 0.8, true, 60}, {600, 0.7, true, 60}});
    EXPECT_EQ(alone.accessibilityLabel(), "Battery drop · whole Mac: Not enough on-battery readings");
    EXPECT_EQ(
        alone.explanation(), "Two connected battery readings are needed. Gaps and charging are excluded.");

    auto steady = summaryOf({{0, 0.80, true, 60}, {60, 0.79, true, 60}, {120, 0.78, true, 60}});
    EXPECT_EQ(steady.accessibilityLabel(), "Battery drop · whole Mac: 2 percentage points");
    // The eye reads the observed time compactly; a screen reader hears it in words.
    const std::string rest = " on battery. Charging periods and gaps are excluded, and small changes may not "
                             "register on the battery gauge.";
    EXPECT_EQ(steady.explanation(), "Joulemarks observed 2m" + rest);
    EXPECT_EQ(steady.explanation(UnitWidth::wide), "Joulemarks observed 2 minutes" + rest);
    // A fall of 0.0005 is 0.05 percentage points, too small for one decimal but still reported.
    // The next case falls by 0.00005 points and counts as no drop.
    auto tiny = summaryOf({{0, 0.8, true, 60}, {60, 0.8 - 0.0005, true, 60}});
    EXPECT_EQ(tiny.accessibilityLabel(), "Battery drop · whole Mac: <0.1 percentage points");
    auto nothing = summaryOf({{0, 0.8, true, 60}, {60, 0.8 - 0.0000005, true, 60}});
    EXPECT_EQ(nothing.accessibilityLabel(), "Battery drop · whole Mac: No drop recorded");
}

} // namespace
} // namespace jm
