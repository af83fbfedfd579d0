#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"
#include "model/ModelTasks.h"
#include "store/TelemetryStore.h"
#include "verification/FixtureFolder.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the model interaction check shares between its scenes: the fixture history, the model that
// is operated on it, the settle wait, and the outages of the history's tables with their repair.
namespace jm::CoreVerifier {

inline const std::string olderFixtureApp = "com.example.older"; // the ten older minutes
inline const std::string recentFixtureApp = "com.example.recent"; // the ten newest minutes

using ShownState = JoulemarksModel::Published;
using ShownCondition = std::function<bool(const ShownState&)>;

// A private history of twenty one-minute intervals ending now, a store on it and a model made on
// that store. The model runs on services of its own: no helper, no user defaults, no window and no
// save panel, and collection is never started, so everything it shows comes from the fixture.
class InteractionFixture {
public:
    InteractionFixture();
    InteractionFixture(const InteractionFixture&) = delete;
    InteractionFixture& operator=(const InteractionFixture&) = delete;

    // Fills the history off the main thread and makes the model on it.
    QCoro::Task<> open();

    JoulemarksModel& model() { return *model_; }
    const ShownState& shown() const { return model_->published(); }
    Date base() const { return base_; }
    const std::filesystem::path& database() const { return database_; }

    // Runs `work` with the fixture store on the store's own executor and hands back its result.
    template <typename Work> auto onStore(Work work)
    {
        return store_->run(std::stop_token(), std::move(work));
    }

    // Waits until `settled` holds on what the model shows, while the model's own tasks run; fails
    // with `failure` when it still does not after 5 s.
    QCoro::Task<> settle(const char* failure, ShownCondition settled) const;
    // A fixed pause with the event loop running.
    static QCoro::Task<> pause(double seconds);

    // Takes a table of the history out of service, so that every query of it fails, and puts it
    // back. From a successful outage on, `close` puts it back as well.
    void takeProcessesOutOfService();
    void restoreProcesses();
    void takeApplicationsOutOfService();
    void restoreApplications();

    // Every way out of the check: repairs the tables taken out of service (ignoring the outcome),
    // stops the model and lets go of the model and the store, so that the folder can go.
    QCoro::Task<> close();

private:
    void repairOutages() noexcept;

    FixtureFolder folder_; // declared first: removed after the store has closed
    std::filesystem::path database_;
    Date base_;
    std::shared_ptr<Actor<TelemetryStore>> store_;
    std::unique_ptr<JoulemarksModel> model_;
    bool processOutage_ = false;
    bool applicationOutage_ = false;
};

// The keys of a ranking, in its order.
std::vector<std::string> appKeys(const std::vector<AppSummary>& apps);
// Each row's identity, "pid:start", in list order.
std::vector<std::string> lifetimeKeys(const std::vector<ProcessSummary>& processes);
// Whether every row belongs to the older fixture application (pids 1000 to 1999).
bool hasOnlyOlderFixtureProcesses(const std::vector<ProcessSummary>& processes);
// Whether no text of the list repeats another.
bool allDistinct(const std::vector<std::string>& texts);

// The scenes of the check, in the order they run; each starts from the state the one before left.
// Fast range changes, an application's details, paging and a quiet refresh; ends on a range in which
// the selected application has no activity.
QCoro::Task<> verifyRangesDetailsAndPaging(InteractionFixture& fixture);
// The application absent from the new range, export reviews, and the exports of a frozen review.
QCoro::Task<> verifyAbsentAppAndExportReview(InteractionFixture& fixture);
// Failing queries, their retry, and stopping the model.
QCoro::Task<> verifyFailureRetryAndStop(InteractionFixture& fixture);

} // namespace jm::CoreVerifier
