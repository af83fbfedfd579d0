#include "store/ApplicationHistory.h"

#include "base/Cancellation.h"
#include "base/LocaleCollation.h"
#include "base/Saturating.h"
#include "base/Text.h"
#include "measurement/RunningApplications.h"
#include "store/RangeSelection.h"
#include "store/RowFold.h"
#include "store/TelemetryStoreError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace jm {
namespace {

constexpr const char* readHistoryAction = "read application history";
constexpr const char* versionsAction = "validate historical attribution versions";
constexpr const char* valuesAction = "validate private history values";

constexpr std::int64_t smallestInt64 = std::numeric_limits<std::int64_t>::min();
constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();
constexpr std::size_t noSlot = std::numeric_limits<std::size_t>::max();

constexpr std::string_view observedSecondsSql = "SELECT TOTAL(MAX(0.0, MIN(timestamp, ?2) - MAX(timestamp - "
                                                "MAX(duration, 0), ?1))) FROM system_samples "
                                                "WHERE timestamp > ?1 AND timestamp - MAX(duration, 0) < ?2;";

// Every application row of the range's samples, newest sample first, so that the rows of one
// sample arrive together and the first rows of each application carry its newest identity. The
// rows are folded inside SQLite's step (RowFold.h): at a month's 1.7 million rows, returning each
// row and reading its columns through the locking column calls costs twice the whole fold. For
// the same reason only the samples are ordered, in a subquery of three columns, and a sample's
// overlap and fractions are worked out once per sample by the fold rather than once per row by
// SQLite; the arithmetic is the same as the range window's.
constexpr std::string_view workRowsSql = R"sql(
WITH range_samples AS (
    SELECT id, timestamp, duration FROM system_samples
    WHERE timestamp > ?1 AND timestamp - duration < ?2 AND duration > 0
        AND MIN(timestamp, ?2) > MAX(timestamp - duration, ?1)
    ORDER BY timestamp DESC, id DESC
)
SELECT jm_fold_rows(:fold, s.id, s.timestamp, s.duration, a.timestamp, a.app_key, a.model_version,
    a.attributed_share, a.impact_score, a.confidence, a.dominant_driver, a.energy_nj, a.cpu_seconds, a.wakeups,
    a.read_bytes, a.write_bytes, a.active_seconds, a.running_seconds, a.foreground_seconds, a.presence_observed,
    a.process_count, a.prevents_sleep, a.enhanced_energy_impact, a.enhanced_cpu_seconds, a.gpu_seconds,
    a.network_received, a.network_sent, a.qos_background_ns, a.qos_utility_ns, a.qos_user_initiated_ns,
    a.qos_user_interactive_ns, a.enhanced_process_count, a.name, a.bundle_id, a.bundle_path)
FROM range_samples s CROSS JOIN app_samples a ON a.sample_id = s.id;
)sql";

// Columns of a work row, in statement order.
enum Column : int {
    sampleIDColumn,
    sampleTimestampColumn,
    durationColumn,
    timestampColumn,
    keyColumn,
    modelVersionColumn,
    shareColumn,
    impactColumn,
    confidenceColumn,
    driverColumn,
    firstWorkColumn, // energy_nj … write_bytes, then active, running, foreground seconds
    presenceColumn = firstWorkColumn + 8,
    processCountColumn,
    preventsSleepColumn,
    firstEnhancedColumn, // enhanced energy impact … QoS user interactive
    enhancedProcessCountColumn = firstEnhancedColumn + 9,
    nameColumn,
    bundleIDColumn,
    bundlePathColumn,
    columnCount
};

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

// One application within one sample.
struct SampleRow {
    std::size_t app = 0;
    double timestamp = 0;
    std::int64_t modelVersion = 0;
    double share = 0;
    double impact = 0;
    double confidenceImpact = 0;
    double confidenceTotal = 0;
    double rowCount = 0;
    std::array<double, workCount> work {};
    std::int64_t presence = 0;
    double processCount = 0;
    std::int64_t preventsSleep = 0;
    double enhancedProcessCount = 0;
    std::optional<Identity> identity;
};

// One application over the whole range.
struct AppTotals {
    std::string key;
    std::int64_t modelVersion = smallestInt64;
    double latestTimestamp = negativeInfinity;
    std::int64_t latestSampleID = smallestInt64;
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
    double processCount = negativeInfinity;
    std::int64_t preventsSleep = smallestInt64;
    double enhancedProcessCount = negativeInfinity;
    // Per stored driver text, the sum of share × overlap; few distinct texts, so a list.
    std::vector<std::pair<std::string, double>> drivers;
    std::vector<std::int64_t> versions;

    bool isOlderThan(double timestamp, std::int64_t sampleID) const
    {
        return timestamp > latestTimestamp || (timestamp == latestTimestamp && sampleID > latestSampleID);
    }
};

