#pragma once

#include "measurement/DashboardRecords.h"
#include "measurement/Records.h"
#include "verification/Fixtures.h"

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

// The one application the store fixtures of the migration and history-safety checks save: key,
// bundle identifier "fixture" and name "Fixture", seen running, CPU as its driver, every other
// counter zero until the check sets it.
namespace jm::CoreVerifier {

inline ResolvedAppIdentity fixtureOwner()
{
    return {"fixture", "Fixture", std::string("fixture"), std::nullopt, 1.0, true};
}

inline AppInterval fixtureApplication(int modelVersion)
{
    AppInterval app;
    app.key = "fixture";
    app.name = "Fixture";
    app.bundleIdentifier = "fixture";
    app.modelVersion = modelVersion;
    app.dominantDriver = ImpactDriver::cpu;
    app.presenceObserved = true;
    return app;
}

// A process of the fixture application whose pid is also its start time, with nothing measured yet.
inline ProcessInterval fixtureProcess(std::int32_t pid)
{
    ProcessInterval process;
    process.key = {pid, static_cast<std::uint64_t>(pid)};
    process.parentPID = 1;
    process.name = "Fixture";
    process.app = fixtureOwner();
    process.instructions = 100;
    process.cycles = 100;
    process.residentBytes = 1;
    process.activeSeconds = 1;
    return process;
}

// The interval carrying only `app`: its share is the interval's attributed share, the rest
// unallocated.
inline SystemInterval withApplication(SystemInterval interval, AppInterval app)
{
    interval.attributedShare = app.attributedShare;
    interval.unallocatedShare = 1 - app.attributedShare;
    interval.apps = {std::move(app)};
    return interval;
}

// One battery interval in which the fixture application saved the scores of one attribution model,
// active and running throughout.
struct FixtureModelRow {
    double offset; // seconds after the fixture base
    double uptime;
    double duration;
    int modelVersion;
    double share;
    double impactScore;
    double confidence;
    double cpuSeconds;
};

inline AppInterval fixtureApplication(const FixtureModelRow& row)
{
    AppInterval app = fixtureApplication(row.modelVersion);
    app.attributedShare = row.share;
    app.impactScore = row.impactScore;
    app.confidence = row.confidence;
    app.cpuSeconds = row.cpuSeconds;
    app.activeSeconds = row.duration;
    app.runningSeconds = row.duration;
    return app;
}

// The row's battery-only interval at 80 %, carrying `app`.
inline SystemInterval fixtureInterval(const FixtureModelRow& row, AppInterval app)
{
    return withApplication(
        batteryOnlyInterval(fixtureBase() + row.offset, row.uptime, row.duration, 0.8, true), std::move(app));
}

// The first process lifetime with the pid among the evidence read back; none when there is none.
inline const ProcessSummary* firstWithPID(const std::vector<ProcessSummary>& items, std::int32_t pid)
{
    auto found = std::find_if(
        items.begin(), items.end(), [&](const ProcessSummary& item) { return item.pid == pid; });
    return found == items.end() ? nullptr : &*found;
}

} // namespace jm::CoreVerifier
