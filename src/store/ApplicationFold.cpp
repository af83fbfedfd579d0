#include "store/ApplicationFold.h"

#include "base/Cancellation.h"
#include "base/Text.h"
#include "store/ApplicationHistory.h"
#include "store/RangeSelection.h"
#include "store/RowFold.h"
#include "store/StoredPresence.h"
#include "store/TelemetryStoreError.h"

#include <algorithm>
#include <unordered_map>

namespace jm {
namespace {

constexpr std::size_t noSlot = std::numeric_limits<std::size_t>::max();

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
            throw TelemetryStoreError::operationFailed(applicationHistoryAction);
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
        if (StoredPresence::runningObserved(row.presence))
            totals.presenceCoverage += overlap;
        if (StoredPresence::foregroundObserved(row.presence))
            totals.foregroundCoverage += overlap;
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

} // namespace

std::vector<AppTotals> foldApplicationRows(Database& database, Date start, Date end)
{
    ApplicationFold fold(start, end);
    foldRows(
        database, workRowsSql, applicationHistoryAction,
        [&](Statement& statement) { bindRange(statement, start, end); },
        [&](const FoldedRow& row) { fold.add(row); });
    return fold.finish();
}

} // namespace jm
