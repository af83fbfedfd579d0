#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The whole-machine battery drop and the battery history around a missing interval: the drop is
// counted in percentage points of level, only across uninterrupted observed on-battery stretches,
// and survives chart thinning, custom ranges and the JSON export; a missing saved interval breaks
// the chart, the forecast and the drop's coverage alike.
namespace jm::CoreVerifier {
namespace {

using json = nlohmann::json;
using Reading = BatteryReadingFixture;

constexpr std::optional<bool> onBattery = true;
constexpr std::optional<bool> externalPower = false;
constexpr std::optional<bool> unknownSource = std::nullopt;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

bool within(std::optional<double> value, double expected)
{
    return value && std::abs(*value - expected) < 0.000001;
}

BatteryDropSummary dropOf(const std::vector<Reading>& readings)
{
    return referenceBatteryDrop(readings, fixtureBase());
}

bool observedNothing(const BatteryDropSummary& drop)
{
    return !(drop.observedSeconds > 0);
}

bool labelSays(const BatteryDropSummary& drop, const std::string& text)
{
    return drop.accessibilityLabel().find(text) != std::string::npos;
}

// The closed segments plus the fall of the open one, counted as a fall only.
double recordedFall(const BatteryDropSummary& drop)
{
    double open = drop.segmentStartPercent.value_or(0) - (drop.previous ? drop.previous->percent : 0);
    return drop.completedDrop + std::max(open, 0.0);
}

std::vector<Reading> then(std::vector<Reading> readings, const std::vector<Reading>& more)
{
    readings.insert(readings.end(), more.begin(), more.end());
    return readings;
}

void verifyDropBoundaries()
{
    const std::vector<Reading> eightyToSeventyTwo {{0, 0, 0.80, onBattery}, {60, 60, 0.72, onBattery}};

    auto fall = dropOf(eightyToSeventyTwo);
    require(fall.observedSeconds == 60 && within(fall.totalDrop(), 0.08),
        "An 80-to-72 battery interval did not record eight percentage points.");

    for (const auto& sparse : {std::vector<Reading> {}, std::vector<Reading> {{0, 0, 0.80, onBattery}}})
        require(
            observedNothing(dropOf(sparse)), "Absent or single battery readings became zero battery use.");

    auto unchanged = dropOf({{0, 0, 0.80, onBattery}, {60, 60, 0.80, onBattery}});
    require(unchanged.observedSeconds > 0 && recordedFall(unchanged) == 0
            && labelSays(unchanged, "No drop recorded"),
        "An unchanged battery gauge claimed exact zero energy use.");

    auto external = dropOf({{0, 0, 0.80, externalPower}, {60, 60, 0.70, externalPower}});
    require(observedNothing(external) && labelSays(external, "On external power"),
        "External-power readings were counted as on-battery discharge.");

    auto twoSessions = dropOf(then(eightyToSeventyTwo,
        {{120, 60, 0.90, externalPower}, {180, 0, 0.90, onBattery}, {240, 60, 0.88, onBattery}}));
    require(twoSessions.observedSeconds == 120 && within(twoSessions.totalDrop(), 0.1),
        "Charging offset or inflated separate battery-session drops.");

    // A restart, a missing interval, an absent or invalid gauge, an unknown source and a duplicate
    // timestamp each end the first session without adding to it.
    const std::vector<Reading> interruptions {
        {120, 0, 0.50, onBattery},
        {180, 60, 0.50, onBattery},
        {120, 60, std::nullopt, onBattery},
        {120, 60, notANumber, onBattery},
        {120, 60, 0.50, unknownSource},
        {60, 60, 0.50, onBattery},
    };
    for (const auto& interruption : interruptions)
        require(within(dropOf(then(eightyToSeventyTwo, {interruption})).totalDrop(), 0.08),
            "A restart, missing interval, invalid gauge, unknown source, or duplicate timestamp added "
            "battery drop.");

    auto rebound = dropOf({{0, 0, 0.80, onBattery}, {60, 60, 0.79, onBattery}, {120, 60, 0.80, onBattery},
        {180, 60, 0.79, onBattery}});
    require(within(rebound.totalDrop(), 0.01), "A battery-gauge rebound was counted twice.");
}

// A discharge on battery saved once a minute from the fixture base, falling `fall` per reading;
// the first reading starts the history and covers no time.
SystemInterval minuteDischarge(int i, double fall)
{
    return batteryOnlyInterval(fixtureBase() + 60.0 * i, 60.0 * i, i == 0 ? 0 : 60, 0.9 + i * -fall);
}

DashboardSnapshot customSnapshot(TelemetryStore& store, double lower, double upper, double now)
{
    const Date base = fixtureBase();
    return store.dashboardSnapshot(
        AnalysisWindow::custom, DateRange {base + lower, base + upper}, base + now);
}

std::optional<double> numberAt(const json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_number())
        return std::nullopt;
    return object.at(key).get<double>();
}

void verifyExportedDrop(TelemetryStore& store, const DashboardSnapshot& snapshot)
{
    auto exported = store.exportReport(snapshot, {}, {}, std::nullopt, platform::uptimeSeconds());
    const json report = json::parse(exported.json);
    const json* drop = report.is_object() && report.contains("wholeMacBatteryDrop")
        ? &report.at("wholeMacBatteryDrop")
        : nullptr;
    std::optional<double> points = drop ? numberAt(*drop, "percentagePoints") : std::nullopt;
    std::optional<double> observed = drop ? numberAt(*drop, "observedOnBatterySeconds") : std::nullopt;
    require(within(points, 8) && observed && *observed == 48000,
        "The battery-drop export lost its percentage-point unit or observation coverage.");
}

std::set<std::int64_t> segmentsOf(const DashboardSnapshot& snapshot)
{
    std::set<std::int64_t> segments;
    for (const auto& point : snapshot.batteryHistory)
        segments.insert(point.segment);
    return segments;
}

} // namespace

