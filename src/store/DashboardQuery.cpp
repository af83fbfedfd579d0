/*
 * Turns an analysis window and a moment into a concrete date range, then gathers the figures the
 * dashboard shows for that range into one snapshot. TelemetryStore::dashboardSnapshot checks the
 * dates and opens the read transaction. Inside it, buildDashboardSnapshot resolves the range
 * first, because the reads that follow take their bounds from it. The SQL constants near the top
 * carry much of the logic, while the functions below bind the range, replace null or out-of-range
 * values and fill the records. A read that raises ends the whole snapshot, so a partly filled one
 * is not returned.
 */
#include "store/DashboardQuery.h"

#include "store/Retention.h"

#include "base/Text.h"
#include "platform/power/PowerState.h"
#include "store/ApplicationHistory.h"
#include "store/BatteryHistory.h"
#include "store/EnhancedPayload.h"
#include "store/ForecastEngine.h"
#include "store/RangeSelection.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"
#include "store/Validation.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace jm {
namespace {

// 30 days of 86400 seconds.
constexpr double retainedSeconds = 2592000;
constexpr double shortestCustomRange = 60;
constexpr double unselectedCustomLength = 1800;

// Ordering by id picks the event recorded last, not the one with the latest time. If the clock was
// set back, an event with id 9 at time 100 wins over id 8 at time 200.
std::string sessionStartSql()
{
    return "SELECT timestamp FROM session_events WHERE timestamp <= ? AND type IN ("
        + std::string(sessionBoundaryTypesSql) + ") ORDER BY id DESC LIMIT 1;";
}

// A sample's timestamp is the end of its interval, so subtracting the duration gives its start; a
// negative duration counts as 0. With no matching sample the aggregate still returns one row,
// holding NULL, so callers must look at the column and not only at whether a row came.
constexpr std::string_view earliestRetainedSql
    = "SELECT MIN(timestamp - MAX(duration, 0)) FROM system_samples WHERE timestamp <= ?;";

// Weighted means and the observed seconds of the range; the fourth parameter bounds the newest
// sample time.
constexpr std::string_view systemSummarySelect = R"sql(
SELECT COUNT(*),
    CASE WHEN TOTAL(w.overlap_seconds) = 0 THEN 0
        ELSE TOTAL(s.attributed_share * w.overlap_seconds) / TOTAL(w.overlap_seconds) END,
    CASE WHEN TOTAL(w.overlap_seconds) = 0 THEN 0
        ELSE TOTAL(CASE WHEN s.total_processes > 0 THEN CAST(s.readable_processes AS REAL) / s.total_processes
            ELSE 0 END * w.overlap_seconds) / TOTAL(w.overlap_seconds) END,
    MAX(CASE WHEN s.timestamp <= ?4 THEN s.timestamp END),
    MIN(TOTAL(w.overlap_seconds), (SELECT range_end - range_start FROM params))
FROM selected_samples w JOIN system_samples s ON s.id = w.id
WHERE w.fraction > 0;
)sql";

// Samples with equal timestamps are ordered by id, so the row inserted later wins.
constexpr std::string_view latestBatterySql
    = "SELECT battery_percent, power_source, is_charging, current_ma, voltage_mv, system_minutes_remaining, "
      "low_power_mode FROM system_samples WHERE timestamp >= ? AND timestamp <= ? ORDER BY timestamp DESC, "
      "id DESC "
      "LIMIT 1;";

// The inner query maps each gap event to the first sample at or after it, and DISTINCT merges
// events that share one. With samples at 100 and 200 and events at 110, 150 and 205, the first two
// both map to the sample at 200 and the third maps to NULL, which COUNT skips: one gap. Only the
// events are bound to the range; the sample that follows may lie beyond its end.
std::string historyGapsSql()
{
    return "SELECT COUNT(DISTINCT (SELECT s.id FROM system_samples s WHERE s.timestamp >= e.timestamp ORDER "
           "BY "
           "s.timestamp, s.id LIMIT 1)) FROM session_events e WHERE e.timestamp >= ? AND e.timestamp <= ? "
           "AND "
           "e.type IN ("
        + std::string(gapEventTypesSql) + ");";
}

