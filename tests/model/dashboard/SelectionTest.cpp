// Choosing windows and applications on a real history: the published state always ends on the last
// choice, late results of superseded reads never show, and the selected application's process
// evidence grows page by page.

#include "model/dashboard/ModelFixture.h"

#include "SettleAfterEachTest.h"
#include "store/ProcessEvidence.h"

#include <algorithm>
#include <set>

namespace jm::testing {
namespace {

std::set<std::string> appKeys(const DashboardSnapshot& snapshot)
{
    std::set<std::string> keys;
    for (const auto& app : snapshot.apps)
        keys.insert(app.key);
    return keys;
}

class SelectionTest : public ModelTest { };

TEST_F(SelectionTest, RapidChangesOfWindowAndApplicationEndOnTheLastChoice)
{
    showFirstDashboard();
    // Every choice in one turn of the event loop, without waiting for any read.
    model->selectWindow(AnalysisWindow::oneHour);
    model->selectApp(editorKey);
    model->selectWindow(AnalysisWindow::threeHours);
    model->selectApp(backupKey);
    model->selectWindow(AnalysisWindow::lastWeek);
    model->selectApp(archiveKey);
    model->selectWindow(AnalysisWindow::fiveMinutes);
    model->selectApp(busyKey);
    model->selectWindow(AnalysisWindow::lastMonth);
    model->selectApp(backupKey);
    ASSERT_TRUE(settle());
    spinFor(0.3); // anything still in flight would land now

    EXPECT_EQ(shown().window, AnalysisWindow::lastMonth);
    EXPECT_TRUE(model->windowMatchesAccepted());
    EXPECT_EQ(
        appKeys(shown().dashboard), (std::set<std::string> {editorKey, busyKey, backupKey, archiveKey}));
    ASSERT_EQ(shown().selectedAppKey, backupKey);
    ASSERT_NE(model->selectedApp(), nullptr);
    EXPECT_EQ(model->selectedApp()->key, backupKey);
    auto expected = readHistory([&](TelemetryStore& history) {
        return history.processEvidencePage(
            backupKey, shown().dashboard.rangeStart, shown().dashboard.rangeEnd, 20, 0);
    });
    EXPECT_EQ(shown().selectedProcesses, expected.items);
    EXPECT_EQ(shown().selectedProcessTotalCount, 4);
    EXPECT_EQ(shown().selectedActivityHistory, expected.activity);
    EXPECT_FALSE(shown().selectedDetailsMessage);
    EXPECT_FALSE(shown().selectionNotice);
}

TEST_F(SelectionTest, ASelectedApplicationMissingFromTheNewWindowFallsBackToTheWholeMac)
{
    model->selectWindow(AnalysisWindow::threeHours);
    ASSERT_TRUE(settle());
    model->selectApp(backupKey);
    ASSERT_TRUE(settle());
    ASSERT_EQ(shown().selectedProcesses.size(), 4u);

    model->selectWindow(AnalysisWindow::fifteenMinutes);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(shown().selectedAppKey);
    EXPECT_EQ(shown().selectionNotice,
        "Application " + backupKey + " has no recorded activity in this window, so System Energy is shown.");
    EXPECT_TRUE(shown().selectedProcesses.empty());
    EXPECT_EQ(appKeys(shown().dashboard), (std::set<std::string> {editorKey, busyKey}));
}

TEST_F(SelectionTest, ProcessEvidenceGrowsByPagesUntilEveryInstanceIsShown)
{
    showFirstDashboard();
    model->selectApp(busyKey);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedProcesses.size(), 20u);
    EXPECT_EQ(shown().selectedProcessTotalCount, 48);

    struct Step {
        bool loads;
        std::size_t rows;
    };
    for (Step step : {Step {true, 40}, Step {true, 48}, Step {false, 48}}) {
        model->loadMoreProcesses(); // once every instance is shown there is nothing more to fetch
        EXPECT_EQ(shown().selectedProcessesLoadingMore, step.loads);
        ASSERT_TRUE(settle());
        EXPECT_EQ(shown().selectedProcesses.size(), step.rows);
    }
    auto all = readHistory([&](TelemetryStore& history) {
        return history.processEvidencePage(
            busyKey, shown().dashboard.rangeStart, shown().dashboard.rangeEnd, 48, 0);
    });
    EXPECT_EQ(shown().selectedProcesses, all.items);

    // A quiet refresh of the fixed window keeps every row on screen and reads at least as many again.
    // Every published state is looked at as it is announced: polling could miss a short reload.
    Date shownAt = shown().dashboard.generatedAt;
    std::optional<std::size_t> rowsWhileReloading;
    auto watch = QObject::connect(model.get(), &JoulemarksModel::changed, model.get(), [&] {
        if (!rowsWhileReloading && shown().dashboard.generatedAt != shownAt && shown().selectedDetailsLoading)
            rowsWhileReloading = shown().selectedProcesses.size();
    });
    model->refreshDashboard(0);
    EXPECT_FALSE(shown().dashboardLoading);
    bool reloaded = spinUntil([&] { return rowsWhileReloading.has_value(); });
    QObject::disconnect(watch);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(rowsWhileReloading, 48u);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedProcesses.size(), 48u);
}

