// One application's row of an interval, from its attributable processes.
#include "measurement/AttributionEngine.h"

#include "base/Saturating.h"

#include <algorithm>
#include <cmath>

namespace jm::AttributionEngine {
namespace {

using Group = std::vector<std::pair<const ProcessInterval*, Components>>;

// Most confident first, then by name, then by bundle path (none as the empty text).
bool representativeOrder(const ResolvedAppIdentity& a, const ResolvedAppIdentity& b)
{
    if (a.confidence != b.confidence)
        return a.confidence > b.confidence;
    if (a.name != b.name)
        return a.name < b.name;
    return a.bundlePath.value_or("") < b.bundlePath.value_or("");
}

// The application's own main process (confidence 1.0) names the row rather than a helper owned
// through its bundle.
const ResolvedAppIdentity& representativeIdentity(const Group& group)
{
    const ResolvedAppIdentity* best = &group.front().first->app;
    for (const auto& [process, parts] : group) {
        if (representativeOrder(process->app, *best))
            best = &process->app;
    }
    return *best;
}

double evidenceQuality(const ProcessInterval& process, double enhancedCoverage)
{
    double enhancedImpactCoverage = process.enhancedEnergyImpact ? enhancedCoverage : 0;
    if (hasPublicEvidence(process)) {
        double base = process.energyNanojoules != 0 ? 0.96 : 0.56;
        return base + (1 - base) * enhancedImpactCoverage;
    }
    return process.enhancedEnergyImpact ? enhancedCoverage * 0.98 : enhancedCoverage * 0.56;
}

double appConfidence(const Group& group, double appImpact, const IntervalContext& context)
{
    if (!(appImpact > 0) || !context.durationUsable)
        return 0;
    double sum = 0;
    for (const auto& [process, parts] : group) {
        double normalizedImpact = parts.total() / context.scale;
        double share = normalizedImpact / appImpact;
        double identity = process->app.confidence >= 0 ? std::min(process->app.confidence, 1.0) : 0;
        sum += identity * share * evidenceQuality(*process, context.enhancedCoverage);
    }
    double raw = context.coverage * sum * 0.92;
    if (std::isnan(raw))
        return 0;
    return std::min(std::max(raw, 0.0), 0.95);
}

bool carriesEnhancedEvidence(const ProcessInterval& process)
{
    return process.isCoalitionAggregate || process.isTerminated || process.responsiblePID
        || process.coalitionID || process.enhancedEnergyImpact || process.enhancedCPUSeconds
        || process.gpuSeconds || process.networkBytesReceived || process.networkBytesSent
        || process.qosBackgroundNanoseconds || process.qosUtilityNanoseconds
        || process.qosUserInitiatedNanoseconds || process.qosUserInteractiveNanoseconds;
}

void addPresent(double& sum, const std::optional<double>& value)
{
    if (value)
        sum = saturatingAdd(sum, *value);
}

void addPresent(std::uint64_t& sum, const std::optional<std::uint64_t>& value)
{
    if (value)
        sum = saturatingAdd(sum, *value);
}

void addCounters(AppInterval& row, const ProcessInterval& process)
{
    row.energyNanojoules = saturatingAdd(row.energyNanojoules, process.energyNanojoules);
    row.cpuSeconds = saturatingAdd(row.cpuSeconds, process.cpuSeconds);
    row.wakeups = saturatingAdd(row.wakeups, process.wakeups);
    row.bytesRead = saturatingAdd(row.bytesRead, process.bytesRead);
    row.bytesWritten = saturatingAdd(row.bytesWritten, process.bytesWritten);
    row.activeSeconds = std::max(row.activeSeconds, process.activeSeconds);
    row.preventsSleep = row.preventsSleep || process.preventsSleep;
    if (!process.isCoalitionAggregate)
        row.processCount += 1;
    if (carriesEnhancedEvidence(process))
        row.enhancedProcessCount += 1;
    addPresent(row.enhancedEnergyImpact, process.enhancedEnergyImpact);
    addPresent(row.enhancedCPUSeconds, process.enhancedCPUSeconds);
    addPresent(row.gpuSeconds, process.gpuSeconds);
    addPresent(row.networkBytesReceived, process.networkBytesReceived);
    addPresent(row.networkBytesSent, process.networkBytesSent);
    addPresent(row.qosBackgroundNanoseconds, process.qosBackgroundNanoseconds);
    addPresent(row.qosUtilityNanoseconds, process.qosUtilityNanoseconds);
    addPresent(row.qosUserInitiatedNanoseconds, process.qosUserInitiatedNanoseconds);
    addPresent(row.qosUserInteractiveNanoseconds, process.qosUserInteractiveNanoseconds);
}

} // namespace

std::optional<AppInterval> appInterval(const std::string& key, const Group& group,
    const PresenceResult& presence, const IntervalContext& context)
{
    if (group.empty())
        return std::nullopt;
    const auto& representative = representativeIdentity(group);

    Components appComponents;
    double appImpact = 0;
    double weightedImpact = 0;
    for (const auto& [process, parts] : group) {
        appComponents += parts;
        if (context.scale > 0) {
            double normalizedImpact = parts.total() / context.scale;
            appImpact += normalizedImpact;
            weightedImpact
                += (hasPublicEvidence(*process) ? 1.0 : context.enhancedCoverage) * normalizedImpact;
        }
    }

    AppInterval row;
    row.key = key;
    row.name = representative.name;
    row.bundleIdentifier = representative.bundleIdentifier;
    row.bundlePath = representative.bundlePath;
    row.modelVersion = modelVersion;
    row.attributedShare = context.totalNormalizedImpact > 0
        ? context.systemConfidence * weightedImpact / context.totalNormalizedImpact
        : 0;
    row.impactScore = appComponents.total();
    row.confidence = appConfidence(group, appImpact, context);
    row.dominantDriver = dominantDriver(appComponents);
    for (const auto& [process, parts] : group) {
        addCounters(row, *process);
        row.processes.push_back(*process);
    }
    if (context.validDuration)
        row.activeSeconds = std::min(row.activeSeconds, *context.validDuration);
    row.foregroundObserved = presence.observed && presence.foregroundObserved;
    if (presence.observed) {
        row.runningSeconds = presenceSeconds(presence.running, key);
        if (row.foregroundObserved)
            row.foregroundSeconds = std::min(presenceSeconds(presence.foreground, key), row.runningSeconds);
    }
    row.presenceObserved = presence.observed;
    return row;
}

} // namespace jm::AttributionEngine