struct SampleContext {
    std::int64_t id = 0;
    double duration = 0;
    double overlap = 0;
    double fraction = 0;
    double earlierFraction = 0;
    double recentFraction = 0;
};

std::optional<std::string> optionalRepairedText(const FoldedRow& row, int column)
{
    return row.isNull(column) ? std::nullopt : std::optional(repairUtf8(row.text(column)));
}

// The larger of two present texts in byte order, or the one that is present.
void mergeText(std::optional<std::string>& held, std::optional<std::string>&& other)
{
    if (other && (!held || *other > *held))
        held = std::move(other);
}

// Seconds of an interval inside a stretch of time, never negative.
double secondsInside(double intervalStart, double intervalEnd, double start, double end)
{
    return std::max(0.0, std::min(intervalEnd, end) - std::max(intervalStart, start));
}

// Folds the work rows of one range into per-application totals, one sample at a time.
class ApplicationFold {
public:
    ApplicationFold(Date start, Date end)
        : start_(start.secondsSince1970())
        , end_(end.secondsSince1970())
        , midpoint_(rangeMidpoint(start, end).secondsSince1970())
    { }

    void add(const FoldedRow& row)
    {
        if (row.columnCount() != columnCount)
            throw TelemetryStoreError::operationFailed(readHistoryAction);
        std::int64_t sampleID = row.integer(sampleIDColumn);
        if (!hasSample_ || sampleID != sample_.id) {
            flush();
            takeSample(row, sampleID);
        }
        std::size_t app = appFor(row);
        AppTotals& totals = totals_[app];
        double share = row.real(shareColumn);
        addDriverWeight(totals, row.text(driverColumn), sample_.overlap * share);
        std::int64_t version = row.integer(modelVersionColumn);
        if (std::find(totals.versions.begin(), totals.versions.end(), version) == totals.versions.end())
            totals.versions.push_back(version);

        SampleRow built = sampleRow(row, app, share, version);
        if (totals.isOlderThan(built.timestamp, sampleID))
            built.identity = Identity {optionalRepairedText(row, nameColumn),
                optionalRepairedText(row, bundleIDColumn), optionalRepairedText(row, bundlePathColumn)};
        if (slots_[app] == noSlot) {
            slots_[app] = rows_.size();
            rows_.push_back(std::move(built));
        } else {
            merge(rows_[slots_[app]], std::move(built));
        }
        CurrentTask::checkCancellation();
    }

    // Ends the last sample; the totals are complete afterwards.
    std::vector<AppTotals> finish()
    {
        flush();
        return std::move(totals_);
    }

private:
    // The statement keeps only samples with a positive duration and a positive overlap.
    void takeSample(const FoldedRow& row, std::int64_t sampleID)
    {
        hasSample_ = true;
        double end = row.real(sampleTimestampColumn);
        double duration = row.real(durationColumn);
        double begin = end - duration;
        sample_.id = sampleID;
        sample_.duration = duration;
        sample_.overlap = secondsInside(begin, end, start_, end_);
        sample_.fraction = sample_.overlap / duration;
        sample_.earlierFraction = secondsInside(begin, end, start_, midpoint_) / duration;
        sample_.recentFraction = secondsInside(begin, end, midpoint_, end_) / duration;
    }

    // The totals of the row's key. Rows repeat a handful of keys a million times, so the stored
    // bytes are looked up first and repaired only the first time they are seen.
    std::size_t appFor(const FoldedRow& row)
    {
        if (row.isNull(keyColumn)) {
            if (!nullKeyApp_)
                nullKeyApp_ = appForKey("unknown");
            return *nullKeyApp_;
        }
        std::string_view stored = row.text(keyColumn);
        auto found = appByStoredKey_.find(stored);
        if (found != appByStoredKey_.end())
            return found->second;
        std::size_t app = appForKey(repairUtf8(stored));
        appByStoredKey_.emplace(BinaryKey {std::string(stored)}, app);
        return app;
    }

    std::size_t appForKey(std::string key)
    {
        auto found = appByKey_.find(std::string_view(key));
        if (found != appByKey_.end())
            return found->second;
        std::size_t app = totals_.size();
        totals_.push_back(AppTotals {});
        totals_.back().key = key;
        slots_.push_back(noSlot);
        appByKey_.emplace(BinaryKey {std::move(key)}, app);
        return app;
    }

    static void addDriverWeight(AppTotals& totals, std::string_view driver, double weight)
    {
        for (auto& entry : totals.drivers) {
            if (entry.first == driver) {
                entry.second += weight;
                return;
            }
        }
        totals.drivers.emplace_back(std::string(driver), weight);
    }