// A read that has already finished when the user chooses again: its result waits on the main
// thread while the choice is made, and must not be shown afterwards.
TEST_F(SelectionTest, ALateDetailsOrPageResultIsNeverShown)
{
    showFirstDashboard();
    StoreGate gate(store);
    // The busy application's processes have the pids from 200 on.
    bool busyRowsShown = false;
    QObject::connect(model.get(), &JoulemarksModel::changed, [&] {
        for (const auto& process : shown().selectedProcesses)
            busyRowsShown = busyRowsShown || process.pid >= 200;
    });

    gate.hold();
    model->selectApp(busyKey);
    spinFor(0.05); // the details read is queued behind the gate
    gate.releaseAndWaitForQueuedWork();
    model->selectApp(editorKey);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedAppKey, editorKey);
    EXPECT_EQ(shown().selectedProcesses.size(), 4u);
    EXPECT_FALSE(busyRowsShown);

    // A page asked for and then superseded by another application ends with nothing of its own.
    model->selectApp(busyKey);
    ASSERT_TRUE(settle());
    ASSERT_EQ(shown().selectedProcesses.size(), 20u);
    std::size_t busyPageRows = 0;
    QObject::connect(model.get(), &JoulemarksModel::changed,
        [&] { busyPageRows = std::max(busyPageRows, shown().selectedProcesses.size()); });
    gate.hold();
    model->loadMoreProcesses();
    ASSERT_TRUE(shown().selectedProcessesLoadingMore);
    spinFor(0.05);
    gate.releaseAndWaitForQueuedWork();
    gate.hold();
    model->selectApp(editorKey); // its own read is held while the page's result arrives
    EXPECT_FALSE(shown().selectedProcessesLoadingMore);
    spinFor(0.1);
    EXPECT_TRUE(shown().selectedDetailsLoading) << "the page's end must not end the new request";
    EXPECT_TRUE(shown().selectedProcesses.empty());
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedProcesses.size(), 4u);
    EXPECT_EQ(busyPageRows, 20u) << "the superseded page of 40 rows was shown";
}

TEST_F(SelectionTest, ALateDashboardIsDroppedAndOnlyTheNewestRefreshEndsLoading)
{
    showFirstDashboard();
    StoreGate gate(store);
    gate.hold();
    model->selectWindow(AnalysisWindow::lastWeek);
    spinFor(0.2); // past the 80 ms delay: the read is queued behind the gate
    ASSERT_TRUE(shown().dashboardLoading);
    gate.releaseAndWaitForQueuedWork();
    gate.hold(); // keeps the newer refresh in flight
    model->selectWindow(AnalysisWindow::threeHours);
    spinFor(0.2);
    EXPECT_EQ(appKeys(shown().dashboard).count(archiveKey), 0u) << "the last week's snapshot was shown";
    EXPECT_TRUE(shown().dashboardLoading) << "the superseded refresh ended the loading state";
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(settle());
    EXPECT_EQ(appKeys(shown().dashboard), (std::set<std::string> {editorKey, busyKey, backupKey}));
    EXPECT_TRUE(model->windowMatchesAccepted());
}

TEST(SelectionWithoutHistory, EachLoadSaysWhyNothingIsShown)
{
    auto model = std::make_unique<JoulemarksModel>(nullptr, std::make_shared<TestEnvironment>());
    model->refreshDashboard(0);
    EXPECT_TRUE(model->published().dashboardLoading);
    ASSERT_TRUE(spinUntil([&] { return !model->published().dashboardLoading; }));
    EXPECT_EQ(model->published().dashboardMessage,
        "Private history is unavailable. Try again to reopen it; saved data is unchanged.");

    model->selectApp(editorKey); // refused while the dashboard failed
    EXPECT_FALSE(model->published().selectedAppKey);
    model->selectApp(std::nullopt); // the whole Mac is always selectable
    EXPECT_FALSE(model->published().selectedAppKey);

    bool loaded = false;
    ModelTask::start([&](std::stop_token token) -> QCoro::Task<> {
        co_await model->loadCustomTimeline(CustomTimelineScale::day, token);
        loaded = true;
    });
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    EXPECT_EQ(
        model->published().customTimelineMessage, "Private history is unavailable. Try again to reopen it.");
    EXPECT_FALSE(model->published().customTimelineLoading);
    EXPECT_FALSE(model->canExport());
}

TEST_F(SelectionTest, AFailingHistoryShowsTheModelsOwnSentencesAndKeepsWhatIsShown)
{
    showFirstDashboard();
    model->selectApp(editorKey);
    ASSERT_TRUE(settle());
    DashboardSnapshot before = shown().dashboard;
    auto rows = shown().selectedProcesses;

    readHistory([](TelemetryStore& history) {
        history.database().execute("DROP TABLE process_samples;");
        return 0;
    });
    model->reloadSelectedDetails();
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().selectedDetailsMessage,
        "Process evidence could not be loaded. Your saved history is unchanged.");
    EXPECT_EQ(shown().selectedProcesses, rows);

    readHistory([](TelemetryStore& history) {
        history.database().execute("DROP TABLE app_samples;");
        return 0;
    });
    model->refreshDashboard(0); // quiet: the message is the only sign that it ended
    ASSERT_TRUE(spinUntil([&] { return shown().dashboardMessage.has_value(); }));
    EXPECT_EQ(
        shown().dashboardMessage, "This time range could not be prepared. Your saved history is unchanged.");
    EXPECT_EQ(shown().dashboard, before);
    EXPECT_TRUE(shown().selectedProcesses.empty());
    EXPECT_FALSE(model->canExport());
}

} // namespace
} // namespace jm::testing

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    jm::testing::settleAfterEachTest();
    return RUN_ALL_TESTS();
}
