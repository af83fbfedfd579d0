/*
 * Reads what one application's processes did over a time range and turns it into per-process
 * totals and a bucketed activity history. The outer functions check the range and open a read
 * transaction, then hand over to the read functions, which assume both. Process totals are
 * weighted by the SQL window's fraction, while the activity query returns whole intervals that
 * ActivityBuckets clips and spreads itself. Rows are decoded by column position, so a select list
 * and its decoder must change together. The TelemetryStore methods at the end run the same
 * functions on the store's own connection.
 */
#include "store/ProcessEvidence.h"

#include "base/Cancellation.h"
#include "base/Text.h"
#include "store/RangeSelection.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace jm {
namespace {

constexpr const char* invalidValuesAction = "validate private history values";
constexpr const char* invalidIdentifiersAction = "validate process history identifiers";
constexpr const char* invalidTimingAction = "validate application history timing";
constexpr const char* invalidTotalsAction = "validate application activity totals";
// Earlier attribution models saved CPU time without verified clock units.
constexpr std::int64_t firstVerifiedModelVersion = 6;

// Filters and groups exactly as the page query does, by PID and start time, so the total equals
// the number of rows that all pages together can return. Changing the filter or grouping in one
// query only would make the paging stop early or look for rows that do not exist.
const std::string countSql = std::string(selectedSamplesWindow) + R"sql(
SELECT COUNT(*) FROM (
    SELECT 1
    FROM selected_samples CROSS JOIN process_samples p ON p.sample_id = selected_samples.id
    WHERE p.app_key = ?4 AND selected_samples.fraction > 0
    GROUP BY p.pid, p.start_abs
);
)sql";

// Several parent rows of one application in one sample (left by merging aliases) become one
// provenance row with the oldest of their versions, so they never multiply a process's counters.
// A process row without a parent row counts as unverified.
const std::string pageSql = std::string(selectedSamplesWindow) + R"sql(,
cpu_provenance AS (
    SELECT a.sample_id AS sample_id, a.app_key AS app_key, MIN(a.model_version) AS oldest_model_version
    FROM selected_samples CROSS JOIN app_samples a ON a.sample_id = selected_samples.id
    WHERE a.app_key = ?4 AND selected_samples.fraction > 0
    GROUP BY a.sample_id, a.app_key
)
SELECT p.pid, p.start_abs, MAX(p.name), MAX(p.path),
    TOTAL(p.energy_nj * s.fraction), TOTAL(p.cpu_seconds * s.fraction), TOTAL(p.wakeups * s.fraction),
    TOTAL(p.read_bytes * s.fraction), TOTAL(p.write_bytes * s.fraction), TOTAL(p.active_seconds * s.fraction),
    MAX(p.resident_bytes), MAX(p.prevents_sleep), MAX(p.responsible_pid), MAX(p.coalition_id),
    MAX(p.is_coalition_aggregate), MAX(p.is_terminated),
    TOTAL(p.enhanced_energy_impact * s.fraction), TOTAL(p.enhanced_cpu_seconds * s.fraction),
    TOTAL(p.gpu_seconds * s.fraction), TOTAL(p.network_received * s.fraction), TOTAL(p.network_sent * s.fraction),
    TOTAL(p.qos_background_ns * s.fraction), TOTAL(p.qos_utility_ns * s.fraction),
    TOTAL(p.qos_user_initiated_ns * s.fraction), TOTAL(p.qos_user_interactive_ns * s.fraction),
    MIN(COALESCE(c.oldest_model_version, 0)) >= 6
