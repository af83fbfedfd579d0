// Stopping collection abandons every dashboard, details, timeline and export request in flight;
// and while the history is still opening the dashboard keeps saying that it is loading.

#include "model/dashboard/ModelFixture.h"

#include <cstdlib>

namespace jm::testing {
namespace {

class StopCollectionTest : public ModelTest { };

// Holds the store so that a page, a refresh, a timeline and an export are all pending at once,
// stops, and checks twice: right after the call, and again once the held reads have been let
// through.
TEST_F(StopCollectionTest, StoppingAbandonsEveryReadInFlight)
{
    showFirstDashboard();
    model->selectApp(busyKey);
    ASSERT_TRUE(settle());
    // One page of the application's 48 processes. More must remain, or loadMoreProcesses would
    // have nothing to fetch and the check of selectedProcessesLoadingMore below would fail.
    ASSERT_EQ(shown().selectedProcesses.size(), 20u);
    DashboardSnapshot before = shown().dashboard;
    auto rows = shown().selectedProcesses;

    StoreGate gate(store);
    gate.hold();
    model->loadMoreProcesses();
    // With a dashboard already shown this refresh is quiet and leaves dashboardLoading false,
    // which is why the assertion on pending requests below leaves it out.
    model->refreshDashboard(0);
    ModelTask timeline = ModelTask::start([this](std::stop_token token) -> QCoro::Task<> {
        co_await model->loadCustomTimeline(CustomTimelineScale::hour, token);
    });
    environment->answer = (folder / "never.json").string();
    auto review = model->beginExportReview(JoulemarksModel::ExportFormat::json);
    ASSERT_TRUE(review);
    model->confirmExport(*review);
    spinFor(0.1); // every read is queued behind the gate
    ASSERT_TRUE(shown().selectedProcessesLoadingMore && shown().customTimelineLoading && shown().isExporting);

    model->stopCollection();
    // The event loop has not turned since stopCollection, so these states must be cleared by the
    // call itself and not by the reads coming to an end.
    EXPECT_FALSE(shown().dashboardLoading);
    EXPECT_FALSE(shown().selectedProcessesLoadingMore);
    EXPECT_FALSE(shown().customTimelineLoading);
    EXPECT_FALSE(shown().isExporting);
    EXPECT_FALSE(model->canConfirmExport(*review));

    // Only now can the reads finish. The waits that follow give their late results time to arrive:
    // an accepted page, for instance, would turn the 20 rows into 40.
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(spinUntil([&] { return !timeline.isRunning(); }));
    spinFor(0.2);
    EXPECT_EQ(shown().dashboard, before);
    EXPECT_EQ(shown().selectedProcesses, rows) << "the loaded evidence stays; the page is dropped";
    EXPECT_TRUE(shown().customTimeline.empty());
    EXPECT_FALSE(shown().customTimelineMessage);
    EXPECT_TRUE(environment->requests.empty()) << "an abandoned export asked for a destination";
    EXPECT_FALSE(std::filesystem::exists(folder / "never.json"));
    EXPECT_FALSE(shown().exportMessage);
    EXPECT_FALSE(shown().bannerMessage);
    EXPECT_FALSE(shown().isExporting);
}

TEST_F(StopCollectionTest, StoppingClosesAnOpenSavePanelAndALateExportNeverTouchesTheNextOne)
{
    showFirstDashboard();
    environment->holdsPanel = true;
    environment->answer = (folder / "first.json").string();
    model->confirmExport(*model->beginExportReview(JoulemarksModel::ExportFormat::json));
    ASSERT_TRUE(spinUntil([&] { return environment->panelOpen; }));
    model->stopCollection();
    ASSERT_TRUE(spinUntil([&] { return !environment->panelOpen; }));
    EXPECT_TRUE(environment->closedByToken);
    spinFor(0.05);
    EXPECT_FALSE(std::filesystem::exists(folder / "first.json"));
    EXPECT_FALSE(shown().isExporting);
    EXPECT_FALSE(shown().exportMessage);
    EXPECT_FALSE(shown().bannerMessage);

    // The first export's formatting finishes after the second export began.
    environment->holdsPanel = false;
    // Forgets the request made for first.json, so that the count of 1 at the end covers just the
    // two exports below.
    environment->requests.clear();
    StoreGate gate(store);
    gate.hold();
    model->confirmExport(*model->beginExportReview(JoulemarksModel::ExportFormat::json));
    spinFor(0.05);
    gate.releaseAndWaitForQueuedWork();
    // The read has finished, but its result still waits for the event loop, so the stop comes
    // between the two.
    model->stopCollection();
    environment->answer = (folder / "second.csv").string();
    // Keeps the second export waiting while the loop delivers the first one's result. If that
    // result were taken for the current export, isExporting would turn false or a destination
    // would be asked for.
    gate.hold();
    model->confirmExport(*model->beginExportReview(JoulemarksModel::ExportFormat::commaSeparatedText));
    spinFor(0.1);
    EXPECT_TRUE(shown().isExporting) << "the abandoned export ended the newer one";
    EXPECT_TRUE(environment->requests.empty());
    gate.releaseAndWaitForQueuedWork();
    ASSERT_TRUE(settle());
    ASSERT_EQ(environment->requests.size(), 1u);
    // The abandoned export was JSON, so the extension shows which of the two asked.
    EXPECT_EQ(environment->requests[0].extension, "csv");
    EXPECT_TRUE(std::filesystem::exists(folder / "second.csv"));
    EXPECT_EQ(shown().exportMessage, "Export saved to second.csv.");
}

// Restores an environment variable when the test ends.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name)
    {
        // Copied before setenv, which may invalidate the text getenv points to.
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        // A variable that was set but empty is put back as empty; one that was absent is removed
        // again.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// A month of history must never read as none: while collection opens the history, the dashboard
// stays loading instead of showing the empty placeholder as if it were the history.
TEST(HistoryOpening, TheDashboardStaysLoadingUntilTheOpenedHistoryIsShown)
{
    TemporaryFolder dataHome;
    // Must be set before the model opens its history. Being declared after the folder, it is
    // restored before the folder object is destroyed.
    ScopedVariable variable("XDG_DATA_HOME", dataHome.path().string());
    std::filesystem::create_directory(dataHome / "Joulemarks");
    std::filesystem::permissions(dataHome / "Joulemarks", std::filesystem::perms::owner_all);
    {
        // The inner scope closes this store before the model opens the same file.
        TelemetryStore filling(dataHome / "Joulemarks" / "Joulemarks.sqlite");
        saveFixtureHistory(filling, Date::now().secondsSince1970());
    }
    auto model = std::make_unique<JoulemarksModel>(nullptr, std::make_shared<TestEnvironment>());
    int emptyAndIdle = 0, emissions = 0;
    QObject::connect(model.get(), &JoulemarksModel::changed, [&] {
        ++emissions;
        const auto& state = model->published();
        // A state counts against the model only if it has no samples and neither loading nor a
        // message explains why. Checking on each signal also catches states too brief for polling.
        if (!state.dashboardLoading && !state.dashboardMessage && state.dashboard.sampleCount == 0)
            ++emptyAndIdle;
    });

    model->startCollection();
    model->refreshDashboard(0); // runs before the opening can finish: the history is not there yet
    ASSERT_TRUE(spinUntil([&] {
        return !model->published().dashboardLoading && model->published().dashboard.sampleCount > 0;
    })) << (model->published().dashboardMessage ? *model->published().dashboardMessage : "still loading");
    model->stopCollection();
    spinFor(0.1);
    // Without this, a model that announced nothing would pass the next check with a count of 0.
    EXPECT_GT(emissions, 1);
    EXPECT_EQ(emptyAndIdle, 0) << "the empty placeholder was shown as a finished dashboard";
}

} // namespace
} // namespace jm::testing
