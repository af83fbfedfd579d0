/*
 * Turns saved battery readings into chart points, a forecast run and timeline columns, each by one
 * pass over a time-ordered query. The chart read walks forward and numbers segments as it goes,
 * comparing each reading with the last point kept. The forecast read walks back from the newest
 * reading and stops at the first thing that breaks the run. The timeline read first gathers one
 * level per calendar unit, then steps through the calendar and looks each column up. In all three,
 * an unusable level counts as absent, while the chart and forecast reads fail on an unusable
 * duration.
 */
#include "store/BatteryHistory.h"

#include "base/Cancellation.h"
#include "base/LocalCalendar.h"
#include "store/RangeSelection.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"

#include <cmath>
#include <map>
#include <string>

namespace jm {
namespace {

constexpr const char* invalidValuesAction = "validate private history values";
constexpr double forecastLookBack = 5400;
// The comparison is strict, so a newest reading exactly 600 s old still gives a forecast run.
constexpr double largestForecastAge = 600;

// LAG pairs each reading with the one before it inside the range, so the first reading has no
// predecessor and never reports a boundary. An event counts when it is later than the previous
// reading and no later than this one: between readings at 100 and 160, an event at 160 marks the
// second and an event at 100 does not. chartReading reads these columns by position, so the select
// list and its indexes must change together.
const std::string chartSql = std::string(R"sql(
WITH readings AS (
    SELECT id, timestamp, duration, battery_percent, power_source, is_charging, current_ma, voltage_mv,
        LAG(timestamp) OVER (ORDER BY timestamp, id) AS previous_timestamp
    FROM system_samples
    WHERE timestamp >= ?1 AND timestamp <= ?2
)
SELECT r.timestamp, r.duration, r.battery_percent, r.power_source, r.is_charging, r.current_ma, r.voltage_mv,
    r.previous_timestamp IS NOT NULL AND EXISTS (
        SELECT 1 FROM session_events e
        WHERE e.timestamp > r.previous_timestamp AND e.timestamp <= r.timestamp AND e.type IN ()sql")
    + std::string(sessionBoundaryTypesSql) + R"sql()
    ) AS has_boundary
FROM readings r
ORDER BY r.timestamp, r.id;
)sql";

// MAX over no matching rows still returns one row, holding NULL, so the result is read as an
// optional date.
const std::string forecastBoundarySql
    = "SELECT MAX(timestamp) FROM session_events WHERE timestamp >= ? AND timestamp <= ? AND type IN ("
    + std::string(sessionBoundaryTypesSql) + ");";

constexpr const char* forecastReadingsSql
    = "SELECT timestamp, duration, battery_percent, power_source, is_charging FROM system_samples "
      "WHERE timestamp >= ? AND timestamp <= ? ORDER BY timestamp DESC, id DESC;";

// Ascending order matters here: levelsByUnit lets a later reading overwrite an earlier one of the
// same unit.
constexpr const char* timelineSql
    = "SELECT timestamp, battery_percent FROM system_samples WHERE timestamp >= ? AND timestamp <= ? AND "
      "battery_percent IS NOT NULL ORDER BY timestamp, id;";

std::string powerSourceColumn(const Statement& statement, int column)
{
    return statement.isNull(column) ? std::string(unavailablePowerSource) : statement.text(column);
}

// A level is a fraction from 0 to 1, both ends included. NaN, infinite and out-of-range values
// become absent instead of failing the read.
std::optional<double> validLevel(std::optional<double> level)
{
    return level && std::isfinite(*level) && *level >= 0 && *level <= 1 ? level : std::nullopt;
}

double validDuration(const Statement& statement, int column)
{
    double duration = statement.real(column);
    // Zero is accepted because it has a meaning of its own: such a reading cannot continue the run
    // before it.
    if (!std::isfinite(duration) || duration < 0)
        throw TelemetryStoreError::operationFailed(invalidValuesAction);
    return duration;
}

// Whether a reading follows the earlier one without a missing interval between them: `duration`
// is the later reading's, and the gap may exceed it by 2 %, at least one second.
bool areContinuous(Date earlier, Date later, double duration)
{
    // For a duration of 60 s the allowance is 1.2 s, so gaps up to 61.2 s pass; for 30 s, 2 % is
    // only 0.6 s, so the one-second minimum applies and the limit is 31 s. Two readings with the
    // same timestamp have gap 0 and are not continuous.
    double gap = later - earlier;
    return std::isfinite(duration) && duration > 0 && gap > 0
        && gap <= duration + std::max(0.02 * duration, 1.0);
}

// True on battery, false on external power, none when the state is undetermined.
std::optional<bool> onBatteryPower(const std::string& powerSource, bool isCharging)
{
    if (powerSource == batteryPowerSource && !isCharging)
        return true;
    // A battery source that reports charging falls through to here and counts as external power.
    // Any other source that is not charging stays undetermined.
    if (powerSource == acPowerSource || isCharging)
        return false;
    return std::nullopt;
}

// Finer than onBatteryPower: external power with and without charging gives two different keys, so
// a change between them starts a new chart segment.
std::string powerStateKey(const std::string& powerSource, bool isCharging)
{
    return powerSource + ":" + (isCharging ? "true" : "false");
}

struct ChartReading {
    Date timestamp;
    double duration = 0;
    std::optional<double> level;
    BatterySnapshot battery;
    bool hasBoundary = false;
};

ChartReading chartReading(const Statement& row)
{
    ChartReading reading;
    reading.timestamp = row.column<Date>(0);
    reading.duration = validDuration(row, 1);
    // The level is kept as read. batteryChartHistory hands it to the drop summary unchecked and
    // applies validLevel only before making a point.
    reading.level = row.column<std::optional<double>>(2);
    reading.battery.powerSource = powerSourceColumn(row, 3);
    reading.battery.isCharging = row.integer(4) != 0;
    reading.battery.currentMilliamps = row.column<std::optional<std::int64_t>>(5);
    reading.battery.voltageMillivolts = row.column<std::optional<std::int64_t>>(6);
    reading.hasBoundary = row.integer(7) != 0;
    return reading;
}

// Numbers the chart's continuous runs: a point stays in the run of the point before it only when
// nothing interrupted the recording between the two.
class ChartSegments {
public:
    // Must be called before pointAdded for the same reading, since it compares the reading with
    // the last point kept.
    std::int64_t segmentFor(const ChartReading& reading, const std::string& key)
    {
        if (!last_)
            return 0;
        // The gap is measured from the last kept point, not from the last reading, so skipped_ is
        // needed to record that a reading without a usable level lay in between.
        bool continues = reading.duration != 0 && !reading.hasBoundary && !skipped_ && key == lastKey_
            && areContinuous(last_->timestamp, reading.timestamp, reading.duration);
        return continues ? last_->segment : last_->segment + 1;
    }
    void pointAdded(const BatteryPoint& point, std::string key)
    {
        last_ = point;
        lastKey_ = std::move(key);
        // The new point is now the neighbour of whatever follows, so an earlier skipped reading no
        // longer matters.
        skipped_ = false;
    }
    void readingSkipped() { skipped_ = true; }

private:
    std::optional<BatteryPoint> last_;
    std::string lastKey_;
    bool skipped_ = false;
};

// Evenly spaced points, the first and the last always among them.
std::vector<BatteryPoint> thinned(std::vector<BatteryPoint> points)
{
    if (points.size() <= largestBatteryChartPoints)
        return points;
    std::vector<BatteryPoint> kept;
    kept.reserve(largestBatteryChartPoints);
    // With 1440 points the step is 1439/719, about 2.0014: index 0 takes point 0, index 360 takes
    // point 721 and index 719 takes point 1439. The step is above 1 whenever thinning happens, so
    // no point is taken twice.
    double step = double(points.size() - 1) / double(largestBatteryChartPoints - 1);
    for (std::size_t index = 0; index < largestBatteryChartPoints; ++index) {
        auto source = std::size_t(std::llround(step * double(index)));
        // The cap keeps floating-point rounding from reaching past the last point.
        kept.push_back(points[std::min(source, points.size() - 1)]);
    }
    return kept;
}

// The newest session boundary in from...end, which the forecast run never reaches back over.
std::optional<Date> newestForecastBoundary(Database& database, Date from, Date end)
{
    auto query = database.query(forecastBoundarySql, "read forecast boundaries", from, end);
    return query.next() ? query.column<std::optional<Date>>(0) : std::nullopt;
}

CalendarUnit calendarUnit(CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return CalendarUnit::minute;
    case CustomTimelineScale::hour:
        return CalendarUnit::hour;
    case CustomTimelineScale::day:
        return CalendarUnit::day;
    }
    return CalendarUnit::day;
}

double lookBack(CustomTimelineScale scale)
{
    switch (scale) {
    case CustomTimelineScale::minute:
        return 10800;
    case CustomTimelineScale::hour:
        return 604800;
    case CustomTimelineScale::day:
        return 2592000;
    }
    return 2592000;
}

// The level read last in each calendar unit, by the unit's start in seconds since 1970.
std::map<double, double> levelsByUnit(
    Database& database, const LocalCalendar& calendar, CalendarUnit unit, Date first, Date anchor)
{
    // The keys are doubles and are looked up by exact value, which works because both the keys and
    // the column starts are boundaries given by the same calendar.
    std::map<double, double> levels;
    // Readings come in time order, so most fall in the unit of the one before.
    std::optional<CalendarInterval> current;
    auto query = database.query(timelineSql, "read battery history", first, anchor);
    while (query.next()) {
        Date timestamp = query.column<Date>(0);
        auto level = validLevel(query.column<std::optional<double>>(1));
        // An unusable reading is passed over, so the unit keeps the level of an earlier reading if
        // it has one.
        if (!timestamp.isFinite() || !level)
            continue;
        // Units are half-open: a reading at exactly 11:00 belongs to the hour that starts then,
        // not to the one that ends.
        if (!current || !(current->start <= timestamp && timestamp < current->end))
            current = calendar.interval(unit, timestamp);
        // Later readings replace earlier ones: 0.80 at 10:05 and 0.78 at 10:55 leave 0.78 for that
        // hour.
        if (current)
            levels[current->start.secondsSince1970()] = *level;
    }
    return levels;
}

} // namespace

