#include "platform/Clock.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureApplication.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <nlohmann/json.hpp>

#include <vector>

// One application saved under attribution model 4 and again under model 5, whose raw score is ten
// thousand times larger. Raw scores of different versions are not comparable, so the range must
// weight share by time and confidence by share and time alone, list both versions, claim neither
// a trend nor verified CPU time, and export no single model version for the application.
namespace jm::CoreVerifier {
namespace {

using json = nlohmann::json;

// B - 60 ... B and B ... B + 120: together exactly the 180 s of the range read back.
constexpr FixtureModelRow olderModel {0, 100, 60, 4, 0.4, 1.0, 0.2, 30.0};
constexpr FixtureModelRow newerModel {120, 220, 120, 5, 0.1, 10000.0, 0.8, 60.0};

SystemInterval modelInterval(const FixtureModelRow& row)
{
    return fixtureInterval(row, fixtureApplication(row));
}

// The summary row of the range: (0.4 x 60 + 0.1 x 120) / 180 = 0.2 by time, and
// (0.2 x 24 + 0.8 x 12) / 36 = 0.4 by share and time; weighting by raw score would give nearly 0.8.
void requireVersionNeutralSummary(const AppSummary& app)
{
    require(near(app.attributedShare, 0.2) && near(app.confidenceScore, 0.4)
            && app.attributionModelVersions == std::vector<int> {4, 5} && !app.hasVerifiedCPUTime()
            && !app.trend,
        "Historical shares or confidence were reweighted by incompatible raw model scores.");
}

bool listsVersions(const json& versions, const std::vector<int>& expected)
{
    if (!versions.is_array() || versions.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!versions[i].is_number_integer() || versions[i].get<std::int64_t>() != expected[i])
            return false;
    }
    return true;
}

// The report's first application, when the report has the shape of one.
const json* firstApplication(const json& report)
{
    if (!report.is_object())
        return nullptr;
    auto applications = report.find("applications");
    if (applications == report.end() || !applications->is_array() || applications->empty())
        return nullptr;
    for (const auto& application : *applications) {
        if (!application.is_object())
            return nullptr;
    }
    const json& first = applications->front();
    return first.empty() ? nullptr : &first;
}

void requireNoSingleVersionClaim(const json& report)
{
    const json* app = firstApplication(report);
    bool holds = app && app->contains("attributionModelVersion")
        && app->at("attributionModelVersion").is_null() && app->contains("attributionModelVersions")
        && listsVersions(app->at("attributionModelVersions"), {4, 5});
    require(holds, "A mixed historical export incorrectly claimed one attribution model version.");
}

} // namespace

void verifyMixedModelHistory()
{
    FixtureFolder folder(FixtureKind::modelHistory);
    TelemetryStore store(folder.file("history.sqlite"));
    store.save(modelInterval(olderModel));
    store.save(modelInterval(newerModel));

    const Date base = fixtureBase();
    auto snapshot = store.dashboardSnapshot(
        AnalysisWindow::custom, DateRange {base - 60.0, base + 120.0}, base + 120.0);
    require(!snapshot.apps.empty(), "The mixed-model history fixture disappeared.");
    requireVersionNeutralSummary(snapshot.apps.front());

    auto exported = store.exportReport(snapshot, {}, {}, std::nullopt, platform::uptimeSeconds());
    requireNoSingleVersionClaim(json::parse(exported.json));
}

} // namespace jm::CoreVerifier
