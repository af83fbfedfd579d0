#include "verification/InteractionFixture.h"
#include "verification/VerificationError.h"

#include <array>

// Fast range changes, opening and leaving an application, paging its process evidence, a quiet
// refresh of the window on screen and a range change while a page loads.
namespace jm::CoreVerifier {
namespace {

// Six choices in one burst, each a change from the one before, starting from the model's 15 minutes.
constexpr std::array rapidWindows {AnalysisWindow::oneHour, AnalysisWindow::lastMonth,
    AnalysisWindow::fiveMinutes, AnalysisWindow::oneHour, AnalysisWindow::fifteenMinutes,
    AnalysisWindow::fiveMinutes};

bool dashboardAndDetailsSettled(const ShownState& shown)
{
    return !shown.dashboardLoading && !shown.selectedDetailsLoading;
}

} // namespace

QCoro::Task<> verifyRangesDetailsAndPaging(InteractionFixture& fixture)
{
    JoulemarksModel& model = fixture.model();
    const ShownState& shown = fixture.shown();

    // Only the last of a burst of range choices may reach the screen.
    for (AnalysisWindow window : rapidWindows)
        model.selectWindow(window);
    auto rapid = fixture.settle("Rapid range selection never completed its final query.",
        [](const ShownState& state) { return !state.dashboardLoading && state.dashboard.sampleCount >= 1; });
    co_await rapid;
    require(shown.window == AnalysisWindow::fiveMinutes
            && appKeys(shown.dashboard.apps) == std::vector<std::string> {recentFixtureApp},
        "An obsolete range query overwrote the user's latest choice.");

    // Two applications and then the whole machine in one burst: the detail queries already started
    // must leave nothing behind.
    model.selectApp(recentFixtureApp);
    model.selectApp(olderFixtureApp);
    model.selectApp(std::nullopt);
    auto pause = InteractionFixture::pause(0.030);
    co_await pause;
    require(!shown.selectedAppKey && shown.selectedProcesses.empty() && !shown.selectedDetailsLoading,
        "An obsolete app detail query survived a return to the Mac overview.");

    model.selectApp(recentFixtureApp);
    auto firstPage
        = fixture.settle("The first real process evidence page did not load.", [](const ShownState& state) {
              return !state.selectedDetailsLoading && state.selectedProcesses.size() == 20;
          });
    co_await firstPage;
    require(shown.selectedProcessTotalCount == 45, "Process evidence lost its complete available count.");

    // A double click on "more" loads one further page.
    model.loadMoreProcesses();
    model.loadMoreProcesses();
    auto paged = fixture.settle("A repeated process paging action never settled.",
        [](const ShownState& state) { return !state.selectedProcessesLoadingMore; });
    co_await paged;
    require(shown.selectedProcesses.size() == 40 && allDistinct(lifetimeKeys(shown.selectedProcesses)),
        "Repeated paging skipped or duplicated retained process lifetimes.");

    // A refresh of the window on screen is quiet: no loading state, and the rows stay.
    const Date shownSince = shown.dashboard.generatedAt;
    model.resumeCollection();
    require(!shown.dashboardLoading && shown.selectedProcesses.size() == 40,
        "Refreshing the visible window showed a loading state or cleared the evidence on screen.");

    // Nothing on screen says when a quiet refresh is done but its snapshot: wait for the new one,
    // and for the details it reloads, before counting the rows.
    auto refreshed = fixture.settle("Expanded process evidence did not settle after refreshing the range.",
        [shownSince](const ShownState& state) {
            return state.dashboard.generatedAt != shownSince && dashboardAndDetailsSettled(state);
        });
    co_await refreshed;
    require(shown.selectedProcesses.size() == 40, "Refreshing collapsed evidence the user had expanded.");

    // A page of the recent application is loading when range and application change.
    model.loadMoreProcesses();
    model.applyCustomRange(fixture.base() + 60, fixture.base() + 600);
    model.selectApp(olderFixtureApp);
    auto switched
        = fixture.settle("Switching a range during paging did not settle its new application evidence.",
            dashboardAndDetailsSettled);
    co_await switched;
    require(shown.window == AnalysisWindow::custom && shown.selectedAppKey == olderFixtureApp
            && !shown.selectedProcesses.empty() && hasOnlyOlderFixtureProcesses(shown.selectedProcesses),
        "A process page from the previous app or range contaminated the new selection.");

    // The last five minutes hold nothing of the older application.
    model.selectWindow(AnalysisWindow::fiveMinutes);
    auto absent
        = fixture.settle("The app-absent range did not finish refreshing.", dashboardAndDetailsSettled);
    co_await absent;
}

} // namespace jm::CoreVerifier