BatteryChartHistory batteryChartHistory(Database& database, Date start, Date end)
{
    BatteryChartHistory history;
    std::vector<BatteryPoint> points;
    ChartSegments segments;
    auto query = database.query(chartSql, "read battery chart history", start, end);
    while (query.next()) {
        ChartReading reading = chartReading(query);
        const auto& battery = reading.battery;
        std::string key = powerStateKey(battery.powerSource, battery.isCharging);
        // The drop summary gets the reading before the level check below can skip it. A reading
        // after a session boundary is passed with duration 0.
        history.drop.add(reading.timestamp, reading.level,
            onBatteryPower(battery.powerSource, battery.isCharging),
            reading.hasBoundary ? 0 : reading.duration);
        auto level = validLevel(reading.level);
        if (!level) {
            segments.readingSkipped();
            continue;
        }
        // The segment is worked out while the previous point is still the last one; only then does
        // pointAdded replace it and take over the key.
        BatteryPoint point {reading.timestamp, *level, battery.watts(), segments.segmentFor(reading, key)};
        points.push_back(point);
        segments.pointAdded(point, std::move(key));
    }
    history.points = thinned(std::move(points));
    return history;
}

std::vector<BatteryPoint> forecastHistory(Database& database, Date end)
{
    Date from = end - forecastLookBack;
    // The queries include their lower limit, so a reading saved at the very moment of the boundary
    // still belongs to the run after it.
    if (auto boundary = newestForecastBoundary(database, from, end))
        from = *boundary;

    std::vector<BatteryPoint> newestFirst;
    std::optional<std::pair<Date, double>> newer; // the previous reading's time and duration
    auto query = database.query(forecastReadingsSql, "read forecast history", from, end);
    while (query.next()) {
        Date timestamp = query.column<Date>(0);
        // Checked before the tests that end the run, so a bad duration fails the read even on the
        // reading where the run would stop. Older readings are not examined.
        double duration = validDuration(query, 1);
        auto level = validLevel(query.column<std::optional<double>>(2));
        bool onBattery = !query.isNull(3) && query.text(3) == batteryPowerSource && query.integer(4) == 0;
        if (!onBattery || !level)
            break;
        // Going backwards, the duration that must span the gap is the newer reading's. If that one
        // is at 1000 with 60 s, a reading at 940 continues the run and one at 930 ends it.
        if (newer && !areContinuous(timestamp, newer->first, newer->second))
            break;
        newestFirst.push_back({timestamp, *level, std::nullopt, 0});
        // A reading that only seeded new baselines starts the run.
        if (duration == 0)
            break;
        newer = {timestamp, duration};
    }
    // The front is the newest reading. The list is empty when the newest row was already off
    // battery or had no usable level.
    if (newestFirst.empty() || end - newestFirst.front().timestamp > largestForecastAge)
        return {};
    return {newestFirst.rbegin(), newestFirst.rend()};
}

