/*
 * Turns one snapshot into the JSON and CSV documents. The range is checked first, then the model
 * versions and the time coverage are worked out once and passed to both builders, so the two
 * documents cannot differ on them. The store's members forward to the free functions, and the
 * report member adds the current time as the export stamp.
 */
#include "store/ExportReport.h"

#include "base/Cancellation.h"
#include "platform/plist/PropertyListText.h"
#include "store/CsvExport.h"
#include "store/JsonExport.h"
#include "store/TelemetryStore.h"
#include "store/TelemetryStoreError.h"
#include "store/Validation.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

void validateRange(const DashboardSnapshot& snapshot, std::optional<Date> asOf)
{
    // An empty range, with start equal to end, passes and later gets a coverage of 0. The length
    // is tested as well as the ends because `timeCoverage` divides by it.
    bool valid = isStorableDate(snapshot.rangeStart) && isStorableDate(snapshot.rangeEnd)
        && snapshot.rangeStart <= snapshot.rangeEnd && std::isfinite(snapshot.rangeEnd - snapshot.rangeStart)
        && (!asOf || isStorableDate(*asOf));
    if (!valid)
        throw TelemetryStoreError::operationFailed("read a valid history range");
}

} // namespace

std::vector<int> exportedModelVersions(const AppSummary& app)
{
    if (app.attributionModelVersions.empty())
        return {app.modelVersion};
    return app.attributionModelVersions;
}

std::vector<int> historicalAttributionModelVersions(const std::vector<AppSummary>& apps)
{
    std::vector<int> versions;
    for (const auto& app : apps) {
        auto own = exportedModelVersions(app);
        versions.insert(versions.end(), own.begin(), own.end());
    }
    // `unique` drops equal neighbours only, so the sort must come first: lists {6} and {5, 6} are
    // gathered as 6, 5, 6, sorted to 5, 6, 6 and cut to 5, 6.
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return versions;
}

double timeCoverage(const DashboardSnapshot& snapshot)
{
    double span = snapshot.rangeEnd - snapshot.rangeStart;
    double observed = snapshot.observedSeconds;
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(observed) || observed < 0)
        return 0;
    // 5400 observed seconds in a 7200 s range give 0.75; 8000 would give 1.11 and is held at 1.
    return std::min(observed / span, 1.0);
}

std::optional<std::string> exportDateText(Date date)
{
    // The property-list date form is the same UTC internet date-time, truncated to the second.
    return plisttext::formatDate(date);
}

ExportDocuments exportReport(const DashboardSnapshot& snapshot, const CurrentEvidenceByKey& currentEvidence,
    const LiveStatesByKey& currentStates, std::optional<Date> asOf, double currentUptime, Date exportedAt)
{
    validateRange(snapshot, asOf);
    // Cancellation is tested after the range, so a bad range is reported even from a cancelled
    // task.
    CurrentTask::checkCancellation();
    auto versions = historicalAttributionModelVersions(snapshot.apps);
    double coverage = timeCoverage(snapshot);
    ExportDocuments documents;
    documents.json = writeExportJSON(exportReportJSON(
        snapshot, currentEvidence, currentStates, asOf, currentUptime, exportedAt, versions, coverage));
    documents.csv = exportReportCSV(snapshot, versions, coverage);
    return documents;
}

ExportDocuments TelemetryStore::exportReport(const DashboardSnapshot& snapshot,
    const CurrentEvidenceByKey& currentEvidence, const LiveStatesByKey& currentStates,
    std::optional<Date> asOf, double currentUptime)
{
    return jm::exportReport(snapshot, currentEvidence, currentStates, asOf, currentUptime, Date::now());
}

std::string TelemetryStore::csvField(std::string_view text)
{
    return jm::csvField(text);
}

} // namespace jm