FROM selected_samples s CROSS JOIN process_samples p ON p.sample_id = s.id
LEFT JOIN cpu_provenance c ON c.sample_id = p.sample_id AND c.app_key = p.app_key
WHERE p.app_key = ?4 AND s.fraction > 0
GROUP BY p.pid, p.start_abs
ORDER BY TOTAL(p.enhanced_energy_impact * s.fraction) DESC,
    TOTAL(p.energy_nj * s.fraction) DESC,
    TOTAL((p.enhanced_cpu_seconds + p.gpu_seconds) * s.fraction) DESC,
    TOTAL((p.network_received + p.network_sent) * s.fraction) DESC,
    CASE WHEN MIN(COALESCE(c.oldest_model_version, 0)) >= 6 THEN TOTAL(p.cpu_seconds * s.fraction) ELSE 0 END DESC,
    TOTAL((p.wakeups + p.read_bytes + p.write_bytes) * s.fraction) DESC,
    p.pid ASC, p.start_abs ASC
LIMIT ?5 OFFSET ?6;
)sql";

// Gives one row per saved interval, adding up several parent rows of the application in the same
// sample. The work is left unweighted on purpose: ActivityBuckets::spread cuts each interval to
// the range, and applying the fraction here too would count the cut twice. The oldest model
// version decides whether the whole interval's CPU time is verified.
const std::string activitySql = std::string(selectedSamplesWindow) + R"sql(
SELECT s.timestamp, s.duration, TOTAL(a.cpu_seconds), TOTAL(CAST(a.read_bytes AS REAL) + a.write_bytes),
    TOTAL(a.wakeups), MIN(a.model_version)
FROM selected_samples s CROSS JOIN app_samples a ON a.sample_id = s.id
WHERE a.app_key = ?4 AND s.fraction > 0
GROUP BY s.id
ORDER BY s.timestamp, s.id;
)sql";

std::int64_t pageSize(std::int64_t limit)
{
    // A limit of 0 becomes 1 and a limit of 20000 becomes 5000.
    return limit < 1 ? 1 : std::min(limit, largestProcessEvidencePage);
}

// SQL TOTAL yields a floating-point number that can overflow to infinity, so each sum is checked
// before it enters a record. The default phrase suits stored values.
double nonNegativeTotal(const Statement& row, int column, const char* action = invalidValuesAction)
{
    double value = row.real(column);
    if (!std::isfinite(value) || value < 0)
        throw TelemetryStoreError::operationFailed(action);
    return value;
}

// SQLite integers have 64 bits. The range is checked before narrowing, because 4294967297 would
// otherwise turn into PID 1.
std::int32_t processIdentifier(const Statement& row, int column)
{
    std::int64_t value = row.integer(column);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw TelemetryStoreError::operationFailed(invalidIdentifiersAction);
    return std::int32_t(value);
}

// Start times and coalitions are stored by their bit pattern.
std::uint64_t bitPattern(std::int64_t value)
{
    // The conversion wraps modulo 2^64, so a stored -1 reads back as 18446744073709551615.
    return static_cast<std::uint64_t>(value);
}

// Column numbers follow the select list of the page query, 0 to 25. A column inserted in the
// middle shifts every later one without any compile error.
ProcessSummary processSummary(const Statement& row)
{
    ProcessSummary summary;
    summary.pid = processIdentifier(row, 0);
    summary.startAbsoluteTime = bitPattern(row.integer(1));
    summary.name = row.isNull(2) ? "Unknown process" : repairUtf8(row.text(2));
    if (!row.isNull(3))
        summary.executablePath = repairUtf8(row.text(3));
    summary.energyNanojoules = columnUInt64(row, 4);
    summary.cpuSeconds = nonNegativeTotal(row, 5);
    summary.wakeups = columnUInt64(row, 6);
    summary.bytesRead = columnUInt64(row, 7);
    summary.bytesWritten = columnUInt64(row, 8);
    summary.activeSeconds = nonNegativeTotal(row, 9);
    // A negative size is raised to 0 first, since its bit pattern would read as an enormous peak.
    summary.peakResidentBytes = bitPattern(std::max<std::int64_t>(row.integer(10), 0));
    summary.preventsSleep = row.integer(11) != 0;
    summary.responsiblePID = columnOptionalPID(row, 12);
    if (!row.isNull(13))
        summary.coalitionID = bitPattern(row.integer(13));
    // The flags come from MAX over the instance's rows, so one sample with the flag set is enough
    // to set it for the whole range.
    summary.isCoalitionAggregate = row.integer(14) != 0;
    summary.isTerminated = row.integer(15) != 0;
    summary.enhancedEnergyImpact = nonNegativeTotal(row, 16);
    summary.enhancedCPUSeconds = nonNegativeTotal(row, 17);
    summary.gpuSeconds = nonNegativeTotal(row, 18);
    summary.networkBytesReceived = columnUInt64(row, 19);
    summary.networkBytesSent = columnUInt64(row, 20);
    summary.qosBackgroundNanoseconds = columnUInt64(row, 21);
    summary.qosUtilityNanoseconds = columnUInt64(row, 22);
    summary.qosUserInitiatedNanoseconds = columnUInt64(row, 23);
    summary.qosUserInteractiveNanoseconds = columnUInt64(row, 24);
    // The query takes the minimum version over the instance's rows, so a single older interval
    // makes the whole total unverified. The CPU seconds above are filled in either way, and
    // readers must consult this flag before relying on them.
    summary.hasVerifiedCPUTime = row.integer(25) != 0;
    return summary;
}