    static SampleRow sampleRow(const FoldedRow& row, std::size_t app, double share, std::int64_t version)
    {
        SampleRow built;
        built.app = app;
        built.timestamp = row.real(timestampColumn);
        built.modelVersion = version;
        built.share = share;
        built.impact = row.real(impactColumn);
        double confidence = row.real(confidenceColumn);
        built.confidenceImpact = built.impact * confidence;
        built.confidenceTotal = confidence;
        built.rowCount = 1;
        // energy, CPU, wakeups, bytes read and written, then the three presence times.
        for (std::size_t field = 0; field < 5; ++field)
            built.work[field] = row.real(firstWorkColumn + int(field));
        for (std::size_t field = 0; field < 3; ++field)
            built.work[firstPresenceTime + field] = row.real(firstWorkColumn + 5 + int(field));
        for (std::size_t field = 0; field < 9; ++field)
            built.work[enhancedEnergy + field] = row.real(firstEnhancedColumn + int(field));
        built.presence = row.integer(presenceColumn);
        built.processCount = row.real(processCountColumn);
        built.preventsSleep = row.integer(preventsSleepColumn);
        built.enhancedProcessCount = row.real(enhancedProcessCountColumn);
        return built;
    }

    static void merge(SampleRow& held, SampleRow&& other)
    {
        held.timestamp = std::max(held.timestamp, other.timestamp);
        held.modelVersion = std::max(held.modelVersion, other.modelVersion);
        held.share += other.share;
        held.impact += other.impact;
        held.confidenceImpact += other.confidenceImpact;
        held.confidenceTotal += other.confidenceTotal;
        held.rowCount += other.rowCount;
        for (std::size_t field = 0; field < workCount; ++field) {
            held.work[field] = field < firstPresenceTime ? held.work[field] + other.work[field]
                                                         : std::max(held.work[field], other.work[field]);
        }
        held.presence = std::max(held.presence, other.presence);
        held.processCount += other.processCount;
        held.preventsSleep = std::max(held.preventsSleep, other.preventsSleep);
        held.enhancedProcessCount += other.enhancedProcessCount;
        if (held.identity && other.identity) {
            mergeText(held.identity->name, std::move(other.identity->name));
            mergeText(held.identity->bundleID, std::move(other.identity->bundleID));
            mergeText(held.identity->bundlePath, std::move(other.identity->bundlePath));
        }
    }

    void flush()
    {
        for (auto& row : rows_) {
            addToTotals(totals_[row.app], row);
            slots_[row.app] = noSlot;
        }
        rows_.clear();
    }

    void addToTotals(AppTotals& totals, SampleRow& row) const
    {
        totals.modelVersion = std::max(totals.modelVersion, row.modelVersion);
        if (row.identity && totals.isOlderThan(row.timestamp, sample_.id)) {
            totals.latestTimestamp = row.timestamp;
            totals.latestSampleID = sample_.id;
            totals.identity = std::move(*row.identity);
        }
        double confidence
            = row.impact > 0 ? row.confidenceImpact / row.impact : row.confidenceTotal / row.rowCount;
        double overlap = sample_.overlap;
        totals.score += sample_.fraction * row.impact;
        totals.shareOverlap += row.share * overlap;
        totals.confidenceShareOverlap += confidence * row.share * overlap;
        totals.confidenceOverlap += confidence * overlap;
        totals.overlap += overlap;
        totals.recentCPU += row.work[cpu] * sample_.recentFraction;
        totals.recentDuration += sample_.duration * sample_.recentFraction;
        totals.earlierCPU += row.work[cpu] * sample_.earlierFraction;
        totals.earlierDuration += sample_.duration * sample_.earlierFraction;
        for (std::size_t field = 0; field < workCount; ++field)
            totals.work[field] += row.work[field] * sample_.fraction;
        if (row.presence >= 1)
            totals.presenceCoverage += overlap;
        totals.processCount = std::max(totals.processCount, row.processCount);
        totals.preventsSleep = std::max(totals.preventsSleep, row.preventsSleep);
        totals.enhancedProcessCount = std::max(totals.enhancedProcessCount, row.enhancedProcessCount);
    }

    double start_;
    double end_;
    double midpoint_;
    bool hasSample_ = false;
    SampleContext sample_;
    std::vector<AppTotals> totals_;
    // Per application, its place in rows_ while the current sample holds a row of it.
    std::vector<std::size_t> slots_;
    // The current sample's rows; cleared, not freed, between samples.
    std::vector<SampleRow> rows_;
    std::unordered_map<BinaryKey, std::size_t, BinaryKeyHash, BinaryKeyEqual> appByKey_;
    std::unordered_map<BinaryKey, std::size_t, BinaryKeyHash, BinaryKeyEqual> appByStoredKey_;
    std::optional<std::size_t> nullKeyApp_;
};