void verifyBatteryDropAccounting()
{
    verifyDropBoundaries();

    FixtureFolder folder(FixtureKind::drop);
    TelemetryStore store(folder.file("drop.sqlite"));
    // 801 readings 60 s apart, from 0.90 down to 0.82 over 48000 s.
    for (int i = 0; i <= 800; ++i)
        store.save(minuteDischarge(i, 0.0001));

    auto whole = customSnapshot(store, 0, 48000, 48000);
    require(whole.batteryHistory.size() == 720 && within(whole.batteryDrop.totalDrop(), 0.08),
        "Chart thinning changed the whole-Mac battery-drop total.");

    // Only the readings at +60 s and +120 s lie inside; nothing is extrapolated to either edge.
    auto edges = customSnapshot(store, 30, 150, 48000);
    require(edges.batteryDrop.observedSeconds == 60 && within(edges.batteryDrop.totalDrop(), 0.0001),
        "A custom range invented battery readings at its unobserved edges.");

    verifyExportedDrop(store, whole);
}

void verifyRetainedGap()
{
    FixtureFolder folder(FixtureKind::gap);
    TelemetryStore store(folder.file("gap.sqlite"));
    // Every minute from +0 s to +1140 s and from +1260 s to +1500 s: the reading at +1200 s is missing.
    for (int i = 0; i <= 25; ++i) {
        if (i != 20)
            store.save(minuteDischarge(i, 0.001));
    }

    auto beforeGap = customSnapshot(store, 0, 1140, 1140);
    require(beforeGap.forecast.minutesRemaining.has_value(),
        "Continuous retained discharge did not produce the fixture's baseline forecast.");

    auto acrossGap = customSnapshot(store, 0, 1500, 1500);
    require(segmentsOf(acrossGap).size() == 2,
        "The battery chart connected readings across a missing saved interval.");
    require(!acrossGap.forecast.minutesRemaining && acrossGap.forecast.sampleCount == 0,
        "A missing saved interval was bridged to satisfy the forecast evidence gate.");
    // 19 steps before the gap and 4 after it; the 120 s across it are not observed.
    require(acrossGap.batteryDrop.observedSeconds == 1380,
        "The retained gap changed the battery-drop observation coverage.");
}

} // namespace jm::CoreVerifier