std::int64_t countProcessInstances(Database& database, const std::string& appKey, Date start, Date end)
{
    auto query = database.prepare(countSql, "count process evidence");
    bindRange(query, start, end);
    query.bind(4, appKey);
    // COUNT without an outer GROUP BY returns one row even when nothing matches, so an application
    // without evidence counts 0 and a missing row is a failure.
    if (!query.next())
        throw TelemetryStoreError::operationFailed("count process evidence");
    return query.integer(0);
}

// The activity of one bucket so far.
struct Bucket {
    // The divisor of every rate. It stays below the bucket's width where the recording has gaps.
    double observedSeconds = 0;
    double cpuSeconds = 0;
    double diskBytes = 0;
    double wakeups = 0;
    // Starts true and is only ever cleared, so one unverified interval marks the whole bucket.
    bool verified = true;
};

// One saved interval's totals for the application.
struct IntervalWork {
    // The end of the interval, which began `duration` seconds earlier.
    Date timestamp;
    double duration = 0;
    double cpuSeconds = 0;
    double diskBytes = 0;
    double wakeups = 0;
    std::int64_t oldestModelVersion = 0;
};

IntervalWork intervalWork(const Statement& row)
{
    IntervalWork work;
    work.timestamp = row.column<Date>(0);
    work.duration = nonNegativeTotal(row, 1);
    // The duration later divides the interval's work, so zero is refused here.
    if (!work.timestamp.isFinite() || !(work.duration > 0))
        throw TelemetryStoreError::operationFailed(invalidTimingAction);
    work.cpuSeconds = nonNegativeTotal(row, 2);
    work.diskBytes = nonNegativeTotal(row, 3);
    work.wakeups = nonNegativeTotal(row, 4);
    work.oldestModelVersion = row.integer(5);
    return work;
}

// Equal buckets of the range, the last one ending exactly at its end.
class ActivityBuckets {
public:
    // The range must have a positive length, because bucketIndex divides by the width. One hour
    // gives 120 buckets of 30 seconds.
    ActivityBuckets(Date start, Date end)
        : start_(start)
        , end_(end)
        , width_((end - start) / activityBucketCount)
    { }

    // Multiplying from the range start keeps rounding errors from adding up from bucket to bucket.
    Date bucketStart(int index) const { return start_ + width_ * index; }
    Date bucketEnd(int index) const
    {
        Date end = start_ + width_ * (index + 1);
        return index == activityBucketCount - 1 || end > end_ ? end_ : end;
    }

