#pragma once

#include "base/Date.h"
#include "measurement/BatteryDropSummary.h"
#include "measurement/Records.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jm {

enum class AnalysisWindow {
    fiveMinutes,
    fifteenMinutes,
    thirtyMinutes,
    oneHour,
    threeHours,
    sixHours,
    twelveHours,
    twentyFourHours,
    lastWeek,
    lastMonth,
    session,
    custom
};

// The raw value is the case name and also the identifier.
std::string_view rawValue(AnalysisWindow window);
std::optional<AnalysisWindow> analysisWindowFromRawValue(std::string_view text);
std::string_view shortLabel(AnalysisWindow window);
std::string_view label(AnalysisWindow window);
// Fixed length in seconds; none for the battery session and the custom window.
std::optional<double> duration(AnalysisWindow window);
const std::vector<AnalysisWindow>& allAnalysisWindows();
// The ten fixed windows in picker order.
const std::vector<AnalysisWindow>& fixedAnalysisWindows();

enum class CustomTimelineScale { minute, hour, day };
std::string_view rawValue(CustomTimelineScale scale);
std::optional<CustomTimelineScale> customTimelineScaleFromRawValue(std::string_view text);
const std::vector<CustomTimelineScale>& allCustomTimelineScales();

// open: running, where the desktop does not say whether it has the focus; neither foreground nor
// background is claimed on a guess.
enum class AppLiveState { foreground, background, notOpen, unknown, open };
std::string_view rawValue(AppLiveState state);
std::optional<AppLiveState> appLiveStateFromRawValue(std::string_view text);

enum class ConfidenceLevel { high, medium, low };
std::string_view displayName(ConfidenceLevel level);
// The band of a confidence score: not finite or outside 0...1 is low; 0.78 high; 0.48 medium.
ConfidenceLevel confidenceLevel(double score);

struct BatteryForecast {
    std::optional<double> minutesRemaining;
    std::optional<double> lowMinutes;
    std::optional<double> highMinutes;
    std::optional<double> percentPerHour;
    std::optional<double> rateTrend;
    double observationMinutes = 0;
    double confidenceScore = 0;
    std::int64_t sampleCount = 0;
    std::string explanation;

    ConfidenceLevel confidenceLevel() const { return jm::confidenceLevel(confidenceScore); }
    bool operator==(const BatteryForecast&) const = default;
};

struct AppSummary {
    std::string key;
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundlePath;
    int modelVersion = 0;
    double attributedShare = 0;
    double impactScore = 0;
    double confidenceScore = 0;
    std::optional<double> trend;
    ImpactDriver dominantDriver = ImpactDriver::unavailable;
    std::uint64_t energyNanojoules = 0;
    double cpuSeconds = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    double activeSeconds = 0;
    double runningSeconds = 0;
    double foregroundSeconds = 0;
    double presenceCoverageSeconds = 0;
    // The part of presenceCoverageSeconds in which the desktop told which window had focus; the
    // foreground time was observed in that much of the window only.
    double foregroundCoverageSeconds = 0;
    std::int64_t processCount = 0;
    bool preventsSleep = false;
    double enhancedEnergyImpact = 0;
    double enhancedCPUSeconds = 0;
    double gpuSeconds = 0;
    std::uint64_t networkBytesReceived = 0;
    std::uint64_t networkBytesSent = 0;
    std::uint64_t qosBackgroundNanoseconds = 0;
    std::uint64_t qosUtilityNanoseconds = 0;
    std::uint64_t qosUserInitiatedNanoseconds = 0;
    std::uint64_t qosUserInteractiveNanoseconds = 0;
    std::int64_t enhancedProcessCount = 0;
    std::vector<int> attributionModelVersions;

    const std::string& id() const { return key; }
    ConfidenceLevel confidenceLevel() const { return jm::confidenceLevel(confidenceScore); }
    // True when every model version of the row (or its single version) saved verified CPU clock units.
    bool hasVerifiedCPUTime() const;
    // The foreground time, when some of the window had the focus known; none when none of it did,
    // which is not a recorded zero.
    std::optional<double> observedForegroundSeconds() const;
    // How much of the presence coverage the foreground time covers: all of it where the focus was
    // known throughout, less where it was not for part of the window, 0 where it never was.
    double foregroundObservationSeconds() const;
    bool operator==(const AppSummary&) const = default;
};

