/*
 * Builds the export as a tree of JSON values and writes it as text in a separate step.
 * `exportReportJSON` gathers its sections from small helpers and the per-application builders. A
 * missing value is written as null under its usual key, so the set of keys in the report stays the
 * same. The library keeps object keys sorted, so the order of the entries in the source does not
 * show in the output. `writeExportJSON` checks the finished tree before turning it into text.
 */
#include "store/JsonExport.h"

#include "base/Text.h"
#include "measurement/AttributionEngine.h"

#include <cmath>

namespace jm {
namespace {

using Json = nlohmann::json;

constexpr std::string_view attributionAggregation
    = "Time-weighted saved interval shares. Each retained interval keeps its original attribution model; "
      "mixed model history is never relabeled as one model.";
constexpr std::string_view measurementNotice
    = "Attributed app impact is a model based on source-tagged process evidence, not measured battery "
      "percentage or watt-hours. Raw subsystem power values are Apple estimates for the whole system, never "
      "per-app measurements.";
constexpr std::string_view standardCPUTimeMethodology
    = "Standard CPU time is available only when every contributing interval uses attribution model 6 or "
      "later. "
      "Earlier history did not retain the original clock ratio, so no conversion is guessed and mixed "
      "aggregates "
      "are unavailable. Powermetrics CPU time, GPU time, and other resource evidence remain independent.";
constexpr std::string_view verifiedCPUTime
    = "Standard CPU time uses verified clock units in every contributing interval.";
constexpr std::string_view currentReadingsMethodology
    = "Current readings are independent of the selected historical window. Energy Impact is a relative Apple "
      "sample, not battery percentage, watts, or an exact live copy of Activity Monitor. Values older than "
      "five "
      "minutes are unavailable.";
constexpr std::string_view batteryDropMethodology
    = "Sum of net battery-level drops within uninterrupted observed on-battery segments; charging, gaps, and "
      "unobserved window edges are excluded. Not per-app battery use or exact electrical energy.";

// Texts from the history are meant to be UTF-8 already; a stray invalid byte becomes U+FFFD rather
// than failing the whole export.
Json text(std::string_view value)
{
    return repairUtf8(value);
}

template <typename T> Json orNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json optionalText(const std::optional<std::string>& value)
{
    return value ? text(*value) : Json(nullptr);
}

Json dateOrNull(const std::optional<Date>& date)
{
    // Null has two causes here: no date at all, or a date that `exportDateText` cannot express.
    if (!date)
        return nullptr;
    auto formatted = exportDateText(*date);
    return formatted ? Json(*formatted) : Json(nullptr);
}

Json confidenceWord(ConfidenceLevel level)
{
    return std::string(displayName(level));
}

Json batteryDropJSON(const BatteryDropSummary& drop)
{
    auto total = drop.totalDrop();
    // The total is a fraction: 0.12 is written as 12 percentage points, and a missing total as
    // null, not 0.
    return {
        {"label", text(drop.accessibilityLabel())},
        {"methodology", batteryDropMethodology},
        {"observedOnBatterySeconds", drop.observedSeconds},
        {"percentagePoints", total ? Json(*total * 100) : Json(nullptr)},
    };
}

Json forecastJSON(const BatteryForecast& forecast)
{
    // `percentPerHour` holds a fraction per hour, as `ForecastEngine` fills it, hence the key: 0.1
    // means ten percentage points an hour. Without an estimate the rate and minutes are null, and
    // the explanation tells why.
    return {
        {"confidence", confidenceWord(forecast.confidenceLevel())},
        {"explanation", text(forecast.explanation)},
        {"fractionPerHour", orNull(forecast.percentPerHour)},
        {"highMinutes", orNull(forecast.highMinutes)},
        {"lowMinutes", orNull(forecast.lowMinutes)},
        {"minutesRemaining", orNull(forecast.minutesRemaining)},
        {"observationMinutes", forecast.observationMinutes},
        {"rateTrend", orNull(forecast.rateTrend)},
        {"sampleCount", forecast.sampleCount},
    };
}

Json rawPowerJSON(const std::vector<RawPowerMetric>& rows)
{
    // Starting from an explicit array matters: a default `Json` is null, so an empty list would be
    // written as null instead of [].
    Json array = Json::array();
    for (const auto& row : rows) {
        array.push_back({
            {"estimated", row.isEstimated},
            {"key", text(row.key)},
            {"milliwatts", row.milliwatts},
            {"name", text(row.name)},
        });
    }
    return array;
}

Json currentReadingsJSON(const DashboardSnapshot& snapshot, const LiveStatesByKey& currentStates,
    const CurrentEvidenceByKey& currentEvidence, double currentUptime)
{
    Json array = Json::array();
    // The applications of the snapshot set the order and the limits: one without a live state or
    // evidence is left out, and a live entry whose key is not in the snapshot does not appear.
    for (const auto& app : snapshot.apps) {
        if (auto readings = exportCurrentReadingsJSON(app, currentStates, currentEvidence, currentUptime))
            array.push_back(std::move(*readings));
    }
    return array;
}

Json applicationsJSON(const std::vector<AppSummary>& apps)
{
    Json array = Json::array();
    for (const auto& app : apps)
        array.push_back(exportApplicationJSON(app, exporttext::unavailableCPUTime));
    return array;
}

// A report holding NaN or an infinity would not be JSON; the writer refuses rather than write null.
void requireFiniteNumbers(const Json& value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw JsonWriterError("The export holds a number that is not finite.");
    if (value.is_structured()) {
        // Iterating an object yields its values, so one loop serves arrays and objects, and the
        // recursion reaches each nested number.
        for (const auto& element : value)
            requireFiniteNumbers(element);
    }
}

} // namespace

Json exportApplicationJSON(const AppSummary& app, std::string_view unavailableCPUText)
{
    // An application with versions 5 and 6 gets null as its single version and [5, 6] as its list;
    // one with only version 6 gets 6 and [6].
    auto versions = exportedModelVersions(app);
    // Read once so that the CPU seconds, the notice and the flag agree. When it is false the
    // seconds become null, while GPU and powermetrics times are still written.
    bool verified = app.hasVerifiedCPUTime();
    // The library turns a braced list into an object only if every entry is a pair that starts
    // with a string. One entry of another shape would make the whole list an array.
    return {
        {"appleEnergyImpact", app.enhancedEnergyImpact},
        {"attributedShare", app.attributedShare},
        {"attributionModelVersion", versions.size() == 1 ? Json(versions.front()) : Json(nullptr)},
        {"attributionModelVersions", versions},
        {"bundleIdentifier", optionalText(app.bundleIdentifier)},
        {"confidence", confidenceWord(app.confidenceLevel())},
        {"confidenceScore", app.confidenceScore},
        {"cpuSeconds", verified ? Json(app.cpuSeconds) : Json(nullptr)},
        {"cpuTimeNotice", verified ? verifiedCPUTime : unavailableCPUText},
        {"detectedActivitySeconds", app.activeSeconds},
        {"diskReadBytes", app.bytesRead},
        {"diskWrittenBytes", app.bytesWritten},
        {"dominantDriver", std::string(rawValue(app.dominantDriver))},
        {"foregroundObservationSeconds", app.foregroundObservationSeconds()},
        {"foregroundUseSeconds", orNull(app.observedForegroundSeconds())},
        {"gpuSeconds", app.gpuSeconds},
        {"hasVerifiedCPUTime", verified},
        {"kernelEnergyCounterDeltaNanojoules", app.energyNanojoules},
        {"name", text(app.name)},
        {"networkBytesReceived", app.networkBytesReceived},
        {"networkBytesSent", app.networkBytesSent},
        {"peakEnhancedEvidenceRecords", app.enhancedProcessCount},
        {"peakProcessCount", app.processCount},
        {"powermetricsCPUSeconds", app.enhancedCPUSeconds},
        {"presenceObservationSeconds", app.presenceCoverageSeconds},
        {"preventsSleep", app.preventsSleep},
        {"qosBackgroundNanoseconds", app.qosBackgroundNanoseconds},
        {"qosUserInitiatedNanoseconds", app.qosUserInitiatedNanoseconds},
        {"qosUserInteractiveNanoseconds", app.qosUserInteractiveNanoseconds},
        {"qosUtilityNanoseconds", app.qosUtilityNanoseconds},
        {"runningInWindowSeconds", app.runningSeconds},
        {"wakeups", app.wakeups},
    };
}

std::optional<Json> exportCurrentReadingsJSON(const AppSummary& app, const LiveStatesByKey& currentStates,
    const CurrentEvidenceByKey& currentEvidence, double currentUptime)
{
    // The maps are searched with the key as stored; the repaired text goes into the output only.
    auto state = currentStates.find(app.key);
    auto evidence = currentEvidence.find(app.key);
    bool hasState = state != currentStates.end();
    bool hasEvidence = evidence != currentEvidence.end();
    // One source is enough for an entry. Returning none lets the caller leave the application out
    // instead of writing an object of nulls.
    if (!hasState && !hasEvidence)
        return std::nullopt;

    // Evidence without a live state is reported as unknown, not dropped.
    AppLiveState liveState = hasState ? state->second : AppLiveState::unknown;
    // All keys are set here, with nulls for the evidence fields, so an application known only by
    // its live state still has the full set.
    Json readings = {
        {"appKey", text(app.key)},
        {"appState", std::string(rawValue(liveState))},
        {"methodology", currentReadingsMethodology},
        {"energySampleAt", nullptr},
        {"sampledEnergyImpact", nullptr},
        {"sleepPreventionAtLastCheck", nullptr},
        {"stateCheckedAt", nullptr},
    };
    // The values are asked for at `currentUptime` while the times are written as recorded, so a
    // time can stand beside a null value.
    if (hasEvidence) {
        const AppCurrentEvidence& current = evidence->second;
        readings["energySampleAt"] = dateOrNull(current.energyTimestamp);
        readings["sampledEnergyImpact"] = orNull(current.energyImpactAt(currentUptime));
        readings["sleepPreventionAtLastCheck"] = orNull(current.preventsSleepAt(currentUptime));
        readings["stateCheckedAt"] = dateOrNull(current.stateTimestamp);
    }
    return readings;
}

Json exportReportJSON(const DashboardSnapshot& snapshot, const CurrentEvidenceByKey& currentEvidence,
    const LiveStatesByKey& currentStates, std::optional<Date> asOf, double currentUptime, Date exportedAt,
    const std::vector<int>& historicalVersions, double coverage)
{
    // `attributionModelVersion` is the engine's own constant, while
    // `historicalAttributionModelVersions` lists what the saved applications used; the two may
    // differ. The versions and coverage come in from the caller, which also gives them to the CSV.
    return {
        {"applications", applicationsJSON(snapshot.apps)},
        {"attributedShare", snapshot.attributedShare},
        {"attributionAggregation", attributionAggregation},
        {"attributionModelVersion", AttributionEngine::modelVersion},
        {"completeness", snapshot.completeness},
        {"currentReadings", currentReadingsJSON(snapshot, currentStates, currentEvidence, currentUptime)},
        {"currentReadingsAsOf", dateOrNull(asOf)},
        {"enhancedSampleCount", snapshot.enhancedSampleCount},
        {"exportedAt", dateOrNull(exportedAt)},
        {"forecast", forecastJSON(snapshot.forecast)},
        {"historicalAttributionModelVersions", historicalVersions},
        {"latestEnhancedSample", dateOrNull(snapshot.latestEnhancedAt)},
        {"latestSample", dateOrNull(snapshot.latestSampleAt)},
        {"measurementNotice", measurementNotice},
        {"observedIntervalSeconds", snapshot.observedSeconds},
        {"rangeEnd", dateOrNull(snapshot.rangeEnd)},
        {"rangeStart", dateOrNull(snapshot.rangeStart)},
        {"rawSystemPower", rawPowerJSON(snapshot.rawPower)},
        {"standardCPUTimeMethodology", standardCPUTimeMethodology},
        {"thermalPressure", optionalText(snapshot.thermalPressure)},
        {"timeCoverage", coverage},
        {"unallocatedShare", snapshot.unallocatedShare},
        {"wholeMacBatteryDrop", batteryDropJSON(snapshot.batteryDrop)},
    };
}

std::string writeExportJSON(const Json& value)
{
    // This must run before the dump, because the library raises no error for a number that is not
    // finite.
    requireFiniteNumbers(value);
    std::string written;
    // `dump` throws on text that is not UTF-8. The library's error is turned into
    // `JsonWriterError`, so both ways a report can be refused here reach the caller as one type.
    try {
        written = value.dump(2);
    } catch (const Json::exception& error) {
        throw JsonWriterError(error.what());
    }
    // A slash can only occur inside a string in the written text, so escaping every one of them is
    // exact; readers take "\/" as "/".
    return replaceAll(std::move(written), "/", "\\/");
}

} // namespace jm