// One application, ready to rank.
struct Row {
    std::string key;
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> bundlePath;
    int modelVersion = 0;
    double score = 0;
    double confidence = 0;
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
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(value);
}

double ratioOrZero(double numerator, double denominator)
{
    return denominator == 0 ? 0 : numerator / denominator;
}

std::vector<int> sortedVersions(const std::vector<std::int64_t>& versions)
{
    std::vector<int> result;
    result.reserve(versions.size());
    for (std::int64_t version : versions) {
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
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return drivers;
}

double confidenceOf(const AppTotals& totals)
{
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
    row.running = validated(nanSafeMin(rangeLength, work[running]));
    row.foreground = validated(nanSafeMin(rangeLength, work[foreground]));
    row.presenceCoverage = validated(nanSafeMin(rangeLength, totals.presenceCoverage));
    row.processCount = clampedCast<std::int64_t>(totals.processCount);
    row.enhancedCount = clampedCast<std::int64_t>(totals.enhancedProcessCount);
    row.attributedShare = validated(ratioOrZero(totals.shareOverlap, totalObserved));
    if (!drivers.empty()) {
        row.driver = impactDriverFromRawValue(drivers[0].first).value_or(ImpactDriver::unavailable);
        row.leadingWeight = drivers[0].second;
    }
    if (drivers.size() > 1)
        row.secondaryWeight = drivers[1].second;
    validated(row.leadingWeight);
    validated(row.secondaryWeight);
    row.key = std::move(totals.key);
    row.name = totals.identity.name ? std::move(*totals.identity.name) : std::string("Unknown application");
    row.bundleID = std::move(totals.identity.bundleID);
    row.bundlePath = std::move(totals.identity.bundlePath);
    row.modelVersion = int(totals.modelVersion);
    row.preventsSleep = totals.preventsSleep > 0;
    return row;
}

// Rows of models before 3 without a bundle path, and rows whose bundle lies outside the places
// people's applications live and that never came to the foreground, are helpers and tools rather
// than applications, unless they are this application itself.
bool mayBeListed(const Row& row)
{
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
    if (!(candidates[0].second > 0))
        return ImpactDriver::unavailable;
    return candidates[1].second >= 0.72 * candidates[0].second ? ImpactDriver::mixed : candidates[0].first;
}

ImpactDriver dominantDriver(const Row& row)
{
    if (row.leadingWeight > 0)
        return row.secondaryWeight >= 0.72 * row.leadingWeight ? ImpactDriver::mixed : row.driver;
    return driverFromEvidence(row);
}

// Withheld for rows whose CPU time is not in verified clock units, and without earlier CPU.
std::optional<double> cpuTrend(const Row& row)
{
    for (int version : row.modelVersions) {
        if (version <= 5)
            return std::nullopt;
    }
    if (row.earlier <= 0)
        return std::nullopt;
    return std::clamp(row.recent / row.earlier - 1, -3.0, 3.0);
}

AppSummary summaryOf(Row&& row)
{
    AppSummary summary;
    summary.dominantDriver = dominantDriver(row);
    summary.trend = cpuTrend(row);
    summary.key = std::move(row.key);
    summary.name = std::move(row.name);
    summary.bundleIdentifier = std::move(row.bundleID);
    summary.bundlePath = std::move(row.bundlePath);
    summary.modelVersion = row.modelVersion;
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
    summary.foregroundSeconds = std::min(row.foreground, row.running);
    summary.presenceCoverageSeconds = row.presenceCoverage;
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
        return a.key < b.key;
    });
    std::vector<Row> impact;
    std::vector<Row> presenceOnly;
    for (auto& row : rows) {
        if (!mayBeListed(row))
            continue;
        if (row.score > 0)
            impact.push_back(std::move(row));
        else if (row.score == 0 && row.running > 0 && row.presenceCoverage > 0)
            presenceOnly.push_back(std::move(row));
    }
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
    auto query = database.query(observedSecondsSql, readHistoryAction, start, end);
    if (!query.next())
        throw TelemetryStoreError::operationFailed(readHistoryAction);
    return query.real(0);
}

} // namespace

std::vector<AppSummary> applicationHistory(Database& database, Date start, Date end)
{
    double totalObserved = observedSeconds(database, start, end);
    ApplicationFold fold(start, end);
    foldRows(
        database, workRowsSql, readHistoryAction,
        [&](Statement& statement) { bindRange(statement, start, end); },
        [&](const FoldedRow& row) { fold.add(row); });
    double rangeLength = end - start;
    std::vector<Row> rows;
    for (auto& totals : fold.finish())
        rows.push_back(rowFromTotals(std::move(totals), rangeLength, totalObserved));
    return rankedSummaries(std::move(rows));
}

} // namespace jm