struct ProcessSummary {
    std::int32_t pid = 0;
    std::uint64_t startAbsoluteTime = 0;
    std::string name;
    std::optional<std::string> executablePath;
    std::uint64_t energyNanojoules = 0;
    double cpuSeconds = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    double activeSeconds = 0;
    std::uint64_t peakResidentBytes = 0;
    bool preventsSleep = false;
    std::optional<std::int32_t> responsiblePID;
    std::optional<std::uint64_t> coalitionID;
    bool isCoalitionAggregate = false;
    bool isTerminated = false;
    double enhancedEnergyImpact = 0;
    double enhancedCPUSeconds = 0;
    double gpuSeconds = 0;
    std::uint64_t networkBytesReceived = 0;
    std::uint64_t networkBytesSent = 0;
    std::uint64_t qosBackgroundNanoseconds = 0;
    std::uint64_t qosUtilityNanoseconds = 0;
    std::uint64_t qosUserInitiatedNanoseconds = 0;
    std::uint64_t qosUserInteractiveNanoseconds = 0;
    bool hasVerifiedCPUTime = false;

    // "pid:start", for example "412:900".
    std::string id() const;
    bool operator==(const ProcessSummary&) const = default;
};

struct ProcessSummaryPage {
    std::vector<ProcessSummary> items;
    std::int64_t totalCount = 0;
    bool operator==(const ProcessSummaryPage&) const = default;
};

struct AppActivityPoint {
    Date start;
    Date end;
    double observedSeconds = 0;
    std::optional<double> cpuPercent;
    double diskBytesPerSecond = 0;
    double wakeupsPerSecond = 0;
    bool hasVerifiedCPUTime = false;

    Date id() const { return start; }
    bool operator==(const AppActivityPoint&) const = default;
};

struct BatteryPoint {
    Date timestamp;
    double percent = 0;
    std::optional<double> watts;
    std::int64_t segment = 0;

    double id() const { return timestamp.secondsSince1970(); }
    bool operator==(const BatteryPoint&) const = default;
};

struct BatteryTimelineColumn {
    Date start;
    Date end;
    std::optional<double> percent;

    Date id() const { return start; }
    bool operator==(const BatteryTimelineColumn&) const = default;
};

struct DashboardSnapshot {
    Date generatedAt;
    std::optional<Date> latestSampleAt;
    Date rangeStart;
    Date rangeEnd;
    BatterySnapshot battery;
    double attributedShare = 0;
    double unallocatedShare = 1;
    double completeness = 0;
    std::vector<AppSummary> apps;
    std::vector<BatteryPoint> batteryHistory;
    BatteryForecast forecast;
    std::int64_t gaps = 0;
    std::int64_t sampleCount = 0;
    std::int64_t enhancedSampleCount = 0;
    std::optional<Date> latestEnhancedAt;
    std::vector<RawPowerMetric> rawPower;
    std::optional<std::string> thermalPressure;
    double observedSeconds = 0;
    BatteryDropSummary batteryDrop;

    // The placeholder shown before any history is read: built once, at first use, then shared.
    static const DashboardSnapshot& empty();
    bool operator==(const DashboardSnapshot&) const = default;
};

inline constexpr std::string_view forecastNeedsMoreSamples
    = "Joulemarks needs more uninterrupted battery samples before it can forecast reliably.";

// The range of whole columns that a click or drag across the custom timeline selects.
std::optional<std::pair<Date, Date>> snapTimelineSelection(
    Date first, Date second, const std::vector<BatteryTimelineColumn>& columns);

// The sum of the present values; none when none is present, any is negative or not finite, or the sum is not
// finite.
std::optional<double> sumOfValidValues(const std::vector<std::optional<double>>& values);

// An application's latest current readings, kept by the model; valid for 300 s of uptime.
struct AppCurrentEvidence {
    static constexpr double freshnessSeconds = 300;

    std::optional<double> energyImpact;
    std::optional<Date> energyTimestamp;
    std::optional<double> energyUptime;
    std::optional<bool> preventsSleep;
    std::optional<Date> stateTimestamp;
    std::optional<double> stateUptime;

    std::optional<double> energyImpactAt(double uptime) const;
    std::optional<bool> preventsSleepAt(double uptime) const;
    bool operator==(const AppCurrentEvidence&) const = default;
};

} // namespace jm
