#pragma once

// Formatting one reviewed analysis window for export: a JSON report with its methodology texts and a
// CSV application summary, built together from the frozen snapshot and the current readings the
// model passes in. Nothing here reads the history; everything comes from the arguments.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jm {

using CurrentEvidenceByKey = std::unordered_map<std::string, AppCurrentEvidence>;
using LiveStatesByKey = std::unordered_map<std::string, AppLiveState>;

// Both documents as UTF-8 bytes.
struct ExportDocuments {
    std::string json;
    std::string csv;
};

// Builds both documents. The range must be storable dates in order, and `asOf`, when present, a
// storable date; otherwise it raises "read a valid history range" before building anything. A
// cancelled calling task raises the cancellation error. A number the JSON report cannot hold (one
// that is not finite) raises `JsonWriterError` and no CSV is built. `exportedAt` is the report's
// own time stamp.
ExportDocuments exportReport(const DashboardSnapshot& snapshot, const CurrentEvidenceByKey& currentEvidence,
    const LiveStatesByKey& currentStates, std::optional<Date> asOf, double currentUptime, Date exportedAt);

// What both formats share.
namespace exporttext {

inline constexpr std::string_view unavailableCPUTime
    = "Standard CPU time is unavailable because some retained intervals were collected before verified "
      "CPU clock units. Saved app impact and other resource evidence are unchanged.";

} // namespace exporttext

// The model versions an application row reports: its own list, or its single version when the
// list is empty.
std::vector<int> exportedModelVersions(const AppSummary& app);

// The distinct model versions of every application, ascending.
std::vector<int> historicalAttributionModelVersions(const std::vector<AppSummary>& apps);

// The observed share of the range: observed seconds over the range's length, at most 1; 0 when the
// range is empty or either figure is unusable.
double timeCoverage(const DashboardSnapshot& snapshot);

// UTC internet date-time with whole seconds, "2025-03-01T09:30:00Z"; none for a date the form
// cannot hold.
std::optional<std::string> exportDateText(Date date);

} // namespace jm
