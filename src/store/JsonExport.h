#pragma once

// The JSON export report: methodology texts, whole-machine figures, the forecast, the battery drop,
// component power, and one object per application with its current readings beside it.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "store/ExportReport.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// The JSON writer could not represent a value, such as a number that is not finite.
class JsonWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One application row. CPU time appears only when every contributing interval verified its clock
// units; otherwise `cpuSeconds` is null and `cpuTimeNotice` is `unavailableCPUText`.
nlohmann::json exportApplicationJSON(const AppSummary& app, std::string_view unavailableCPUText);

// The current readings of one application, or none when neither map has its key. Energy Impact and
// sleep prevention appear only while fresh at `currentUptime`; the times they were taken always do.
std::optional<nlohmann::json> exportCurrentReadingsJSON(const AppSummary& app,
    const LiveStatesByKey& currentStates, const CurrentEvidenceByKey& currentEvidence, double currentUptime);

// The whole report object. `historicalVersions` and `coverage` are computed once by the caller and
// shared with the CSV summary.
nlohmann::json exportReportJSON(const DashboardSnapshot& snapshot,
    const CurrentEvidenceByKey& currentEvidence, const LiveStatesByKey& currentStates,
    std::optional<Date> asOf, double currentUptime, Date exportedAt,
    const std::vector<int>& historicalVersions, double coverage);

// Serializes with keys in ascending order, indented, and forward slashes escaped. 64-bit counters
// are written exactly; a number that is not finite raises `JsonWriterError`.
std::string writeExportJSON(const nlohmann::json& value);

} // namespace jm