    // Spreads the interval's work over the buckets it overlaps, in proportion to its seconds in each.
    void spread(const IntervalWork& work)
    {
        // With 30-second buckets from time 0, an interval ending at 70 that lasted 40 seconds
        // covers 30 to 70. Bucket 1 gets 30 seconds and bucket 2 gets 10, so 8 CPU seconds split
        // into 6 and 2. Both buckets then show 20 percent.
        Date low = std::max(start_, work.timestamp - work.duration);
        Date high = std::min(work.timestamp, end_);
        if (!(low < high))
            return;
        int first = std::clamp(bucketIndex(low), 0, activityBucketCount - 1);
        // An end exactly on the range's end gives index 120, which is brought back to the last
        // bucket, 119. An end on an inner boundary selects the following bucket too, where the
        // overlap is zero and is skipped below.
        int last = std::min(std::max(first, bucketIndex(high)), activityBucketCount - 1);
        for (int index = first; index <= last; ++index) {
            double seconds = std::min(bucketEnd(index), high) - std::max(low, bucketStart(index));
            if (!(seconds > 0))
                continue;
            // Divides by the full duration, not the clipped one, so work done outside the range is
            // dropped instead of being squeezed into it.
            double share = seconds / work.duration;
            auto& bucket = buckets_[std::size_t(index)];
            bucket.observedSeconds += seconds;
            bucket.cpuSeconds += work.cpuSeconds * share;
            bucket.diskBytes += work.diskBytes * share;
            bucket.wakeups += work.wakeups * share;
            if (work.oldestModelVersion < firstVerifiedModelVersion)
                bucket.verified = false;
        }
    }

    std::vector<AppActivityPoint> points() const
    {
        std::vector<AppActivityPoint> result;
        for (int index = 0; index < activityBucketCount; ++index) {
            const auto& bucket = buckets_[std::size_t(index)];
            // Must come before the next test, which would treat a NaN as an empty bucket and hide
            // it.
            if (!std::isfinite(bucket.observedSeconds))
                throw TelemetryStoreError::operationFailed(invalidTotalsAction);
            // Also keeps point() from dividing by zero.
            if (!(bucket.observedSeconds > 0))
                continue;
            result.push_back(point(index, bucket));
        }
        return result;
    }

private:
    int bucketIndex(Date date) const
    {
        double index = std::floor((date - start_) / width_);
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined. The result runs from -1 to 120, and spread narrows it to a real bucket.
        return std::isfinite(index) ? int(std::clamp(index, -1.0, double(activityBucketCount))) : 0;
    }

    // Rates are per observed second, not per bucket width: 2 CPU seconds in 10 observed seconds of
    // a 30-second bucket give 20 percent, not about 7.
    AppActivityPoint point(int index, const Bucket& bucket) const
    {
        AppActivityPoint point;
        point.start = bucketStart(index);
        point.end = bucketEnd(index);
        point.observedSeconds = bucket.observedSeconds;
        if (bucket.verified)
            point.cpuPercent = finiteRate(bucket.cpuSeconds / bucket.observedSeconds * 100);
        point.diskBytesPerSecond = finiteRate(bucket.diskBytes / bucket.observedSeconds);
        point.wakeupsPerSecond = finiteRate(bucket.wakeups / bucket.observedSeconds);
        point.hasVerifiedCPUTime = bucket.verified;
        return point;
    }

    static double finiteRate(double rate)
    {
        // Sums and quotients can overflow even when each row passed its own check.
        if (!std::isfinite(rate))
            throw TelemetryStoreError::operationFailed(invalidTotalsAction);
        return rate;
    }

    Date start_;
    Date end_;
    double width_;
    std::array<Bucket, activityBucketCount> buckets_ {};
};

} // namespace

ProcessSummaryPage processEvidence(Database& database, const std::string& appKey, Date start, Date end,
    std::int64_t limit, std::int64_t offset)
{
    checkRange(start, end);
    // Count and rows are read in one transaction, so the total describes the same history as the
    // page.
    return database.readTransaction(
        [&] { return readProcessEvidence(database, appKey, start, end, limit, offset); });
}

