/*
 * Holds the lookups and small calculations behind the dashboard's records. Windows, scales, states
 * and confidence levels are translated through constant tables, so each name is written in one
 * place for both directions of a lookup. The summary methods and the current-evidence methods
 * return none, zero or false when their coverage, version or age does not support a value.
 * snapTimelineSelection and sumOfValidValues reject a whole input when one part of it is invalid,
 * rather than working with the rest.
 */
#include "measurement/DashboardRecords.h"

#include "base/Text.h"
#include "measurement/NameTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace jm {
namespace {

// One row per window, holding everything the label, raw value and duration functions return.
struct WindowInfo {
    AnalysisWindow window;
    std::string_view raw;
    std::string_view shortLabel;
    std::string_view label;
    double seconds; // 0 for the windows without a fixed length
};

// The row order is the order of allAnalysisWindows and fixedAnalysisWindows, so moving a row
// reorders those lists. The raw column is matched exactly by analysisWindowFromRawValue, and
// changing one stops the old text from being recognised.
constexpr std::array<WindowInfo, 12> windowTable {{
    {AnalysisWindow::fiveMinutes, "fiveMinutes", "5m", "5 minutes", 300},
    {AnalysisWindow::fifteenMinutes, "fifteenMinutes", "15m", "15 minutes", 900},
    {AnalysisWindow::thirtyMinutes, "thirtyMinutes", "30m", "30 minutes", 1800},
    {AnalysisWindow::oneHour, "oneHour", "1h", "1 hour", 3600},
    {AnalysisWindow::threeHours, "threeHours", "3h", "3 hours", 10800},
    {AnalysisWindow::sixHours, "sixHours", "6h", "6 hours", 21600},
    {AnalysisWindow::twelveHours, "twelveHours", "12h", "12 hours", 43200},
    {AnalysisWindow::twentyFourHours, "twentyFourHours", "24h", "24 hours", 86400},
    {AnalysisWindow::lastWeek, "lastWeek", "Last week", "Last week", 604800},
    {AnalysisWindow::lastMonth, "lastMonth", "Last month", "Last month", 2592000},
    {AnalysisWindow::session, "session", "Session", "Battery session", 0},
    {AnalysisWindow::custom, "custom", "Custom", "Custom window", 0},
}};

const WindowInfo& infoOf(AnalysisWindow window)
{
    for (const auto& info : windowTable) {
        if (info.window == window)
            return info;
    }
    // Reached only by an enumerator without a row, so a new window needs its row in the table or
    // the first lookup ends the program.
    std::abort();
}

constexpr NameTable<CustomTimelineScale, 3> scaleNames {{{CustomTimelineScale::minute, "minute"},
    {CustomTimelineScale::hour, "hour"}, {CustomTimelineScale::day, "day"}}};

// These texts serve as raw values too: appLiveStateFromRawValue looks them up, so rewording one
// also changes what can be read back.
constexpr NameTable<AppLiveState, 5> liveStateNames {{{AppLiveState::foreground, "Open · foreground"},
    {AppLiveState::background, "Open · background"}, {AppLiveState::notOpen, "Not open now"},
    {AppLiveState::unknown, "Checking app state"}, {AppLiveState::open, "Open"}}};

constexpr NameTable<ConfidenceLevel, 3> confidenceNames {
    {{ConfidenceLevel::high, "High"}, {ConfidenceLevel::medium, "Medium"}, {ConfidenceLevel::low, "Low"}}};

// Fresh when the reading's uptime lies in [uptime - 300, uptime] and both are usable.
bool isFresh(double queryUptime, std::optional<double> readingUptime)
{
    if (!std::isfinite(queryUptime) || queryUptime < 0 || !readingUptime)
        return false;
    double reading = *readingUptime;
    // With a query at 1000, readings from 700 to 1000 are fresh, 699 is too old and 1001 lies in
    // the future. A future reading is refused because uptime restarts at boot, so it may stem from
    // an earlier one.
    return std::isfinite(reading) && reading >= 0 && reading <= queryUptime
        && queryUptime - reading <= AppCurrentEvidence::freshnessSeconds;
}

} // namespace

std::string_view rawValue(AnalysisWindow window)
{
    return infoOf(window).raw;
}
std::string_view shortLabel(AnalysisWindow window)
{
    return infoOf(window).shortLabel;
}
std::string_view label(AnalysisWindow window)
{
    return infoOf(window).label;
}

std::optional<double> duration(AnalysisWindow window)
{
    double seconds = infoOf(window).seconds;
    return seconds > 0 ? std::optional(seconds) : std::nullopt;
}

std::optional<AnalysisWindow> analysisWindowFromRawValue(std::string_view text)
{
    for (const auto& info : windowTable) {
        if (info.raw == text)
            return info.window;
    }
    return std::nullopt;
}

const std::vector<AnalysisWindow>& allAnalysisWindows()
{
    // Built from the table on the first call and kept for the life of the program, so the returned
    // reference stays valid.
    static const std::vector<AnalysisWindow> windows = [] {
        std::vector<AnalysisWindow> result;
        for (const auto& info : windowTable)
            result.push_back(info.window);
        return result;
    }();
    return windows;
}

const std::vector<AnalysisWindow>& fixedAnalysisWindows()
{
    static const std::vector<AnalysisWindow> windows = [] {
        std::vector<AnalysisWindow> result;
        for (const auto& info : windowTable) {
            // The zero length filters out the session and custom windows, the same test by which
            // duration returns none.
            if (info.seconds > 0)
                result.push_back(info.window);
        }
        return result;
    }();
    return windows;
}

