#include "measurement/AttributionEngine.h"

#include "base/Saturating.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace jm::AttributionEngine {
namespace {

constexpr double bytesPerMebibyte = 1048576.0;
constexpr double mixedDriverRatio = 0.72;
constexpr double baseConfidenceFloor = 0.72;
constexpr double largestSystemConfidence = 0.82;
constexpr double largestAppConfidence = 0.95;
constexpr double confidenceScale = 0.92;

bool isFiniteNonNegative(double value)
{
    return std::isfinite(value) && value >= 0;
}
bool isFiniteNonNegative(const std::optional<double>& value)
{
    return !value || isFiniteNonNegative(*value);
}

struct IntervalTiming {
    bool durationUsable = false;
    std::optional<double> validDuration;
    double enhancedCoverage = 0;
};

IntervalTiming intervalTiming(
    std::optional<double> duration, bool hasEnhancedSnapshot, std::optional<double> enhancedSeconds)
{
    IntervalTiming timing;
    timing.durationUsable = !duration || (std::isfinite(*duration) && *duration > 0);
    if (duration && isFiniteNonNegative(*duration))
        timing.validDuration = duration;
    if (hasEnhancedSnapshot && timing.validDuration && *timing.validDuration > 0 && enhancedSeconds
        && std::isfinite(*enhancedSeconds) && *enhancedSeconds > 0)
        timing.enhancedCoverage = std::min(*enhancedSeconds / *timing.validDuration, 1.0);
    return timing;
}

// Instances that occur more than once are dropped entirely, as are those with unusable numbers.
std::vector<const ProcessInterval*> validProcesses(const std::vector<ProcessInterval>& processes)
{
    std::unordered_map<ProcessInstanceKey, int, ProcessInstanceKeyHash> occurrences;
    for (const auto& process : processes)
        occurrences[process.key] += 1;
    std::vector<const ProcessInterval*> valid;
    for (const auto& process : processes) {
        if (occurrences[process.key] == 1 && isFiniteNonNegative(process.cpuSeconds)
            && isFiniteNonNegative(process.activeSeconds) && isFiniteNonNegative(process.enhancedEnergyImpact)
            && isFiniteNonNegative(process.enhancedCPUSeconds) && isFiniteNonNegative(process.gpuSeconds))
            valid.push_back(&process);
    }
    return valid;
}

double readingCoverage(std::size_t passedCount, const std::vector<const ProcessInterval*>& valid,
    std::int64_t readableCount, std::int64_t totalCount)
{
    if (totalCount < 1)
        return 0;
    double total = static_cast<double>(totalCount);
    double readableFraction
        = std::min(static_cast<double>(std::max<std::int64_t>(readableCount, 0)) / total, 1.0);
    double validFraction
        = passedCount == 0 ? 1.0 : static_cast<double>(valid.size()) / static_cast<double>(passedCount);
    std::unordered_set<std::int32_t> distinct;
    for (const auto* process : valid) {
        if (process->key.pid >= 1)
            distinct.insert(process->key.pid);
    }
    double distinctFraction = static_cast<double>(distinct.size()) / total;
    return std::min(std::max(readableFraction * validFraction, distinctFraction), 1.0);
}

struct EvidenceShares {
    double energyImpact = 0, gpu = 0, network = 0, coalition = 0, terminated = 0;
};

double baseConfidence(const std::vector<const ProcessInterval*>& valid, const std::vector<Components>& parts,
    double scale, double totalNormalized, double enhancedCoverage)
{
    if (!(totalNormalized > 0))
        return baseConfidenceFloor;
    EvidenceShares shares;
    for (std::size_t index = 0; index < valid.size(); ++index) {
        const auto& process = *valid[index];
        double normalizedImpact = parts[index].total() / scale;
        if (process.enhancedEnergyImpact)
            shares.energyImpact += normalizedImpact;
        if (process.gpuSeconds)
            shares.gpu += normalizedImpact;
        if (process.networkBytesReceived || process.networkBytesSent)
            shares.network += normalizedImpact;
        if (process.coalitionID)
            shares.coalition += normalizedImpact;
        if (process.isTerminated)
            shares.terminated += normalizedImpact;
    }
    double weighted = 0.07 * (shares.energyImpact / totalNormalized);
    weighted += 0.06 * (shares.gpu / totalNormalized);
    weighted += 0.04 * (shares.network / totalNormalized);
    weighted += 0.03 * (shares.coalition / totalNormalized);
    weighted += 0.03 * (shares.terminated / totalNormalized);
    return baseConfidenceFloor + enhancedCoverage * weighted;
}

// A running application without measurable activity still gets a row with its presence time.
AppInterval presenceOnlyRow(
    const std::string& key, const RunningAppIdentity& identity, const PresenceResult& presence)
{
    AppInterval row;
    row.key = key;
    row.name = identity.name;
    row.bundleIdentifier = identity.bundleIdentifier;
    row.bundlePath = identity.bundleURL;
    row.modelVersion = modelVersion;
    row.dominantDriver = ImpactDriver::unavailable;
    row.runningSeconds = presenceSeconds(presence.running, key);
    row.foregroundObserved = presence.foregroundObserved;
    row.foregroundSeconds = row.foregroundObserved
        ? std::min(presenceSeconds(presence.foreground, key), row.runningSeconds)
        : 0;
    row.presenceObserved = true;
    return row;
}

void sortRows(std::vector<AppInterval>& rows)
{
    std::sort(rows.begin(), rows.end(), [](const AppInterval& a, const AppInterval& b) {
        if (a.impactScore != b.impactScore)
            return a.impactScore > b.impactScore;
        if (a.name != b.name)
            return a.name < b.name;
        return a.key < b.key;
    });
}

} // namespace