ProcessSummaryPage readProcessEvidence(Database& database, const std::string& appKey, Date start, Date end,
    std::int64_t limit, std::int64_t offset)
{
    ProcessSummaryPage page;
    page.totalCount = countProcessInstances(database, appKey, start, end);
    // The sort ends with PID and start time, which together are unique per row. Ties are therefore
    // settled the same way each time, and successive offsets neither repeat nor skip a row while
    // the history is unchanged.
    auto query = database.prepare(pageSql, "read process evidence");
    bindRange(query, start, end);
    query.bind(4, appKey);
    query.bind(5, pageSize(limit));
    query.bind(6, std::max<std::int64_t>(offset, 0));
    while (query.next()) {
        page.items.push_back(processSummary(query));
        CurrentTask::checkCancellation();
    }
    return page;
}

ProcessEvidenceDetails processEvidencePage(Database& database, const std::string& appKey, Date start,
    Date end, std::int64_t limit, std::int64_t offset)
{
    ProcessEvidenceDetails details;
    auto first = processEvidence(database, appKey, start, end, limit, offset);
    details.totalCount = first.totalCount;
    details.items = std::move(first.items);
    // An offset past the end is clamped to the total, which makes `wanted` 0 and skips the loop.
    std::int64_t begin = std::clamp<std::int64_t>(offset, 0, details.totalCount);
    std::int64_t wanted
        = std::max<std::int64_t>(std::min(details.totalCount - begin, std::max<std::int64_t>(limit, 1)), 0);
    // For 20000 instances, limit 12000 and offset 100, the first call returns 5000 rows. The loop
    // then asks for 5000 from offset 5100 and 2000 from offset 10100.
    while (std::int64_t(details.items.size()) < wanted) {
        CurrentTask::checkCancellation();
        auto held = std::int64_t(details.items.size());
        auto more = processEvidence(database, appKey, start, end,
            std::min(wanted - held, largestProcessEvidencePage), std::max<std::int64_t>(offset, 0) + held);
        // Without this exit the loop would never end if the rows ran out before the count was
        // reached.
        if (more.items.empty())
            break;
        std::move(more.items.begin(), more.items.end(), std::back_inserter(details.items));
    }
    details.activity = appActivityHistory(database, appKey, start, end);
    return details;
}

std::vector<AppActivityPoint> appActivityHistory(
    Database& database, const std::string& appKey, Date start, Date end)
{
    checkRange(start, end);
    // A zero-length range is valid but would give buckets of zero width.
    if (!(end - start > 0))
        return {};
    return database.readTransaction([&] { return readAppActivityHistory(database, appKey, start, end); });
}

std::vector<AppActivityPoint> readAppActivityHistory(
    Database& database, const std::string& appKey, Date start, Date end)
{
    ActivityBuckets buckets(start, end);
    auto query = database.prepare(activitySql, "read application activity history");
    bindRange(query, start, end);
    query.bind(4, appKey);
    // Each row is spread as it is read, so memory stays at the fixed set of buckets however many
    // intervals the range holds.
    while (query.next())
        buckets.spread(intervalWork(query));
    return buckets.points();
}

ProcessSummaryPage TelemetryStore::processEvidence(
    const std::string& appKey, Date start, Date end, std::int64_t limit, std::int64_t offset)
{
    return jm::processEvidence(database(), appKey, start, end, limit, offset);
}

ProcessEvidenceDetails TelemetryStore::processEvidencePage(
    const std::string& appKey, Date start, Date end, std::int64_t limit, std::int64_t offset)
{
    Database& connection = database();
    // The page reads and the activity read each ask for a transaction of their own. Opening one
    // around them makes them join it, so a write in between cannot make the parts disagree.
    return connection.readTransaction(
        [&] { return jm::processEvidencePage(connection, appKey, start, end, limit, offset); });
}

std::vector<AppActivityPoint> TelemetryStore::appActivityHistory(
    const std::string& appKey, Date start, Date end)
{
    return jm::appActivityHistory(database(), appKey, start, end);
}

} // namespace jm