constexpr std::string_view enhancedCountSql = "SELECT COUNT(*) FROM system_samples WHERE timestamp >= ? AND "
                                              "timestamp <= ? AND enhanced_payload IS NOT NULL;";
// Filters exactly as enhancedCountSql does, so within one transaction a payload is found whenever
// the count is above zero.
constexpr std::string_view latestEnhancedSql = "SELECT enhanced_payload FROM system_samples WHERE timestamp "
                                               ">= ? AND timestamp <= ? AND enhanced_payload IS "
                                               "NOT NULL ORDER BY timestamp DESC, id DESC LIMIT 1;";

// The clock condition stands outside the subquery on purpose: when the last inserted row lacks the
// monotonic clock the result is empty, and no older row takes its place.
constexpr std::string_view latestSavedReadingSql
    = "SELECT timestamp, uptime, power_source, is_charging, battery_percent, boot_fingerprint FROM "
      "system_samples WHERE id = (SELECT MAX(id) FROM system_samples) AND monotonic_clock = 1;";

BatterySnapshot unavailableBattery(bool lowPowerMode)
{
    BatterySnapshot battery;
    battery.powerSource = std::string(unavailablePowerSource);
    battery.lowPowerMode = lowPowerMode;
    return battery;
}

// A null source becomes the same marker that unavailableBattery uses, and stored text is repaired
// so that later users get valid UTF-8.
std::string powerSourceColumn(const Statement& query, int column)
{
    return query.isNull(column) ? std::string(unavailablePowerSource) : repairUtf8(query.text(column));
}

// A weighted mean as stored: non-finite means nothing, and it stays within 0...1.
double boundedFraction(double value)
{
    // The finite test has to come first, because std::clamp hands NaN back unchanged. 1.2 becomes
    // 1, while infinity becomes 0.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

// The end is settled first because the start is measured back from it. With now at 10000000, a
// request for 9999990 to 10000500 ends at 10000000 and starts at 9999940, 60 seconds earlier.
DateRange customAnalysisRange(const DateRange& custom, Date now)
{
    Date earliest = now - retainedSeconds;
    // Keeping the end at least 60 seconds after the earliest moment leaves room for the shortest
    // range. A request that lies wholly before the retained period becomes the first 60 seconds of
    // that period.
    Date end = std::max(std::min(custom.upperBound, now), earliest + shortestCustomRange);
    Date start = std::max(std::min(custom.lowerBound, end - shortestCustomRange), earliest);
    return {start, end};
}

// A launch never ends a battery session, so it is not a boundary here.
std::optional<Date> latestSessionBoundary(Database& database, Date now)
{
    auto query = database.query(sessionStartSql(), "read the current battery session", now);
    return query.next() ? query.column<std::optional<Date>>(0) : std::nullopt;
}

std::optional<Date> earliestRetainedStart(Database& database, Date now)
{
    auto query = database.query(earliestRetainedSql, "read the earliest retained sample", now);
    return query.next() ? query.column<std::optional<Date>>(0) : std::nullopt;
}

// Without any boundary or sample the range has zero length, so code that divides by its length
// must allow for that.
DateRange sessionRange(Database& database, Date now)
{
    if (auto boundary = latestSessionBoundary(database, now))
        return {*boundary, now};
    if (auto earliest = earliestRetainedStart(database, now))
        return {*earliest, now};
    return {now, now};
}

} // namespace

const SystemSummary& SystemSummary::empty()
{
    // The initializer runs on the first call only, and C++ makes concurrent first callers wait for
    // it. Later changes of the power setting do not reach this object.
    static const SystemSummary summary = [] {
        SystemSummary built;
        built.battery = unavailableBattery(platform::lowPowerModeEnabled());
        return built;
    }();
    return summary;
}

DateRange analysisRange(
    Database& database, AnalysisWindow window, const std::optional<DateRange>& customRange, Date now)
{
    // A custom window without a range falls through to the fixed-length case below, where the
    // fallback length applies.
    if (window == AnalysisWindow::custom && customRange)
        return customAnalysisRange(*customRange, now);
    if (window == AnalysisWindow::session)
        return sessionRange(database, now);
    double length = duration(window).value_or(unselectedCustomLength);
    return {now - length, now};
}

