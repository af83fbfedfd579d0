#include "enhanced/PowermetricsParser.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FileBytes.h"
#include "verification/FixtureConnection.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

// Real data, when the person running the verification supplies it: a saved capture of the power
// tool, parsed by the production parser, and a copy of a real history, migrated in place by the
// production store. The name of the variable alone selects the check; without it nothing is read.
namespace jm::CoreVerifier {
namespace {

constexpr const char* liveCaptureVariable = "JOULEMARKS_LIVE_POWERMETRICS_PATH";
constexpr const char* historyCopyVariable = "JOULEMARKS_VERIFY_DATABASE_COPY";

// The rows of the copy whose key still differs from the canonical key of their outer ".app"
// bundle while being a path-only key or a nested helper's own identifier, beside the schema version.
constexpr const char* identityStateQuery
    = "WITH app_paths AS (\n"
      "    SELECT app_key, bundle_id, bundle_path,\n"
      "           SUBSTR(bundle_path, 1, INSTR(bundle_path || '/', '.app/') + 3) AS outer_path\n"
      "    FROM app_samples\n"
      "    WHERE bundle_path IS NOT NULL AND INSTR(bundle_path || '/', '.app/') > 0\n"
      "), canonical AS (\n"
      "    SELECT outer_path, MAX(bundle_id) AS canonical_key\n"
      "    FROM app_paths\n"
      "    WHERE bundle_path = outer_path AND bundle_id IS NOT NULL\n"
      "    GROUP BY outer_path\n"
      "    HAVING COUNT(DISTINCT bundle_id) = 1\n"
      ")\n"
      "SELECT (SELECT user_version FROM pragma_user_version), COUNT(*)\n"
      "FROM app_paths\n"
      "JOIN canonical USING (outer_path)\n"
      "WHERE app_paths.app_key <> canonical.canonical_key\n"
      "  AND (\n"
      "    (app_paths.bundle_id IS NULL AND app_paths.app_key = app_paths.bundle_path)\n"
      "    OR (\n"
      "      app_paths.bundle_id IS NOT NULL AND app_paths.app_key = app_paths.bundle_id\n"
      "      AND SUBSTR(app_paths.bundle_path, 1, LENGTH(canonical.outer_path) + 10)\n"
      "        = canonical.outer_path || '/Contents/'\n"
      "      AND SUBSTR(app_paths.bundle_id, 1, LENGTH(canonical.canonical_key) + 1)\n"
      "        = canonical.canonical_key || '.'\n"
      "    )\n"
      "  );";

// Only an existing, non-empty regular file is a history copy: the store would create a missing one
// and migrate an empty one, and a mistyped path must never pass as a migrated history.
bool isHistoryCopy(const std::filesystem::path& path)
{
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    auto size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

// Foreground time lies within running time, running time within the observed presence, and that
// within the range.
void requireTimesWithinCoverage(const DashboardSnapshot& snapshot)
{
    const double rangeLength = snapshot.rangeEnd - snapshot.rangeStart;
    for (const auto& app : snapshot.apps) {
        require(app.foregroundSeconds <= app.runningSeconds + 0.000001
                && app.runningSeconds <= app.presenceCoverageSeconds + 0.000001
                && app.presenceCoverageSeconds <= rangeLength + 0.000001,
            "Migrated application times exceeded their observation coverage.");
    }
}

// The schema version and the alias rows, read on a connection of its own beside the store's.
void requireMigratedIdentityState(const char* path)
{
    auto connection = openFixtureConnection(
        path, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, "The migrated history could not be inspected.");
    auto statement = prepareFixtureStatement(
        connection.get(), identityStateQuery, "The migrated identity state could not be prepared.");
    require(sqlite3_step(statement.get()) == SQLITE_ROW, "The migrated identity state could not be read.");
    require(sqlite3_column_int(statement.get(), 0) == TelemetryStore::schemaVersion,
        "The copied real history did not reach the current schema.");
    require(sqlite3_column_int64(statement.get(), 1) == 0,
        "A path-only application alias remained after migration.");
}

} // namespace

std::string verifyLivePowermetricsCapture()
{
    const char* path = std::getenv(liveCaptureVariable);
    if (!path)
        return "fixture+storage";
    const auto snapshot = parsePowermetricsCapture(readFileBytes(path));
    const auto& records = snapshot.processes;
    const auto coalitions = std::count_if(records.begin(), records.end(),
        [](const EnhancedProcessRecord& record) { return record.isCoalitionAggregate; });
    const auto tasks = static_cast<std::ptrdiff_t>(records.size()) - coalitions;
    require(coalitions > 0, "The live source contained no coalition evidence.");
    require(tasks > 0, "The live source contained no task evidence.");
    require(std::any_of(snapshot.power.begin(), snapshot.power.end(),
                [](const RawPowerMetric& metric) { return metric.key == "combined_power"; }),
        "The live source contained no combined power estimate.");
    return "fixture+storage;live-parser:" + std::to_string(coalitions) + "c+" + std::to_string(tasks) + "t+"
        + std::to_string(snapshot.power.size()) + "p";
}

std::string verifyDatabaseCopyMigration()
{
    const char* path = std::getenv(historyCopyVariable);
    if (!path)
        return "fixture";
    require(isHistoryCopy(path), "The history copy to migrate is not an existing, non-empty file.");

    // Opening migrates the copy in place; the store stays open while the copy is inspected.
    TelemetryStore store(path);
    requireTimesWithinCoverage(store.dashboardSnapshot(AnalysisWindow::lastMonth, std::nullopt, Date::now()));
    requireMigratedIdentityState(path);
    return "real-copy";
}

} // namespace jm::CoreVerifier
