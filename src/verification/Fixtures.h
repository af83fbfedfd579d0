#pragma once

#include "base/Date.h"
#include "measurement/BatteryDropSummary.h"
#include "measurement/DashboardRecords.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/Records.h"
#include "platform/plist/PropertyValue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm {
class TelemetryStore;
}

namespace jm::CoreVerifier {

// The fixed wall clock of the history fixtures: 2,000,000,000 s after 1970 (2033-05-18 03:33:20
// UTC). Fixtures that must lie inside the real retention window count from now instead.
inline constexpr double fixtureBaseUnixSeconds = 2'000'000'000.0;
inline Date fixtureBase()
{
    return Date::fromUnixSeconds(fixtureBaseUnixSeconds);
}

// One powermetrics-shaped sample with a coalition of this process and a reused process id, run
// through the production parser; throws when the parser loses the coalition's or the lifetimes'
// evidence.
EnhancedTelemetrySnapshot makeEnhancedSnapshotFixture();

// A capture whose only coalition (id 42, responsible pid 91) holds the given task dictionaries,
// parsed by the production parser.
EnhancedTelemetrySnapshot makeCoalitionSnapshotFixture(const PropertyArray& tasks);

// One process lifetime owned by `owner` with the small standard figures of every fixture process:
// 1000 nJ, 0.01 s of CPU, one wakeup, 100 instructions and cycles, 1 resident byte, 1 s active,
// parent 1, started at its pid in ticks.
ProcessInterval fixtureProcess(
    std::int32_t pid, std::string name, std::optional<std::string> executablePath, ResolvedAppIdentity owner);

// An application with 45 process intervals: more process evidence than one page holds.
// "com.example.older" is "Earlier activity" with pids from 1000, any other key "Recent activity"
// with pids from 2000.
AppInterval makePagingFixtureApp(const std::string& bundleIdentifier);

// Opens a store on the file and saves twenty one-minute intervals after `base`: ten of
// "com.example.older", then ten of "com.example.recent".
std::unique_ptr<TelemetryStore> seedInteractionFixture(const std::filesystem::path& database, Date base);

// The template's clock and battery carrying only the given application, which ran for the whole
// interval (at least 1 s) and did nothing measurable.
SystemInterval makeSingleAppInterval(const SystemInterval& templateInterval, const AppInterval& application);

// A copy of the template at another wall-clock instant, its uptime moved by the same amount (never
// below 0), without event, enhanced capture or later events.
SystemInterval derivedFixtureInterval(const SystemInterval& templateInterval, Date timestamp);

// A capture with a battery reading and nothing else: percent as given, on battery, not charging,
// no processes or applications, everything unallocated. With `withElectrical` the reading carries
// -500 mA at 12000 mV.
SystemInterval batteryOnlyInterval(Date timestamp, double uptime, double duration,
    std::optional<double> percent = 0.8, bool withElectrical = false);

// One reading of a battery-drop scenario: seconds after the base, the expected spacing, the level
// (0...1) and whether the machine was on battery (none: unknown).
struct BatteryReadingFixture {
    double offset = 0;
    double interval = 0;
    std::optional<double> percent;
    std::optional<bool> onBattery;
};

// The production summary fed the readings in order, left open.
BatteryDropSummary referenceBatteryDrop(const std::vector<BatteryReadingFixture>& readings, Date base);

// A minute of verified activity whose CPU percent, disk and wakeup rates all equal `value`.
AppActivityPoint makeMinuteActivityPoint(Date start, double value);

bool isValidTimelineColumn(const BatteryTimelineColumn& column, Date endingBy);
bool isVerifiedActivityPoint(const AppActivityPoint& point, const DashboardSnapshot& snapshot);

} // namespace jm::CoreVerifier