SystemSummary systemSummary(Database& database, Date start, Date end)
{
    auto query = database.prepare(
        std::string(selectedSamplesWindow) + std::string(systemSummarySelect), "read system history");
    // The shared sample selection comes first in the SQL text and takes its range here; the fourth
    // parameter belongs to the summary part and needs its own binding.
    bindRange(query, start, end);
    query.bind(4, end);
    if (!query.next())
        return SystemSummary::empty();
    SystemSummary summary;
    summary.sampleCount = static_cast<std::int32_t>(query.integer(0));
    // An empty range still yields an aggregate row, with a count of 0. Both shares then keep their
    // default of 0, and the unallocated share becomes 1.
    if (summary.sampleCount >= 1) {
        // Each sample weighs as much as its overlap with the range. A share of 0.5 over 60 seconds
        // and one of 0.2 over 30 seconds give (30 + 6) / 90 = 0.4.
        summary.attributedShare = boundedFraction(query.real(1));
        summary.completeness = boundedFraction(query.real(2));
    }
    summary.unallocatedShare = 1 - summary.attributedShare;
    // A sample that ends after the range still counts in the means above but not here, so this can
    // be absent although the sample count is positive.
    summary.latestSampleAt = query.column<std::optional<Date>>(3);
    double observed = query.real(4);
    // The comparison is false for NaN as well, so that also becomes 0. The SQL has already capped
    // the value at the length of the range.
    summary.observedSeconds = observed >= 0 ? observed : 0;
    summary.battery = latestBatteryState(database, start, end);
    summary.gaps = countHistoryGaps(database, start, end);
    return summary;
}

BatterySnapshot latestBatteryState(Database& database, Date start, Date end)
{
    auto query = database.query(latestBatterySql, "read the latest battery state", start, end);
    if (!query.next())
        return unavailableBattery(platform::lowPowerModeEnabled());
    BatterySnapshot battery;
    // A percentage outside 0...1 is dropped, not clamped: 0.85 is kept, while 85 leaves the charge
    // unknown.
    if (auto percent = query.column<std::optional<double>>(0);
        percent && std::isfinite(*percent) && *percent >= 0 && *percent <= 1)
        battery.percent = percent;
    battery.powerSource = powerSourceColumn(query, 1);
    battery.isCharging = query.integer(2) != 0;
    // These three stay optional so that a missing reading remains distinct from a measured 0.
    battery.currentMilliamps = query.column<std::optional<std::int64_t>>(3);
    battery.voltageMillivolts = query.column<std::optional<std::int64_t>>(4);
    battery.systemMinutesRemaining = query.column<std::optional<std::int64_t>>(5);
    battery.lowPowerMode = query.integer(6) != 0;
    return battery;
}

std::int64_t countHistoryGaps(Database& database, Date start, Date end)
{
    auto query = database.query(historyGapsSql(), "count history gaps", start, end);
    return query.next() ? query.integer(0) : 0;
}

EnhancedHistory enhancedHistory(Database& database, Date start, Date end)
{
    EnhancedHistory history;
    {
        // The inner block ends the count statement's life before the payload statement is
        // prepared.
        auto count = database.query(enhancedCountSql, "count enhanced history", start, end);
        // COUNT returns a row even for an empty range, so the absence of one is treated as a
        // failed read and not as zero.
        if (!count.next())
            throw TelemetryStoreError::operationFailed("count enhanced history");
        history.count = count.integer(0);
    }
    auto latest = database.query(latestEnhancedSql, "read enhanced history", start, end);
    if (latest.next()) {
        auto stored = latest.blob(0);
        // Size is checked before any decoding work. A payload that is rejected here or by the
        // decoder raises, and that fails the whole snapshot instead of leaving the capture out.
        if (stored.empty() || stored.size() > largestEnhancedPayload)
            throw TelemetryStoreError::operationFailed("validate enhanced history");
        history.latest = decodeEnhancedPayload(stored);
    }
    return history;
}

