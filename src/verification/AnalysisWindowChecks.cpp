/*
 * Compares the program's fixed analysis windows with a table written out by hand, then snaps drags
 * over an artificial timeline. Order is compared before labels and lengths, so a moved window and
 * a renamed one fail with different messages. The drag checks use their own columns and nothing
 * from the table.
 */
#include "measurement/DashboardRecords.h"
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

#include <string_view>
#include <vector>

// The fixed windows as the picker shows them, and whole-minute selection on the custom timeline.
namespace jm::CoreVerifier {
namespace {

struct FixedWindow {
    AnalysisWindow window;
    std::string_view label;
    double seconds;
};

const std::vector<FixedWindow>& expectedFixedWindows()
{
    // The order of the rows is itself compared, so it matters here. The last month is a fixed 30 ×
    // 86400 = 2592000 s, not a calendar month.
    static const std::vector<FixedWindow> windows {
        {AnalysisWindow::fiveMinutes, "5m", 300},
        {AnalysisWindow::fifteenMinutes, "15m", 900},
        {AnalysisWindow::thirtyMinutes, "30m", 1800},
        {AnalysisWindow::oneHour, "1h", 3600},
        {AnalysisWindow::threeHours, "3h", 10800},
        {AnalysisWindow::sixHours, "6h", 21600},
        {AnalysisWindow::twelveHours, "12h", 43200},
        {AnalysisWindow::twentyFourHours, "24h", 86400},
        {AnalysisWindow::lastWeek, "Last week", 604800},
        {AnalysisWindow::lastMonth, "Last month", 2592000},
    };
    return windows;
}

// Thirty one-minute columns without a battery level, from 2027-01-15 08:00:00 UTC.
const Date timelineStart = Date::fromUnixSeconds(1'800'000'000);

std::vector<BatteryTimelineColumn> minuteColumns()
{
    std::vector<BatteryTimelineColumn> columns;
    // Each column ends where the next one starts, so a drag never meets a gap.
    for (int i = 0; i < 30; ++i)
        columns.push_back({timelineStart + 60.0 * i, timelineStart + 60.0 * (i + 1), std::nullopt});
    return columns;
}

} // namespace

void verifyAnalysisWindows()
{
    const auto& expected = expectedFixedWindows();
    const auto& fixed = fixedAnalysisWindows();
    // A difference in size keeps the loop from running, so expected[i] stays within the table.
    bool sameOrder = fixed.size() == expected.size();
    for (std::size_t i = 0; sameOrder && i < fixed.size(); ++i)
        sameOrder = fixed[i] == expected[i].window;
    require(sameOrder, "The visible fixed-range order changed.");

    for (const FixedWindow& row : expected) {
        const auto length = duration(row.window);
        // The length is optional, so its presence is tested before it is read.
        require(shortLabel(row.window) == row.label && length && *length == row.seconds,
            "A fixed-range label or duration changed.");
    }

    // Dragged from 15 s into the first column to 15 s before the end of the n-th, either way.
    const auto columns = minuteColumns();
    for (int minutes : {10, 20}) {
        // For 10 minutes the drag runs from +15 s to +585 s and must widen to exactly 0 to 600 s.
        // Swapping the two ends must give the same ordered pair.
        const Date start = timelineStart + 15.0;
        const Date end = timelineStart + 60.0 * minutes - 15;
        const std::pair exact {timelineStart, timelineStart + 60.0 * minutes};
        const auto forward = snapTimelineSelection(start, end, columns);
        const auto backward = snapTimelineSelection(end, start, columns);
        require(forward && *forward == exact && backward && *backward == exact,
            "Dragging across calendar columns did not select exact whole minutes in both directions.");
    }
}

} // namespace jm::CoreVerifier
