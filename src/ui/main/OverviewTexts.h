#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"

#include <optional>
#include <string>
#include <vector>

namespace jm {

// The texts of the whole-machine overview, as plain functions of what the model published, so that
// they are tested without a window. Freshness is judged against the snapshot's own range end; only
// the header and the capture time ask what day it is now, to leave out today's date.

// What the overview reads of the model.
struct OverviewInput {
    DashboardSnapshot dashboard = DashboardSnapshot::empty();
    bool dashboardLoading = false;
    CollectionState collectionState;
    AnalysisWindow window = AnalysisWindow::fifteenMinutes;
    bool operator==(const OverviewInput&) const = default;
};

// Power-source conditions of the cards.
bool hasKnownPowerSource(const DashboardSnapshot& snapshot); // "AC Power" or "Battery Power"
bool isOnBattery(const DashboardSnapshot& snapshot); // "Battery Power" and not charging
// A recent reading on battery with a remaining-time forecast: the forecast card shows.
bool showsForecast(const DashboardSnapshot& snapshot);

// "High", "Medium" or "Low" for a forecast's confidence score; a score that is not finite or
// outside 0...1 is "Low".
std::string confidenceWord(double score);

// The header's reading time: "No reading in this range", or "Read at " and the time (with an
// abbreviated date unless the reading is from the same local day as `now`). Spoken: "Latest
// reading " and the date and time with seconds; none without a reading.
std::string readingTimeText(const DashboardSnapshot& snapshot, Date now);
std::optional<std::string> readingTimeSpokenText(const DashboardSnapshot& snapshot);

// The six sections show when the window has readings or a dashboard is loading; otherwise the
// placeholder, whose texts depend on whether collection is only starting.
bool showsSections(const OverviewInput& input);
struct PlaceholderText {
    std::string title;
    std::string description;
};
PlaceholderText placeholderText(const CollectionState& state);

// One metric card: the value is already "—" where the figure is unavailable.
struct MetricCardText {
    std::string title;
    std::string value;
    std::string detail;
    std::string symbol;
    std::optional<std::string> status;
    std::optional<std::string> spokenValue;
    bool operator==(const MetricCardText&) const = default;
};
MetricCardText batteryCard(const OverviewInput& input);
MetricCardText timeRemainingCard(const OverviewInput& input);
MetricCardText powerCard(const OverviewInput& input);

// The battery history's headline figure: "No drop recorded", "Drop: 12.3 percentage points",
// "On external power" or "More on-battery readings needed".
std::string batteryDropText(const BatteryDropSummary& drop);

// The process evidence row: "Process evidence: 87% readable" or "No process observations", and the
// row's help message (readable share, enhanced readings, recording gaps).
std::string processEvidenceText(const DashboardSnapshot& snapshot);
std::string processEvidenceExplanation(const DashboardSnapshot& snapshot);

// The forecast card.
struct ForecastTrend {
    std::string title;
    std::string symbol;
    bool operator==(const ForecastTrend&) const = default;
};
// By the recent drain's relative change: faster above 0.1, slower below -0.1, steady between
// (both ends included, and for NaN); "Battery forecast" without a trend.
ForecastTrend forecastTrend(std::optional<double> rateTrend);
std::string forecastObservedText(const BatteryForecast& forecast); // "From 45m observed"
std::string forecastObservedSpokenText(const BatteryForecast& forecast);
std::string forecastRangeText(const BatteryForecast& forecast);
std::string forecastRangeSpokenText(const BatteryForecast& forecast);
// What a screen reader reads for the whole card.
std::string forecastCardSpokenText(const BatteryForecast& forecast);

// The allocation summary.
// The first application with both an impact and a share above zero; none when none qualifies.
const AppSummary* topApplication(const DashboardSnapshot& snapshot);
// Whether an application's readings include estimates whose CPU timings cannot be verified.
bool mixesEarlierEstimates(const DashboardSnapshot& snapshot);
// The attributed share as the bar's fill, 0...1: 0 for NaN or a negative share.
double allocationBarFraction(double attributedShare);
std::string allocationExplanation(const DashboardSnapshot& snapshot);
std::string allocationCaption(const DashboardSnapshot& snapshot);
std::string allocationCaptionHelp(const DashboardSnapshot& snapshot);
std::string wholePercentText(double fraction); // the locale's percent, no fraction digits
struct InspectButtonText {
    std::string label; // "Inspect Safari"
    std::string help;
    std::string spokenLabel;
    std::string spokenValue;
};
InspectButtonText inspectButtonText(const AppSummary& app);

// The component power panel: "Captured " and the capture time (with an abbreviated date unless it
// is from the same local day as `now`), and a row's "1,235 mW".
std::optional<std::string> capturedText(std::optional<Date> timestamp, Date now);
std::string milliwattsText(double milliwatts);

// The battery chart's inspection texts.
// "Whole Mac · select the chart to inspect a reading" without an inspected date, "No recorded
// reading at this time" when the date finds none.
std::string inspectionHint(bool hasInspectedDate);
// "recorded at " and the time with seconds, with the abbreviated date too unless the reading is on
// the range end's local day.
std::string recordedAtText(Date timestamp, Date rangeUpper);
// What a screen reader hears of one reading: "Recorded <date and time>" and "Whole-Mac battery 87%".
std::string readingSpokenLabel(const BatteryPoint& point);
std::string readingSpokenValue(const BatteryPoint& point);

} // namespace jm
