/*
 * Builds application summaries and dashboard snapshots from fixed values, so that exports made
 * from them can be compared between runs. `exportedApp` fills in one summary, which a test may
 * then change, and `exportedSnapshot` takes the finished list and derives its totals from it.
 * Shares must be set before that second step, because the totals are not worked out again. All
 * times are offsets from one constant, so the clock plays no part.
 */
#pragma once

// Small reviewed windows to export: a ten-minute range with one verified application and one
// whose history mixes in an older model version.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"

#include <string>
#include <vector>

namespace jm::testing {

// 2025-03-01T09:30:00Z.
inline const Date exportRangeStart = Date::fromUnixSeconds(1740821400);

inline AppSummary exportedApp(std::string key, std::string name, std::vector<int> versions = {7})
{
    AppSummary app;
    app.key = std::move(key);
    app.name = std::move(name);
    // The last version listed is the current one: {6, 7} gives 7, and an empty list falls back to
    // 7. This must be read before the next statement moves the list away.
    app.modelVersion = versions.empty() ? 7 : versions.back();
    app.attributionModelVersions = std::move(versions);
    app.attributedShare = 0.25;
    app.impactScore = 3.5;
    app.confidenceScore = 0.8;
    app.dominantDriver = ImpactDriver::cpu;
    app.energyNanojoules = 12;
    app.cpuSeconds = 2;
    app.wakeups = 40;
    app.bytesRead = 4096;
    app.bytesWritten = 512;
    app.activeSeconds = 120;
    app.runningSeconds = 600;
    app.foregroundSeconds = 300;
    app.presenceCoverageSeconds = 600;
    app.foregroundCoverageSeconds = 600;
    app.processCount = 3;
    app.enhancedEnergyImpact = 1.5;
    app.enhancedCPUSeconds = 1.75;
    // Small enough that formats such as `%g` write it with an exponent, as 1e-05.
    app.gpuSeconds = 0.00001;
    app.networkBytesReceived = 100;
    app.networkBytesSent = 50;
    app.qosBackgroundNanoseconds = 1;
    app.qosUtilityNanoseconds = 2;
    app.qosUserInitiatedNanoseconds = 3;
    app.qosUserInteractiveNanoseconds = 4;
    app.enhancedProcessCount = 2;
    return app;
}

inline DashboardSnapshot exportedSnapshot(std::vector<AppSummary> apps = {})
{
    DashboardSnapshot snapshot;
    snapshot.generatedAt = exportRangeStart + 600;
    snapshot.rangeStart = exportRangeStart;
    snapshot.rangeEnd = exportRangeStart + 600;
    snapshot.latestSampleAt = exportRangeStart + 590;
    snapshot.observedSeconds = 150;
    snapshot.completeness = 0.9;
    snapshot.apps = std::move(apps);
    double attributed = 0;
    // Sums over the snapshot's own list, since `apps` has been moved from by now. Two default
    // applications give 0.5 attributed and 0.5 unallocated, and no applications give 0 and 1.
    // Callers must keep the sum at or below 1, or the unallocated share turns negative.
    for (const auto& app : snapshot.apps)
        attributed += app.attributedShare;
    snapshot.attributedShare = attributed;
    snapshot.unallocatedShare = 1 - attributed;
    snapshot.forecast.explanation = std::string(forecastNeedsMoreSamples);
    return snapshot;
}

} // namespace jm::testing
