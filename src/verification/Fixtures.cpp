/*
 * Builds the snapshots, intervals and activity points that checks feed to the store, the parser
 * and the dashboard. Enhanced captures are written as XML property lists and parsed back, so they
 * take the same form as real input. History fixtures are assembled field by field, with
 * application totals that agree with their process records. The two predicates at the end test
 * timeline columns and activity points for plausible bounds.
 */
#include "verification/Fixtures.h"

#include "enhanced/PowermetricsParser.h"
#include "platform/plist/PropertyList.h"
#include "store/TelemetryStore.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace jm::CoreVerifier {
namespace {

// Serializes the dictionary first, so the parser sees property-list bytes and its decoding is
// exercised too.
EnhancedTelemetrySnapshot parseFixture(const PropertyDictionary& root)
{
    return parsePowermetricsCapture(writeXmlPropertyList(PropertyValue(root)));
}

// One coalition with two tasks that share a pid. Its totals differ from the first task's figures
// (energy 3.25 against 3.0, 1024 bytes received against 900), and only the coalition carries GPU
// time. `makeEnhancedSnapshotFixture` depends on these differences.
PropertyDictionary verifierCoalition(std::int64_t ownPID)
{
    PropertyDictionary firstTask {
        {"pid", ownPID},
        {"responsible_pid", ownPID},
        {"started_abstime_ns", std::int64_t {100}},
        {"name", "Joulemarks verifier task"},
        {"energy_impact", 3.0},
        {"cputime_ns", std::int64_t {100000000}},
        {"wakeups", std::int64_t {7}},
        {"diskio_bytesread", std::int64_t {3000}},
        {"diskio_byteswritten", std::int64_t {1500}},
        {"bytes_received", std::int64_t {900}},
        {"bytes_sent", std::int64_t {400}},
        {"qos_background_ns", std::int64_t {5000000}},
        {"qos_utility_ns", std::int64_t {10000000}},
        {"qos_user_initiated_ns", std::int64_t {20000000}},
        {"qos_user_interactive_ns", std::int64_t {30000000}},
    };
    // Same pid as the first task but start time 200 instead of 100: the start time is what makes
    // it a second lifetime.
    PropertyDictionary reusedTask {
        {"pid", ownPID},
        {"responsible_pid", ownPID},
        {"started_abstime_ns", std::int64_t {200}},
        {"name", "Earlier reused PID"},
        {"is_dead", true},
        {"cputime_ns", std::int64_t {1000000}},
    };
    return {
        {"id", std::int64_t {42}},
        {"responsible_pid", ownPID},
        {"name", "Joulemarks verifier"},
        {"energy_impact", 3.25},
        {"cputime_ns", std::int64_t {125000000}},
        {"gputime_ns", std::int64_t {20000000}},
        {"wakeups", std::int64_t {9}},
        {"diskio_bytesread", std::int64_t {4096}},
        {"diskio_byteswritten", std::int64_t {2048}},
        {"bytes_received", std::int64_t {1024}},
        {"bytes_sent", std::int64_t {512}},
        {"qos_background_ns", std::int64_t {50000000}},
        {"qos_utility_ns", std::int64_t {60000000}},
        {"qos_user_initiated_ns", std::int64_t {70000000}},
        {"qos_user_interactive_ns", std::int64_t {80000000}},
        {"tasks", PropertyArray {firstTask, reusedTask}},
    };
}

} // namespace

EnhancedTelemetrySnapshot makeEnhancedSnapshotFixture()
{
    const std::int64_t ownPID = ::getpid();
    PropertyDictionary root {
        {"timestamp", Date::now()},
        {"elapsed_ns", std::int64_t {1000000000}},
        {"cpu_power", 1200.0},
        {"gpu_power", 320.0},
        {"ane_power", 80.0},
        {"combined_power", 1600.0},
        {"thermal_pressure", "Nominal"},
        {"coalitions", PropertyArray {verifierCoalition(ownPID)}},
    };
    auto snapshot = parseFixture(root);
    const auto& records = snapshot.processes;

    // One aggregate for the coalition plus one record for each of its two tasks.
    require(records.size() == 3, "Coalition and PID-lifetime evidence were not parsed.");
    auto ownRecords = std::count_if(records.begin(), records.end(),
        [&](const EnhancedProcessRecord& record) { return record.pid && *record.pid == ownPID; });
    // The coalition's `responsible_pid` is this process too, so an aggregate that took it as its
    // own pid would raise the count to 3; merging the two lifetimes would lower it to 1.
    require(ownRecords == 2, "Reused PIDs collapsed distinct process lifetimes.");

    auto aggregate = std::find_if(records.begin(), records.end(),
        [](const EnhancedProcessRecord& record) { return record.isCoalitionAggregate; });
    // No task reports GPU time, so the coalition's 20,000,000 ns can survive only on the
    // aggregate.
    require(aggregate != records.end() && aggregate->gpuNanoseconds == std::uint64_t {20000000},
        "Coalition-only GPU evidence was not parsed.");
    // The tasks already report energy and received bytes. Keeping 3.25 or 1024 on the aggregate as
    // well would count the same work twice when records are summed.
    require(!aggregate->energyImpact && !aggregate->networkBytesReceived,
        "Coalition totals duplicated task evidence.");
    require(!aggregate->qosBackgroundNanoseconds && !aggregate->qosUtilityNanoseconds
            && !aggregate->qosUserInitiatedNanoseconds && !aggregate->qosUserInteractiveNanoseconds,
        "Coalition QoS totals duplicated task evidence.");

    auto combined = std::find_if(snapshot.power.begin(), snapshot.power.end(),
        [](const RawPowerMetric& metric) { return metric.key == "combined_power"; });
    // 1600.0 / 1000 rounds to the same double as the literal 1.6, so the exact comparison holds.
    require(combined != snapshot.power.end() && combined->milliwatts / 1000 == 1.6,
        "Raw combined power units were not preserved.");
    return snapshot;
}