std::string_view rawValue(CustomTimelineScale scale)
{
    return nameOf(scaleNames, scale);
}
std::optional<CustomTimelineScale> customTimelineScaleFromRawValue(std::string_view text)
{
    return valueOf(scaleNames, text);
}

const std::vector<CustomTimelineScale>& allCustomTimelineScales()
{
    static const std::vector<CustomTimelineScale> scales {
        CustomTimelineScale::minute, CustomTimelineScale::hour, CustomTimelineScale::day};
    return scales;
}

std::string_view rawValue(AppLiveState state)
{
    return nameOf(liveStateNames, state);
}
std::optional<AppLiveState> appLiveStateFromRawValue(std::string_view text)
{
    return valueOf(liveStateNames, text);
}

std::string_view displayName(ConfidenceLevel level)
{
    return nameOf(confidenceNames, level);
}

ConfidenceLevel confidenceLevel(double score)
{
    if (!std::isfinite(score) || score < 0 || score > 1)
        return ConfidenceLevel::low;
    // The bounds are inclusive and tested from the top down: 0.78 is high, 0.77 and 0.48 are
    // medium, 0.47 is low.
    if (score >= 0.78)
        return ConfidenceLevel::high;
    if (score >= 0.48)
        return ConfidenceLevel::medium;
    return ConfidenceLevel::low;
}

std::optional<double> AppSummary::observedForegroundSeconds() const
{
    if (!std::isfinite(foregroundCoverageSeconds) || !(foregroundCoverageSeconds > 0))
        return std::nullopt;
    return foregroundSeconds;
}

double AppSummary::foregroundObservationSeconds() const
{
    if (!std::isfinite(foregroundCoverageSeconds) || !(foregroundCoverageSeconds > 0))
        return 0;
    if (!std::isfinite(presenceCoverageSeconds) || !(presenceCoverageSeconds > 0))
        return 0;
    // The focus cannot count as observed for longer than presence was: 500 s of focus coverage
    // over 400 s of presence gives 400.
    return std::min(foregroundCoverageSeconds, presenceCoverageSeconds);
}

bool AppSummary::hasVerifiedCPUTime() const
{
    // Without a version list the single modelVersion decides, and 6 is the first that qualifies.
    // With a list, one old version is enough to fail the row: 6 and 7 pass, 5 and 7 do not.
    if (attributionModelVersions.empty())
        return modelVersion > 5;
    for (int version : attributionModelVersions) {
        if (version <= 5)
            return false;
    }
    return true;
}

std::string ProcessSummary::id() const
{
    return formatInteger(pid) + ":" + formatUnsigned(startAbsoluteTime);
}

// Widens the two dates, given in either order, to whole columns. With columns 0-10, 10-20 and
// 20-30, dates 25 and 12 select 10 to 30.
std::optional<std::pair<Date, Date>> snapTimelineSelection(
    Date first, Date second, const std::vector<BatteryTimelineColumn>& columns)
{
    if (!first.isFinite() || !second.isFinite() || columns.empty())
        return std::nullopt;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const auto& column = columns[index];
        if (!column.start.isFinite() || !column.end.isFinite() || !(column.start < column.end))
            return std::nullopt;
        // Both searches below rely on the columns being sorted by start; equal starts are allowed.
        if (index > 0 && column.start < columns[index - 1].start)
            return std::nullopt;
    }
    Date lower = first < second ? first : second;
    Date upper = first < second ? second : first;

    // The last column stands in when the selection begins at or after every column's end, so a
    // drag beyond the right edge still selects something.
    const BatteryTimelineColumn* startColumn = &columns.back();
    for (const auto& column : columns) {
        if (column.end > lower) {
            startColumn = &column;
            break;
        }
    }
    // Likewise the first column stands in when the selection ends at or before the first start.
    const BatteryTimelineColumn* endColumn = &columns.front();
    for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
        if (column->start < upper) {
            endColumn = &*column;
            break;
        }
    }
    // A click exactly on a border needs the later end. At 10 the start search finds 10-20 but the
    // end search finds 0-10; taking the end column alone would give an empty range from 10 to 10,
    // while this gives 10 to 20.
    Date end = startColumn->end > endColumn->end ? startColumn->end : endColumn->end;
    return std::pair {startColumn->start, end};
}

std::optional<double> sumOfValidValues(const std::vector<std::optional<double>>& values)
{
    bool anyPresent = false;
    double sum = 0;
    for (const auto& value : values) {
        if (!value)
            continue;
        if (!std::isfinite(*value) || *value < 0)
            return std::nullopt;
        anyPresent = true;
        sum += *value;
    }
    // The sum is checked again because finite values can add up to infinity. Values 2, none and 3
    // give 5; 2 and -1 give none.
    if (!anyPresent || !std::isfinite(sum))
        return std::nullopt;
    return sum;
}

std::optional<double> AppCurrentEvidence::energyImpactAt(double uptime) const
{
    // Energy and sleep state each carry their own uptime, so one can expire while the other is
    // still valid.
    if (!isFresh(uptime, energyUptime) || !energyImpact || !std::isfinite(*energyImpact) || *energyImpact < 0)
        return std::nullopt;
    return energyImpact;
}

std::optional<bool> AppCurrentEvidence::preventsSleepAt(double uptime) const
{
    if (!isFresh(uptime, stateUptime))
        return std::nullopt;
    return preventsSleep;
}

} // namespace jm