std::vector<BatteryTimelineColumn> batteryTimeline(Database& database, CustomTimelineScale scale, Date now)
{
    checkRange(now, now);
    return database.readTransaction([&] { return readBatteryTimeline(database, scale, now); });
}

std::vector<BatteryTimelineColumn> readBatteryTimeline(
    Database& database, CustomTimelineScale scale, Date now)
{
    // One calendar serves both the level lookup and the column steps, so their unit starts agree.
    auto calendar = LocalCalendar::current();
    CalendarUnit unit = calendarUnit(scale);
    // The current minute is unfinished, so it is never a column.
    auto currentMinute = calendar.interval(CalendarUnit::minute, now);
    Date anchor = currentMinute ? currentMinute->start : now;
    // The look-back is a fixed number of seconds, then moved to the start of its unit. On the hour
    // scale at 14:30, the first column starts at 14:00 seven days earlier, giving 168 full hours
    // and one partial column when no clock change falls between.
    auto first = calendar.interval(unit, anchor - lookBack(scale));
    if (!first)
        return {};

    auto levels = levelsByUnit(database, calendar, unit, first->start, anchor);
    std::vector<BatteryTimelineColumn> columns;
    for (Date columnStart = first->start; columnStart < anchor;) {
        CurrentTask::checkCancellation();
        // Where clocks change, a unit is not its nominal length: the next column starts where the
        // unit containing this one ends, so every column stays on the calendar's own boundaries.
        auto interval = calendar.interval(unit, columnStart);
        // Without an end later than the start the loop would never advance.
        if (!interval || !(interval->end > columnStart))
            break;
        Date next = interval->end;
        auto level = levels.find(columnStart.secondsSince1970());
        // The last column is cut off at the anchor, and a unit without readings still gets a
        // column, with no level, so the timeline has no holes.
        columns.push_back({columnStart, next < anchor ? next : anchor,
            level == levels.end() ? std::nullopt : std::optional(level->second)});
        columnStart = next;
    }
    return columns;
}

std::vector<BatteryTimelineColumn> TelemetryStore::batteryTimeline(CustomTimelineScale scale, Date now)
{
    // The qualifier is required: inside the class the plain name finds this member function
    // instead of the free one.
    return jm::batteryTimeline(database(), scale, now);
}

} // namespace jm