EnhancedTelemetrySnapshot makeCoalitionSnapshotFixture(const PropertyArray& tasks)
{
    PropertyDictionary coalition {
        {"id", std::int64_t {42}},
        {"name", "Coalition"},
        {"responsible_pid", std::int64_t {91}},
        {"gputime_ns", std::int64_t {20}},
        {"tasks", tasks},
    };
    // The root has no timestamp, elapsed time or power entries, so the records rest on the
    // coalition alone. Nothing is checked here; that is left to the caller.
    return parseFixture({{"coalitions", PropertyArray {coalition}}});
}

ProcessInterval fixtureProcess(
    std::int32_t pid, std::string name, std::optional<std::string> executablePath, ResolvedAppIdentity owner)
{
    ProcessInterval process;
    // The pid doubles as the start time, so different pids give different lifetime keys and the
    // same pid gives the same key on every call. Pids are expected to be non-negative, as a
    // negative one would wrap to a huge start time.
    process.key = {pid, static_cast<std::uint64_t>(pid)};
    process.parentPID = 1;
    process.name = std::move(name);
    process.executablePath = std::move(executablePath);
    process.app = std::move(owner);
    process.energyNanojoules = 1000;
    process.cpuSeconds = 0.01;
    process.wakeups = 1;
    process.instructions = 100;
    process.cycles = 100;
    process.residentBytes = 1;
    process.activeSeconds = 1.0;
    return process;
}

AppInterval makePagingFixtureApp(const std::string& bundleIdentifier)
{
    const bool older = bundleIdentifier == "com.example.older";
    const std::string name = older ? "Earlier activity" : "Recent activity";
    // With 45 processes the ranges are 1000 to 1044 and 2000 to 2044, so the two applications
    // never share a process key.
    const std::int32_t base = older ? 1000 : 2000;

    AppInterval app;
    app.key = bundleIdentifier;
    app.name = name;
    app.bundleIdentifier = bundleIdentifier;
    app.modelVersion = 7;
    app.attributedShare = 0.6;
    app.impactScore = 1.0;
    app.confidence = 0.8;
    app.dominantDriver = ImpactDriver::cpu;
    // The totals are the sums over the 45 processes below: 45 × 1000 nJ = 45000, 45 × 0.01 s =
    // 0.45 s, 45 × 1 wakeup and 45 × 1 s active. Change them together with `fixtureProcess` or the
    // loop count.
    app.energyNanojoules = 45000;
    app.cpuSeconds = 0.45;
    app.wakeups = 45;
    app.activeSeconds = 45.0;
    app.runningSeconds = 60.0;
    app.presenceObserved = true;
    app.processCount = 45;

    const ResolvedAppIdentity owner {bundleIdentifier, name, bundleIdentifier, std::nullopt, 1.0, true};
    for (std::int32_t i = 0; i < 45; ++i)
        app.processes.push_back(fixtureProcess(base + i, name, std::nullopt, owner));
    return app;
}

std::unique_ptr<TelemetryStore> seedInteractionFixture(const std::filesystem::path& database, Date base)
{
    auto store = std::make_unique<TelemetryStore>(database);
    for (int i = 0; i < 20; ++i) {
        SystemInterval interval;
        // Each timestamp is the end of a minute counted from `base`: the first is `base` + 60 s,
        // the last `base` + 1200 s.
        interval.timestamp = base + 60.0 * (i + 1);
        // Uptime advances 60 s with each timestamp, from 1060 to 2200, so the two clocks agree and
        // no sleep or restart is implied between captures.
        interval.uptime = 1060.0 + 60.0 * i;
        interval.duration = 60;
        interval.battery = {0.8, "Battery Power", false, -500, 12000, std::nullopt, false};
        // The older application covers the timestamps up to `base` + 600 s, the recent one those
        // from `base` + 660 s.
        interval.apps = {makePagingFixtureApp(i < 10 ? "com.example.older" : "com.example.recent")};
        interval.attributedShare = interval.apps.front().attributedShare;
        // Taken from the application's own share, so 0.6 and 0.4 add up to the whole.
        interval.unallocatedShare = 1 - interval.attributedShare;
        interval.sleepPreventionAvailable = true;
        store->save(interval);
    }
    return store;
}

