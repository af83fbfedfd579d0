#pragma once

// The first half of an application history: the saved application rows of a range, folded into
// one total per application. Only the store's own application history reads it.

#include "base/Date.h"
#include "store/Database.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jm {

inline constexpr const char* applicationHistoryAction = "read application history";

// The work an application row carries, weighted by the fraction of its interval in the range.
// Parent rows of one application in one sample add everything but the three presence times,
// which each describe the same stretch of wall time and so take the larger value.
enum Work : std::size_t {
    energy,
    cpu,
    wakeups,
    bytesRead,
    bytesWritten,
    enhancedEnergy,
    enhancedCPU,
    gpu,
    networkReceived,
    networkSent,
    qosBackground,
    qosUtility,
    qosUserInitiated,
    qosUserInteractive,
    active,
    running,
    foreground,
    workCount
};
constexpr std::size_t firstPresenceTime = active;

struct Identity {
    std::optional<std::string> name;
    std::optional<std::string> bundleID;
    std::optional<std::string> bundlePath;
};

// One application over the whole range.
struct AppTotals {
    std::string key;
    std::int64_t modelVersion = std::numeric_limits<std::int64_t>::min();
    double latestTimestamp = -std::numeric_limits<double>::infinity();
    std::int64_t latestSampleID = std::numeric_limits<std::int64_t>::min();
    Identity identity;
    double score = 0;
    double shareOverlap = 0;
    double confidenceShareOverlap = 0;
    double confidenceOverlap = 0;
    double overlap = 0;
    double recentCPU = 0;
    double recentDuration = 0;
    double earlierCPU = 0;
    double earlierDuration = 0;
    std::array<double, workCount> work {};
    double presenceCoverage = 0;
    double foregroundCoverage = 0; // the part of presenceCoverage in which the focus was known
    double processCount = -std::numeric_limits<double>::infinity();
    std::int64_t preventsSleep = std::numeric_limits<std::int64_t>::min();
    double enhancedProcessCount = -std::numeric_limits<double>::infinity();
    // Per stored driver text, the sum of share × overlap; few distinct texts, so a list.
    std::vector<std::pair<std::string, double>> drivers;
    std::vector<std::int64_t> versions;

    bool isOlderThan(double timestamp, std::int64_t sampleID) const
    {
        return timestamp > latestTimestamp || (timestamp == latestTimestamp && sampleID > latestSampleID);
    }
};

// Every application row of the range's samples, each weighted by the part of its interval inside
// the range, rows one application left under several parent rows of one sample merged first; the
// identity is the newest recorded. One total per application key, in the order first seen. Raises
// "read application history".
std::vector<AppTotals> foldApplicationRows(Database& database, Date start, Date end);

} // namespace jm