std::optional<RecordedState> latestSavedReading(Database& database)
{
    auto query = database.query(latestSavedReadingSql, "read the latest saved reading");
    if (!query.next())
        return std::nullopt;
    RecordedState state;
    state.timestamp = query.column<Date>(0);
    state.uptime = query.real(1);
    // A reading with an unusable time or uptime counts as no reading at all, so the caller gets
    // either both values in usable form or nothing.
    if (!isStorableDate(state.timestamp) || !std::isfinite(state.uptime) || state.uptime < 0)
        return std::nullopt;
    state.battery.powerSource = powerSourceColumn(query, 2);
    state.battery.isCharging = query.integer(3) != 0;
    state.battery.percent = query.column<std::optional<double>>(4);
    // The query does not select the low power column, so this fixed value says nothing about the
    // setting when the sample was saved.
    state.battery.lowPowerMode = false;
    // A null fingerprint leaves the field unset; otherwise the low 32 bits of the stored integer
    // are kept.
    if (!query.isNull(5))
        state.bootFingerprint = std::uint32_t(query.integer(5));
    return state;
}

DashboardSnapshot buildDashboardSnapshot(
    Database& database, AnalysisWindow window, const std::optional<DateRange>& customRange, Date now)
{
    DateRange range = analysisRange(database, window, customRange, now);
    Date start = range.lowerBound;
    Date end = range.upperBound;
    SystemSummary summary = systemSummary(database, start, end);
    std::vector<AppSummary> apps = applicationHistory(database, start, end);
    BatteryChartHistory chart = batteryChartHistory(database, start, end);
    // Only the range end is passed, so the forecast's points do not depend on where the chosen
    // window starts.
    std::vector<BatteryPoint> forecastPoints = forecastHistory(database, end);
    EnhancedHistory enhanced = enhancedHistory(database, start, end);

    DashboardSnapshot snapshot;
    // This must run before summary.battery is moved into the snapshot below.
    snapshot.forecast = ForecastEngine::forecast(forecastPoints, summary.battery, end);
    // The snapshot's share is the sum over the listed applications, not the summary's own weighted
    // mean. The cap keeps the remainder from going negative: 0.7 and 0.35 add up to 1.05, which
    // becomes 1 and leaves 0 unallocated.
    double attributed = 0;
    for (const auto& app : apps)
        attributed += app.attributedShare;
    attributed = std::min(attributed, 1.0);
    snapshot.generatedAt = now;
    snapshot.latestSampleAt = summary.latestSampleAt;
    snapshot.rangeStart = start;
    snapshot.rangeEnd = end;
    snapshot.battery = std::move(summary.battery);
    snapshot.attributedShare = attributed;
    snapshot.unallocatedShare = 1 - attributed;
    snapshot.completeness = summary.completeness;
    snapshot.apps = std::move(apps);
    snapshot.batteryHistory = std::move(chart.points);
    snapshot.gaps = summary.gaps;
    snapshot.sampleCount = summary.sampleCount;
    snapshot.enhancedSampleCount = enhanced.count;
    // Without a capture in the range, the three fields set here keep their defaults.
    if (enhanced.latest) {
        snapshot.latestEnhancedAt = enhanced.latest->timestamp;
        snapshot.rawPower = std::move(enhanced.latest->power);
        snapshot.thermalPressure = std::move(enhanced.latest->thermalPressure);
    }
    snapshot.observedSeconds = summary.observedSeconds;
    snapshot.batteryDrop = chart.drop;
    return snapshot;
}

DashboardSnapshot TelemetryStore::dashboardSnapshot(
    AnalysisWindow window, const std::optional<DateRange>& customRange, Date now)
{
    // The moment is checked as a range of zero length. Both checks run before the transaction
    // opens, so bad dates cost no database work.
    checkRange(now, now);
    if (customRange)
        checkRange(customRange->lowerBound, customRange->upperBound);
    auto& connection = database();
    // Capturing by reference works because the body has finished by the time readTransaction
    // returns.
    return connection.readTransaction(
        [&] { return buildDashboardSnapshot(connection, window, customRange, now); });
}

std::optional<RecordedState> TelemetryStore::latestSavedReading()
{
    // The qualifier is required: inside this member the plain name finds the member itself, which
    // hides the free function.
    return jm::latestSavedReading(database());
}

} // namespace jm