SystemInterval makeSingleAppInterval(const SystemInterval& templateInterval, const AppInterval& application)
{
    SystemInterval interval;
    // Only the members named here are taken over; an event, enhanced capture or process list of
    // the template stays behind.
    interval.timestamp = templateInterval.timestamp;
    interval.uptime = templateInterval.uptime;
    interval.battery = templateInterval.battery;
    interval.readableProcessCount = templateInterval.readableProcessCount;
    interval.totalProcessCount = templateInterval.totalProcessCount;
    // A not-a-number duration fails the comparison and gives 1 s.
    interval.duration = templateInterval.duration >= 1 ? templateInterval.duration : 1;
    interval.attributedShare = 0;
    interval.unallocatedShare = 1;
    interval.sleepPreventionAvailable = true;

    AppInterval app;
    app.key = application.key;
    app.name = application.name;
    app.bundleIdentifier = application.bundleIdentifier;
    app.bundlePath = application.bundlePath;
    app.modelVersion = application.modelVersion;
    app.dominantDriver = ImpactDriver::unavailable;
    // Uses the duration after the lower bound was applied: a template of 0.25 s gives 1 s for
    // both, so the application never runs longer than its interval and the one foreground second
    // still fits.
    app.runningSeconds = interval.duration;
    app.foregroundSeconds = 1;
    app.presenceObserved = true;
    interval.apps = {std::move(app)};
    return interval;
}

SystemInterval derivedFixtureInterval(const SystemInterval& templateInterval, Date timestamp)
{
    SystemInterval interval = templateInterval;
    interval.timestamp = timestamp;
    // A template with uptime 500 moved 60 s later gets 560; moved 600 s earlier it would get -100
    // and is held at 0.
    interval.uptime = std::max(templateInterval.uptime + (timestamp - templateInterval.timestamp), 0.0);
    // These belong to the template's own instant; left in the copy, they would appear a second
    // time at the new timestamp. Applications, battery and duration are kept.
    interval.event.reset();
    interval.enhanced.reset();
    interval.sleepPreventionAvailable = true;
    interval.laterEvents.clear();
    return interval;
}

SystemInterval batteryOnlyInterval(
    Date timestamp, double uptime, double duration, std::optional<double> percent, bool withElectrical)
{
    SystemInterval interval;
    interval.timestamp = timestamp;
    interval.uptime = uptime;
    interval.duration = duration;
    // May be empty, which makes a reading on battery whose level is unknown.
    interval.battery.percent = percent;
    interval.battery.powerSource = "Battery Power";
    if (withElectrical) {
        interval.battery.currentMilliamps = -500;
        interval.battery.voltageMillivolts = 12000;
    }
    interval.attributedShare = 0.0;
    interval.unallocatedShare = 1.0;
    interval.sleepPreventionAvailable = true;
    return interval;
}

BatteryDropSummary referenceBatteryDrop(const std::vector<BatteryReadingFixture>& readings, Date base)
{
    BatteryDropSummary summary;
    // Readings are neither sorted nor filtered, so scenarios with out-of-order times or unknown
    // levels reach the summary as written.
    for (const auto& reading : readings)
        summary.add(base + reading.offset, reading.percent, reading.onBattery, reading.interval);
    return summary;
}

AppActivityPoint makeMinuteActivityPoint(Date start, double value)
{
    // A finite `value` of 0 or more meets the activity conditions of `isVerifiedActivityPoint`; a
    // negative or NaN one fails them.
    return {start, start + 60.0, 60.0, value, value, value, true};
}

bool isValidTimelineColumn(const BatteryTimelineColumn& column, Date endingBy)
{
    // An empty column is refused, while one that ends exactly at `endingBy` is accepted.
    return column.start < column.end && column.end <= endingBy;
}

bool isVerifiedActivityPoint(const AppActivityPoint& point, const DashboardSnapshot& snapshot)
{
    // A point may touch both ends of the range but must have a positive length. The optional CPU
    // value is tested before it is dereferenced, and NaN and infinity are refused before the sign
    // is compared.
    return point.start >= snapshot.rangeStart && point.end <= snapshot.rangeEnd && point.start < point.end
        && point.observedSeconds > 0 && point.hasVerifiedCPUTime && point.cpuPercent
        && std::isfinite(*point.cpuPercent) && *point.cpuPercent >= 0;
}

} // namespace jm::CoreVerifier
