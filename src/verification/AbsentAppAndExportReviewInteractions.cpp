#include "platform/Clock.h"
#include "store/TelemetryStoreError.h"
#include "verification/InteractionFixture.h"
#include "verification/VerificationError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

// An application that leaves the ranking, and export reviews: only the newest may begin saving, a
// prepared one keeps what it showed while the live window moves on, and its exports carry exactly
// that.
namespace jm::CoreVerifier {
namespace {

using json = nlohmann::json;
using ExportFormat = JoulemarksModel::ExportFormat;

constexpr std::array nonFiniteSeconds {std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

// The internet date-time form in UTC with whole seconds ("2026-03-01T09:30:00Z"), written here with
// the C library so that the export's own date writer is checked against an independent one.
std::optional<std::string> internetDateTime(Date date)
{
    double seconds = std::floor(date.secondsSince1970());
    if (!std::isfinite(seconds))
        return std::nullopt;
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm fields {};
    char text[32];
    if (!gmtime_r(&whole, &fields) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0)
        return std::nullopt;
    return std::string(text);
}

bool hasText(const json& object, const char* key, const std::optional<std::string>& expected)
{
    if (!object.is_object() || !expected)
        return false;
    auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == *expected;
}

bool hasNull(const json& object, const char* key)
{
    if (!object.is_object())
        return false;
    auto found = object.find(key);
    return found != object.end() && found->is_null();
}

// The array under `key` when every element is an object; none otherwise.
const json* objectArray(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    if (found == object.end() || !found->is_array())
        return nullptr;
    for (const auto& element : *found) {
        if (!element.is_object())
            return nullptr;
    }
    return &*found;
}

// The frozen review's report, held against what the review showed.
bool exportKeepsFrozenReview(const JoulemarksExportReview& review, const json& report)
{
    if (!report.is_object())
        return false;
    if (!hasText(report, "currentReadingsAsOf", internetDateTime(review.reviewedAt))
        || !hasText(report, "rangeStart", internetDateTime(review.snapshot.rangeStart))
        || !hasText(report, "rangeEnd", internetDateTime(review.snapshot.rangeEnd)))
        return false;
    // Every application of the frozen range and nothing of the live one.
    const json* applications = objectArray(report, "applications");
    if (!applications || applications->size() != 1
        || !hasText(applications->front(), "bundleIdentifier", recentFixtureApp))
        return false;
    // Never seen in a workspace snapshot, and no current Energy Impact reading.
    const json* readings = objectArray(report, "currentReadings");
    return readings && !readings->empty() && hasText(readings->front(), "appState", "Checking app state")
        && hasNull(readings->front(), "sampledEnergyImpact");
}

} // namespace

QCoro::Task<> verifyAbsentAppAndExportReview(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();

    require(!shown.selectedAppKey && shown.selectedProcesses.empty() && shown.selectionNotice,
        "An app absent from the new ranking retained stale detail evidence or vanished without explanation.");

    model.loadMoreProcesses();
    require(!shown.selectedProcessesLoadingMore, "A cleared selection started an orphaned process page.");

    // A second review replaces the first; dismissing the older one leaves its replacement alone.
    std::optional<JoulemarksExportReview> first = model.beginExportReview(ExportFormat::json);
    std::optional<JoulemarksExportReview> second = model.beginExportReview(ExportFormat::commaSeparatedText);
    require(first && second, "An accepted retained range could not prepare its export disclosure.");
    require(!model.canConfirmExport(*first) && model.canConfirmExport(*second),
        "An obsolete export review remained eligible after a replacement was prepared.");
    model.dismissExportReview(first->id);
    require(model.canConfirmExport(*second), "Dismissing an old review invalidated its replacement.");
    model.dismissExportReview(second->id);
    require(!model.canConfirmExport(*second) && !shown.isExporting,
        "A cancelled export disclosure could still begin saving.");

    // The frozen review outlives a change of range and application.
    std::optional<JoulemarksExportReview> frozen = model.beginExportReview(ExportFormat::json);
    require(frozen.has_value(), "The accepted interval could not prepare a frozen JSON review.");
    const Date frozenStart = frozen->snapshot.rangeStart;
    const Date frozenEnd = frozen->snapshot.rangeEnd;
    model.selectWindow(AnalysisWindow::oneHour);
    model.selectApp(recentFixtureApp);
    auto live = fixture.settle("The post-review live range did not settle.",
        [](const ShownState& state) { return !state.dashboardLoading && !state.selectedDetailsLoading; });
    co_await live;
    require(frozen->windowLabel == shortLabel(AnalysisWindow::fiveMinutes)
            && frozen->snapshot.rangeStart == frozenStart && frozen->snapshot.rangeEnd == frozenEnd
            && appKeys(frozen->snapshot.apps) == std::vector<std::string> {recentFixtureApp}
            && shown.dashboard.apps.size() == 2 && model.canConfirmExport(*frozen),
        "Live range changes rewrote the previously disclosed export contents.");

    // Its exports, with and without the review's own readings: the CSV depends on the snapshot alone.
    const JoulemarksExportReview review = *frozen;
    auto reviewed = fixture.onStore([review](TelemetryStore& store) {
        return store.exportReport(review.snapshot, review.currentEvidence, review.currentStates,
            review.reviewedAt, review.currentUptime);
    });
    const ExportDocuments withReview = co_await reviewed;
    auto unreviewed = fixture.onStore([snapshot = review.snapshot](TelemetryStore& store) {
        return store.exportReport(snapshot, {}, {}, std::nullopt, platform::uptimeSeconds());
    });
    const ExportDocuments withoutReview = co_await unreviewed;
    const json reportWithReview = json::parse(withReview.json);
    const json reportWithoutReview = json::parse(withoutReview.json);
    require(exportKeepsFrozenReview(review, reportWithReview) && reportWithoutReview.is_object()
            && hasNull(reportWithoutReview, "currentReadingsAsOf") && withReview.csv == withoutReview.csv,
        "An export lost its reviewed timestamp, frozen interval, all-app scope, or stable CSV contents.");

    // A reviewed time that is not finite is refused by the store, before anything is written.
    for (double seconds : nonFiniteSeconds) {
        auto attempt = fixture.onStore([snapshot = review.snapshot, seconds](TelemetryStore& store) {
            return store.exportReport(
                snapshot, {}, {}, Date::fromUnixSeconds(seconds), platform::uptimeSeconds());
        });
        bool accepted = false;
        try {
            co_await attempt;
            accepted = true;
        } catch (const TelemetryStoreError&) { }
        require(!accepted, "An export accepted a non-finite reviewed timestamp.");
    }

    // Hand-over: a further page of the recent application on the hour.
    model.dismissExportReview(frozen->id);
    model.loadMoreProcesses();
}

} // namespace jm::CoreVerifier
