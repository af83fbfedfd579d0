#pragma once

#include "measurement/Records.h"
#include "measurement/RunningApplications.h"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace jm {

// Turns one interval's process instances into per-application rows. Each process's impact is
// estimated from its counters and enhanced evidence; only processes owned with confidence by a
// user-facing application are attributed, and the rest, with the interval's own uncertainty,
// stays an explicit unallocated remainder. Pure functions; no state.
namespace AttributionEngine {

inline constexpr int modelVersion = 7;

// The seven weighted impact components of one process or application over one interval.
struct Components {
    double energy = 0;
    double energyImpact = 0;
    double cpu = 0;
    double gpu = 0;
    double network = 0;
    double wakeups = 0;
    double disk = 0;

    // Saturating sum in the fixed field order.
    double total() const;
    std::array<std::pair<ImpactDriver, double>, 7> drivers() const;
    Components& operator+=(const Components& other);
};

// The leading driver: the largest component, "mixed" when the runner-up is within 72 %, and
// "unavailable" when nothing is above 0.
ImpactDriver dominantDriver(const Components& components);

// Whether the probe itself saw the process (not only an enhanced capture).
bool hasPublicEvidence(const ProcessInterval& process);

Components components(const ProcessInterval& process, double enhancedCoverage);

bool eligibleForAttribution(const ResolvedAppIdentity& identity);

// A presence figure as attribution takes it: finite and not negative, else 0 (also when absent).
double presenceSeconds(const std::unordered_map<std::string, double>& seconds, const std::string& key);

struct Attribution {
    std::vector<AppInterval> apps;
    double attributedShare = 0;
    double unallocatedShare = 1;
};

Attribution attribute(const std::vector<ProcessInterval>& processes, std::int64_t readableProcessCount,
    std::int64_t totalProcessCount, bool hasEnhancedSnapshot, const PresenceResult& presence,
    std::optional<double> duration, std::optional<double> enhancedSeconds);

// What one application row is built from: its attributable processes with their components, and
// the interval-level values that the whole attribution computed.
struct IntervalContext {
    bool durationUsable = false;
    std::optional<double> validDuration;
    double scale = 0;
    double enhancedCoverage = 0;
    double totalNormalizedImpact = 0;
    double systemConfidence = 0;
    double coverage = 0;
};

std::optional<AppInterval> appInterval(const std::string& key,
    const std::vector<std::pair<const ProcessInterval*, Components>>& group, const PresenceResult& presence,
    const IntervalContext& context);

} // namespace AttributionEngine
} // namespace jm