double presenceSeconds(const std::unordered_map<std::string, double>& seconds, const std::string& key)
{
    auto found = seconds.find(key);
    return found != seconds.end() && isFiniteNonNegative(found->second) ? found->second : 0;
}

double Components::total() const
{
    double sum = 0;
    for (double part : {energy, energyImpact, cpu, gpu, network, wakeups, disk})
        sum = saturatingAdd(sum, part);
    return sum;
}

std::array<std::pair<ImpactDriver, double>, 7> Components::drivers() const
{
    return {{{ImpactDriver::energyImpact, energyImpact}, {ImpactDriver::cpu, cpu}, {ImpactDriver::gpu, gpu},
        {ImpactDriver::network, network}, {ImpactDriver::kernelEnergy, energy},
        {ImpactDriver::wakeups, wakeups}, {ImpactDriver::disk, disk}}};
}

Components& Components::operator+=(const Components& other)
{
    energy = saturatingAdd(energy, other.energy);
    energyImpact = saturatingAdd(energyImpact, other.energyImpact);
    cpu = saturatingAdd(cpu, other.cpu);
    gpu = saturatingAdd(gpu, other.gpu);
    network = saturatingAdd(network, other.network);
    wakeups = saturatingAdd(wakeups, other.wakeups);
    disk = saturatingAdd(disk, other.disk);
    return *this;
}

