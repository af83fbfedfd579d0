#include "verification/FixtureDatabase.h"
#include "verification/InteractionFixture.h"
#include "verification/ModelPolls.h"
#include "verification/VerificationError.h"

// The history's tables taken out of service under the model: a failed page keeps what was shown and
// can be retried, a failed range shows nothing old, a failed dashboard lends nothing to a selection
// or an export, a retry restores everything without a stored row changed, and stopping withdraws
// the prepared export.
namespace jm::CoreVerifier {
namespace {

using ExportFormat = JoulemarksModel::ExportFormat;

// A page that fails under the same range keeps what was shown; a retry loads the whole target.
QCoro::Task<> verifyFailedPage(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();
    fixture.takeProcessesOutOfService();
    const std::vector<std::string> prefix = lifetimeKeys(shown.selectedProcesses);
    model.loadMoreProcesses();
    auto failedPage = fixture.settle(
        "The failed process page did not produce a retryable state.", [](const ShownState& state) {
            return !state.selectedProcessesLoadingMore && state.selectedDetailsMessage.has_value();
        });
    co_await failedPage;
    require(lifetimeKeys(shown.selectedProcesses) == prefix,
        "A failed same-range page discarded its previously loaded evidence.");
    fixture.restoreProcesses();
    model.reloadSelectedDetails();
    auto retried = fixture.settle("Retrying a failed requested page did not load its full expanded target.",
        [](const ShownState& state) {
            return !state.selectedDetailsLoading && !state.selectedDetailsMessage
                && state.selectedProcesses.size() == 45;
        });
    co_await retried;
    require(allDistinct(lifetimeKeys(shown.selectedProcesses)),
        "Retrying the requested expanded page duplicated process lifetimes.");
}

// The details of a new range that fail show nothing of the old range.
QCoro::Task<> verifyFailedRange(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();
    fixture.takeProcessesOutOfService();
    model.selectWindow(AnalysisWindow::fifteenMinutes);
    auto failedRange = awaitDetailQuerySettled("The failed new-range detail query did not settle.", model);
    co_await failedRange;
    require(shown.selectedProcesses.empty() && shown.selectedActivityHistory.empty()
            && shown.selectedProcessTotalCount == 0,
        "Old process evidence remained visible under a different range after its query failed.");
    fixture.restoreProcesses();
    model.reloadSelectedDetails();
    auto recovered = awaitProcessEvidenceRecovered(
        "Retrying recovered process evidence did not clear its failure state.", model);
    co_await recovered;
}

// A dashboard that fails: neither a selection nor an export may lean on what was shown before.
QCoro::Task<> verifyFailedDashboard(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();
    fixture.takeApplicationsOutOfService();
    model.selectWindow(AnalysisWindow::lastWeek);
    auto failedDashboard
        = awaitDashboardRetryState("The failed dashboard query did not settle into its retry state.", model);
    co_await failedDashboard;
    const std::optional<std::string> keyBefore = shown.selectedAppKey;
    model.selectApp(olderFixtureApp);
    require(shown.selectedAppKey == keyBefore && !model.canExport()
            && !model.beginExportReview(ExportFormat::json) && shown.selectedProcesses.empty(),
        "A failed requested range reused old evidence for selection or export.");
}

// The window's retry action restores everything without a stored row changed; stopping then
// withdraws the prepared export.
QCoro::Task<> verifyRetryThenStop(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();
    fixture.restoreApplications();
    if (model.hasStore())
        model.refreshDashboard(0);
    else if (!model.collectionIsRunning())
        model.startCollection();
    auto retriedDashboard = awaitDashboardRangeSettled(
        "Retrying a recovered dashboard did not settle its selected range.", model);
    co_await retriedDashboard;
    const std::int64_t samples
        = queryFixtureInteger(fixture.database(), "SELECT COUNT(*) FROM system_samples;");
    const std::int64_t processes
        = queryFixtureInteger(fixture.database(), "SELECT COUNT(*) FROM process_samples;");
    require(shown.window == AnalysisWindow::lastWeek && model.canExport() && shown.dashboard.apps.size() == 2
            && samples == 20 && processes == 900,
        "Retrying the requested range failed to restore usability or changed stored evidence.");

    std::optional<JoulemarksExportReview> last = model.beginExportReview(ExportFormat::json);
    require(last.has_value(), "The recovered range could not prepare its export disclosure.");
    model.stopCollection();
    require(!model.canConfirmExport(*last) && !shown.isExporting,
        "Stopping the model left a review eligible to begin saving.");
}

} // namespace

QCoro::Task<> verifyFailureRetryAndStop(InteractionFixture& fixture)
{
    auto expanded = fixture.settle("The retry fixture could not load its initial expanded evidence prefix.",
        [](const ShownState& state) {
            return !state.selectedProcessesLoadingMore && state.selectedProcesses.size() == 40;
        });
    co_await expanded;
    co_await verifyFailedPage(fixture);
    co_await verifyFailedRange(fixture);
    co_await verifyFailedDashboard(fixture);
    co_await verifyRetryThenStop(fixture);
}

} // namespace jm::CoreVerifier
