/*
 * Builds records with fixed, predictable values, so a test can work out its expected text and
 * totals by hand. A time from morning() seeds minuteBuckets, processRows repeats processRow over
 * consecutive pids, and appRow stands on its own. Everything is returned by value with no shared
 * state, so a test may change its copy freely.
 */
#pragma once

// Values the diagnosis tests build the views from: an application's row, its activity buckets and
// its retained process lifetimes, as the history would deliver them.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"

#include <string>
#include <vector>

namespace jm::testing {

// 2026-07-01 10:00:00 UTC.
inline Date morning()
{
    return Date::fromUnixSeconds(1782900000);
}

// `count` adjacent one-minute buckets from `start`, every reading verified; the CPU load climbs.
inline std::vector<AppActivityPoint> minuteBuckets(Date start, int count)
{
    // The CPU load climbs from 0 to 40 percent over nine buckets and then starts again at 0, while
    // disk traffic and wakeups keep growing. Bucket 10, for example, has 5 percent, 15000 bytes
    // per second and 5 wakeups per second. A count of zero gives an empty list.
    std::vector<AppActivityPoint> points;
    for (int index = 0; index < count; ++index) {
        AppActivityPoint point;
        point.start = start + index * 60.0;
        point.end = point.start + 60.0;
        point.observedSeconds = 60;
        point.cpuPercent = 5.0 * (index % 9);
        point.hasVerifiedCPUTime = true;
        point.diskBytesPerSecond = 1500.0 * index;
        point.wakeupsPerSecond = 0.5 * index;
        points.push_back(point);
    }
    return points;
}

inline ProcessSummary processRow(std::int32_t pid, std::string name)
{
    ProcessSummary process;
    process.pid = pid;
    // Start time and counters derive from the pid, so rows with different pids differ in these
    // too: pid 100 starts at 1100 with 1250 CPU seconds and 409600 bytes read.
    process.startAbsoluteTime = 1000 + std::uint64_t(pid);
    process.name = std::move(name);
    process.cpuSeconds = 12.5 * pid;
    process.wakeups = std::uint64_t(pid) * 1000;
    process.bytesRead = std::uint64_t(pid) * 4096;
    process.bytesWritten = 1024;
    process.hasVerifiedCPUTime = true;
    // Reads process.name because the parameter has already been moved from.
    process.executablePath = "/usr/lib/example/" + process.name;
    return process;
}

inline std::vector<ProcessSummary> processRows(int count, int firstPid = 100)
{
    std::vector<ProcessSummary> rows;
    for (int index = 0; index < count; ++index)
        rows.push_back(processRow(firstPid + index, "helper-" + std::to_string(firstPid + index)));
    return rows;
}

inline AppSummary appRow(std::string key = "org.example.Editor", std::string name = "Editor")
{
    AppSummary app;
    app.key = std::move(key);
    app.name = std::move(name);
    app.modelVersion = 7;
    // The list holds just the version in modelVersion, so the row does not count as mixed.
    app.attributionModelVersions = {7};
    app.attributedShare = 0.234;
    app.impactScore = 3.5;
    app.confidenceScore = 0.8;
    app.dominantDriver = ImpactDriver::cpu;
    app.cpuSeconds = 754;
    app.wakeups = 123456;
    app.bytesRead = 52'000'000;
    app.bytesWritten = 3'000'000;
    app.activeSeconds = 1800;
    // Active time (1800) stays within running time (3000), and running and foreground time stay
    // within their 3300 s of coverage; keep that order when changing a number.
    app.runningSeconds = 3000;
    app.foregroundSeconds = 1200;
    app.presenceCoverageSeconds = 3300;
    app.foregroundCoverageSeconds = 3300;
    app.processCount = 6;
    return app;
}

} // namespace jm::testing