ImpactDriver dominantDriver(const Components& components)
{
    auto pairs = components.drivers();
    std::stable_sort(
        pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    double largest = pairs[0].second;
    if (!(largest > 0))
        return ImpactDriver::unavailable;
    if (pairs[1].second >= mixedDriverRatio * largest)
        return ImpactDriver::mixed;
    return pairs[0].first;
}

bool hasPublicEvidence(const ProcessInterval& process)
{
    return process.parentPID >= 1 || process.executablePath || process.cpuSeconds > 0
        || process.energyNanojoules != 0 || process.instructions != 0 || process.cycles != 0;
}

Components components(const ProcessInterval& process, double enhancedCoverage)
{
    bool enhanced = enhancedCoverage > 0;
    bool seen = hasPublicEvidence(process);
    Components parts;
    parts.energy = static_cast<double>(process.energyNanojoules) / 1e9;
    parts.energyImpact = process.enhancedEnergyImpact ? enhancedCoverage * *process.enhancedEnergyImpact : 0;
    if (seen)
        parts.cpu = process.cpuSeconds * 0.35;
    else if (enhanced && process.enhancedCPUSeconds)
        parts.cpu = *process.enhancedCPUSeconds * 0.35;
    parts.gpu = enhanced && process.gpuSeconds ? *process.gpuSeconds * 0.55 : 0;
    if (enhanced) {
        double bytes = static_cast<double>(process.networkBytesReceived.value_or(0))
            + static_cast<double>(process.networkBytesSent.value_or(0));
        parts.network = bytes / bytesPerMebibyte * 0.003;
    }
    if (seen || enhanced) {
        parts.wakeups = static_cast<double>(process.wakeups) * 0.00002;
        parts.disk = (static_cast<double>(process.bytesRead) + static_cast<double>(process.bytesWritten))
            / bytesPerMebibyte * 0.004;
    }
    return parts;
}

bool eligibleForAttribution(const ResolvedAppIdentity& identity)
{
    bool hasBundle = (identity.bundleIdentifier && !identity.bundleIdentifier->empty())
        || (identity.bundlePath && !identity.bundlePath->empty());
    return identity.isUserFacing && identity.confidence > 0 && identity.confidence <= 1
        && !identity.key.empty() && hasBundle;
}

Attribution attribute(const std::vector<ProcessInterval>& processes, std::int64_t readableProcessCount,
    std::int64_t totalProcessCount, bool hasEnhancedSnapshot, const PresenceResult& presenceIn,
    std::optional<double> duration, std::optional<double> enhancedSeconds)
{
    auto timing = intervalTiming(duration, hasEnhancedSnapshot, enhancedSeconds);
    PresenceResult presence
        = timing.validDuration ? clampPresence(presenceIn, *timing.validDuration) : presenceIn;

    auto valid = validProcesses(processes);
    double coverage = readingCoverage(processes.size(), valid, readableProcessCount, totalProcessCount);

    std::vector<Components> parts;
    parts.reserve(valid.size());
    double scale = 0;
    for (const auto* process : valid) {
        parts.push_back(components(*process, timing.enhancedCoverage));
        scale = std::max(scale, parts.back().total());
    }
    double totalNormalized = 0;
    if (scale > 0) {
        for (const auto& part : parts)
            totalNormalized += part.total() / scale;
    }
    double base = baseConfidence(valid, parts, scale, totalNormalized, timing.enhancedCoverage);
    double systemConfidence = timing.durationUsable
        ? std::min(coverage * std::min(base, largestAppConfidence) * confidenceScale, largestSystemConfidence)
        : 0;

    // Group the attributable processes by application key, keeping the valid order within a group.
    std::map<std::string, std::vector<std::pair<const ProcessInterval*, Components>>> groups;
    for (std::size_t index = 0; index < valid.size(); ++index) {
        if (eligibleForAttribution(valid[index]->app))
            groups[valid[index]->app.key].emplace_back(valid[index], parts[index]);
    }

    IntervalContext context {timing.durationUsable, timing.validDuration, scale, timing.enhancedCoverage,
        totalNormalized, systemConfidence, coverage};
    Attribution result;
    for (const auto& [key, group] : groups) {
        if (auto row = appInterval(key, group, presence, context))
            result.apps.push_back(std::move(*row));
    }
    if (presence.observed) {
        for (const auto& [key, seconds] : presence.running) {
            auto identity = presence.identities.find(key);
            if (groups.count(key) || identity == presence.identities.end() || !identity->second.isUserFacing)
                continue;
            result.apps.push_back(presenceOnlyRow(key, identity->second, presence));
        }
    }
    sortRows(result.apps);

    double share = 0;
    for (const auto& row : result.apps)
        share += row.attributedShare;
    result.attributedShare = share > 0 ? std::min(share, 1.0) : 0;
    result.unallocatedShare = 1 - result.attributedShare;
    return result;
}

} // namespace jm::AttributionEngine
