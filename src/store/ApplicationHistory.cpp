/*
 * Turns the per-application totals of a time range into the ranked list of application summaries.
 * The fold supplies one total per application; each is checked, converted and capped into a row,
 * then rows are sorted, filtered and split into those with impact and those that were merely
 * present. Shares are measured against all the sampled time in the range, which is queried first.
 * A stored value that is not finite or is negative, or a version out of range, raises an error
 * that ends the whole history instead of dropping one application.
 */
#include "store/ApplicationHistory.h"

#include "base/LocaleCollation.h"
#include "base/Saturating.h"
#include "measurement/RunningApplications.h"
#include "store/ApplicationFold.h"
#include "store/TelemetryStoreError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace jm {
namespace {

constexpr const char* versionsAction = "validate historical attribution versions";
constexpr const char* valuesAction = "validate private history values";

// Sums the seconds of each sample that lie inside the range. For a range of 100 to 200, a sample
// ending at 210 with duration 30 covers 180 to 210 and adds 200 - 180 = 20. A negative duration is
// taken as 0 and adds nothing. TOTAL gives 0.0 when no sample matches, where SUM would give null.
constexpr std::string_view observedSecondsSql = "SELECT TOTAL(MAX(0.0, MIN(timestamp, ?2) - MAX(timestamp - "
                                                "MAX(duration, 0), ?1))) FROM system_samples "
                                                "WHERE timestamp > ?1 AND timestamp - MAX(duration, 0) < ?2;";

// One application, ready to rank.
struct Row {
    std::string key;
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> bundlePath;
    int modelVersion = 0;
    double score = 0;
    double confidence = 0;
    // CPU seconds per sampled second in the later half of the range; `earlier` is the same for the
    // first half. cpuTrend compares the two.
    double recent = 0;
    double earlier = 0;
    std::uint64_t energy = 0;
    double cpu = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    double active = 0;
    double running = 0;
    double foreground = 0;
    double presenceCoverage = 0;
    double foregroundCoverage = 0;
    // The largest count in any one sample, not a sum over the range.
    std::int64_t processCount = 0;
    bool preventsSleep = false;
    double enhancedEnergyImpact = 0;
    double enhancedCPU = 0;
    double gpu = 0;
    std::uint64_t networkReceived = 0;
    std::uint64_t networkSent = 0;
    std::uint64_t qosBackground = 0;
    std::uint64_t qosUtility = 0;
    std::uint64_t qosUserInitiated = 0;
    std::uint64_t qosUserInteractive = 0;
    std::int64_t enhancedCount = 0;
    double attributedShare = 0;
    ImpactDriver driver = ImpactDriver::unavailable;
    // Stays 0 when no driver was stored, which makes dominantDriver fall back to the evidence.
    double leadingWeight = 0;
    double secondaryWeight = 0;
    std::vector<int> modelVersions;
};

// Finite and not negative; a negative zero passes.
bool isValid(double value)
{
    return std::isfinite(value) && value >= 0;
}

double validated(double value)
{
    if (!isValid(value))
        throw TelemetryStoreError::operationFailed(valuesAction);
    return value;
}

// 0 for a total that is not positive and finite, the largest value from 2^64 on, else truncated.
std::uint64_t unsignedTotal(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return 0;
    // The limit is 2^64 itself because the largest 64-bit integer has no exact double. Converting
    // a double at or above it would be undefined behaviour, so this test must come before the
    // cast.
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(value);
}

double ratioOrZero(double numerator, double denominator)
{
    // Only a zero denominator is replaced; a NaN on either side passes through for validated() to
    // reject.
    return denominator == 0 ? 0 : numerator / denominator;
}

std::vector<int> sortedVersions(const std::vector<std::int64_t>& versions)
{
    std::vector<int> result;
    result.reserve(versions.size());
    for (std::int64_t version : versions) {
        // Also keeps the later narrowing of the newest model version in range, since that version
        // is the largest of this same list.
        if (version < 1 || version > std::numeric_limits<std::int32_t>::max())
            throw TelemetryStoreError::operationFailed(versionsAction);
        result.push_back(int(version));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Heaviest first; equal weights by the bytes of their texts.
std::vector<std::pair<std::string, double>> sortedDriverWeights(
    std::vector<std::pair<std::string, double>> drivers)
{
    std::sort(drivers.begin(), drivers.end(), [](const auto& a, const auto& b) {
        // Each text occurs once in the list, so the comparison of texts settles ties and the order
        // does not depend on how rows arrived.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return drivers;
}

double confidenceOf(const AppTotals& totals)
{
    // Weighted by share and time, so samples in which the application mattered more count more.
    // With two 10-second samples, share 0.3 at confidence 0.9 and share 0.1 at confidence 0.5 give
    // (2.7 + 0.5) / 4 = 0.8. When the shares sum to nothing, time alone is the weight.
    if (totals.shareOverlap > 0)
        return totals.confidenceShareOverlap / totals.shareOverlap;
    if (totals.overlap == 0)
        return 0;
    return totals.confidenceOverlap / totals.overlap;
}

Row rowFromTotals(AppTotals&& totals, double rangeLength, double totalObserved)
{
    Row row;
    row.modelVersions = sortedVersions(totals.versions);
    auto drivers = sortedDriverWeights(std::move(totals.drivers));
    row.score = validated(totals.score);
    row.confidence = validated(confidenceOf(totals));
    row.recent = validated(ratioOrZero(totals.recentCPU, totals.recentDuration));
    row.earlier = validated(ratioOrZero(totals.earlierCPU, totals.earlierDuration));
    const auto& work = totals.work;
    row.energy = unsignedTotal(work[energy]);
    row.wakeups = unsignedTotal(work[wakeups]);
    row.read = unsignedTotal(work[bytesRead]);
    row.written = unsignedTotal(work[bytesWritten]);
    row.networkReceived = unsignedTotal(work[networkReceived]);
    row.networkSent = unsignedTotal(work[networkSent]);
    row.qosBackground = unsignedTotal(work[qosBackground]);
    row.qosUtility = unsignedTotal(work[qosUtility]);
    row.qosUserInitiated = unsignedTotal(work[qosUserInitiated]);
    row.qosUserInteractive = unsignedTotal(work[qosUserInteractive]);
    row.cpu = validated(work[cpu]);
    row.enhancedEnergyImpact = validated(work[enhancedEnergy]);
    row.enhancedCPU = validated(work[enhancedCPU]);
    row.gpu = validated(work[gpu]);
    // NaN must not hide behind the range length.
    row.active = validated(nanSafeMin(rangeLength, work[active]));
    // Presence times are capped at the length of the range, as samples that overlap one another
    // can add up to more.
    row.running = validated(nanSafeMin(rangeLength, work[running]));
    row.foreground = validated(nanSafeMin(rangeLength, work[foreground]));
    row.presenceCoverage = validated(nanSafeMin(rangeLength, totals.presenceCoverage));
    row.foregroundCoverage = validated(nanSafeMin(rangeLength, totals.foregroundCoverage));
    row.processCount = clampedCast<std::int64_t>(totals.processCount);
    row.enhancedCount = clampedCast<std::int64_t>(totals.enhancedProcessCount);
    // Divided by all sampled time, not only the time this application was in: a share of 0.5
    // during 10 of 100 sampled seconds becomes 0.05.
    row.attributedShare = validated(ratioOrZero(totals.shareOverlap, totalObserved));
    if (!drivers.empty()) {
        // An unrecognized text becomes `unavailable` but keeps its weight, so a positive weight
        // still prevents the fallback to the evidence.
        row.driver = impactDriverFromRawValue(drivers[0].first).value_or(ImpactDriver::unavailable);
        row.leadingWeight = drivers[0].second;
    }
    if (drivers.size() > 1)
        row.secondaryWeight = drivers[1].second;
    // Called only for the check; both values are already in the row. Weights after the second are
    // not used and not checked.
    validated(row.leadingWeight);
    validated(row.secondaryWeight);
    row.key = std::move(totals.key);
    row.name = totals.identity.name ? std::move(*totals.identity.name) : std::string("Unknown application");
    row.bundleID = std::move(totals.identity.bundleID);
    row.bundlePath = std::move(totals.identity.bundlePath);
    row.modelVersion = int(totals.modelVersion);
    // True if any sample in the range had the flag, because the fold keeps the largest value.
    row.preventsSleep = totals.preventsSleep > 0;
    return row;
}

// Rows of models before 3 without a bundle path, and rows whose bundle lies outside the places
// people's applications live and that never came to the foreground, are helpers and tools rather
// than applications, unless they are this application itself.
bool mayBeListed(const Row& row)
{
    // An older row without a path can still be listed, but only through the foreground or
    // identifier test below.
    if (row.modelVersion >= 3 && !row.bundlePath)
        return true;
    if (row.foreground > 0)
        return true;
    if (row.bundleID && *row.bundleID == JOULEMARKS_BUNDLE_IDENTIFIER)
        return true;
    return row.bundlePath && isUserFacingApplicationURL(*row.bundlePath);
}

// With no stored driver weight, the leading driver is read from the evidence with the attribution
// engine's weights.
ImpactDriver driverFromEvidence(const Row& row)
{
    constexpr double mebibyte = 1048576.0;
    // Scores each kind of work on one scale. Energy is turned from nanojoules into joules, and
    // byte totals into mebibytes after an addition that cannot wrap. The enhanced CPU time stands
    // in only when the ordinary one is 0.
    std::array<std::pair<ImpactDriver, double>, 7> candidates {{
        {ImpactDriver::energyImpact, row.enhancedEnergyImpact},
        {ImpactDriver::kernelEnergy, double(row.energy) / 1e9},
        {ImpactDriver::cpu, (row.cpu > 0 ? row.cpu : row.enhancedCPU) * 0.35},
        {ImpactDriver::gpu, row.gpu * 0.55},
        {ImpactDriver::network,
            double(saturatingAdd(row.networkReceived, row.networkSent)) / mebibyte * 0.003},
        {ImpactDriver::wakeups, double(row.wakeups) * 2e-5},
        {ImpactDriver::disk, double(saturatingAdd(row.read, row.written)) / mebibyte * 0.004},
    }};
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const auto& a, const auto& b) { return a.second > b.second; });
    // Without this test, a row with no evidence at all would compare 0 with 0 below and be called
    // mixed.
    if (!(candidates[0].second > 0))
        return ImpactDriver::unavailable;
    // A runner-up within 72% of the leader makes the result mixed. With 10 CPU seconds (3.5) and 5
    // GPU seconds (2.75), the limit is 2.52, so it is mixed; with 4 GPU seconds (2.2) the CPU
    // leads alone.
    return candidates[1].second >= 0.72 * candidates[0].second ? ImpactDriver::mixed : candidates[0].first;
}

ImpactDriver dominantDriver(const Row& row)
{
    // Uses the same 72% rule on stored weights: 10 and 7.5 are mixed, 10 and 7 are not.
    if (row.leadingWeight > 0)
        return row.secondaryWeight >= 0.72 * row.leadingWeight ? ImpactDriver::mixed : row.driver;
    return driverFromEvidence(row);
}

// Withheld for rows whose CPU time is not in verified clock units, and without earlier CPU.
std::optional<double> cpuTrend(const Row& row)
{
    // The list covers the whole range, so a single sample from version 5 or before withholds the
    // trend even when the newest is later.
    for (int version : row.modelVersions) {
        if (version <= 5)
            return std::nullopt;
    }
    if (row.earlier <= 0)
        return std::nullopt;
    // The relative change: a rate of 0.3 after 0.2 gives 0.5. Both rates are at least 0, so the
    // lowest result is -1, and growth beyond fourfold is held at 3.
    return std::clamp(row.recent / row.earlier - 1, -3.0, 3.0);
}

AppSummary summaryOf(Row&& row)
{
    AppSummary summary;
    summary.dominantDriver = dominantDriver(row);
    // Must run before the version list is moved out below, or the emptied list would pass the
    // version check.
    summary.trend = cpuTrend(row);
    summary.key = std::move(row.key);
    summary.name = std::move(row.name);
    summary.bundleIdentifier = std::move(row.bundleID);
    summary.bundlePath = std::move(row.bundlePath);
    summary.modelVersion = row.modelVersion;
    // Capped only here, after ranking, so the order follows the uncapped shares.
    summary.attributedShare = std::min(row.attributedShare, 1.0);
    summary.impactScore = row.score;
    summary.confidenceScore = std::min(row.confidence, 1.0);
    summary.energyNanojoules = row.energy;
    summary.cpuSeconds = row.cpu;
    summary.wakeups = row.wakeups;
    summary.bytesRead = row.read;
    summary.bytesWritten = row.written;
    summary.activeSeconds = row.active;
    summary.runningSeconds = row.running;
    // The two times were capped separately, so this keeps foreground time from exceeding running
    // time.
    summary.foregroundSeconds = std::min(row.foreground, row.running);
    summary.presenceCoverageSeconds = row.presenceCoverage;
    summary.foregroundCoverageSeconds = row.foregroundCoverage;
    summary.processCount = row.processCount;
    summary.preventsSleep = row.preventsSleep;
    summary.enhancedEnergyImpact = row.enhancedEnergyImpact;
    summary.enhancedCPUSeconds = row.enhancedCPU;
    summary.gpuSeconds = row.gpu;
    summary.networkBytesReceived = row.networkReceived;
    summary.networkBytesSent = row.networkSent;
    summary.qosBackgroundNanoseconds = row.qosBackground;
    summary.qosUtilityNanoseconds = row.qosUtility;
    summary.qosUserInitiatedNanoseconds = row.qosUserInitiated;
    summary.qosUserInteractiveNanoseconds = row.qosUserInteractive;
    summary.enhancedProcessCount = row.enhancedCount;
    summary.attributionModelVersions = std::move(row.modelVersions);
    return summary;
}

std::vector<AppSummary> rankedSummaries(std::vector<Row> rows)
{
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.attributedShare != b.attributedShare)
            return a.attributedShare > b.attributedShare;
        if (a.score != b.score)
            return a.score > b.score;
        // Keys are unique, so this last test gives a fixed order even though std::sort does not
        // preserve ties.
        return a.key < b.key;
    });
    std::vector<Row> impact;
    std::vector<Row> presenceOnly;
    for (auto& row : rows) {
        if (!mayBeListed(row))
            continue;
        // A row goes into one list at most. Those with a score of 0 need both running time and
        // observed presence, and are otherwise left out.
        if (row.score > 0)
            impact.push_back(std::move(row));
        else if (row.score == 0 && row.running > 0 && row.presenceCoverage > 0)
            presenceOnly.push_back(std::move(row));
    }
    // A stable sort, so rows that also tie on name keep the share and key order from above.
    std::stable_sort(presenceOnly.begin(), presenceOnly.end(), [](const Row& a, const Row& b) {
        if (a.foreground != b.foreground)
            return a.foreground > b.foreground;
        if (a.running != b.running)
            return a.running > b.running;
        return compareLocalizedCaseInsensitive(a.name, b.name) < 0;
    });
    std::vector<AppSummary> result;
    result.reserve(impact.size() + presenceOnly.size());
    for (auto& row : impact)
        result.push_back(summaryOf(std::move(row)));
    for (auto& row : presenceOnly)
        result.push_back(summaryOf(std::move(row)));
    return result;
}

double observedSeconds(Database& database, Date start, Date end)
{
    auto query = database.query(observedSecondsSql, applicationHistoryAction, start, end);
    // The aggregate returns one row even for an empty range, so getting none means the read
    // failed.
    if (!query.next())
        throw TelemetryStoreError::operationFailed(applicationHistoryAction);
    return query.real(0);
}

} // namespace

std::vector<AppSummary> applicationHistory(Database& database, Date start, Date end)
{
    double totalObserved = observedSeconds(database, start, end);
    // The cap for the presence times; gaps between samples count here but not in the observed
    // total.
    double rangeLength = end - start;
    std::vector<Row> rows;
    for (auto& totals : foldApplicationRows(database, start, end))
        rows.push_back(rowFromTotals(std::move(totals), rangeLength, totalObserved));
    return rankedSummaries(std::move(rows));
}

} // namespace jm
