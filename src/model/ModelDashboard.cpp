// The dashboard of the chosen analysis window: refreshing it, choosing the window and choosing the
// application that the detail column shows.

#include "model/JoulemarksModel.h"

#include <algorithm>
#include <limits>

namespace jm {
namespace {

constexpr std::string_view historyUnavailableMessage
    = "Private history is unavailable. Try again to reopen it; saved data is unchanged.";
constexpr std::string_view rangeFailedMessage
    = "This time range could not be prepared. Your saved history is unchanged.";
constexpr std::string_view historyOpeningMessage = "Private history is still opening. Try again in a moment.";
constexpr std::string_view noActivitySuffix
    = " has no recorded activity in this window, so System Energy is shown.";

// Seconds. Stepping quickly through several windows reads only the last one, since each choice
// cancels the refresh still waiting before it.
constexpr double windowChangeDelay = 0.08;
constexpr double selectionNoticeSeconds = 8;
constexpr std::int64_t firstProcessRows = 20;

bool hasApp(const DashboardSnapshot& snapshot, const std::string& key)
{
    return std::any_of(
        snapshot.apps.begin(), snapshot.apps.end(), [&](const AppSummary& app) { return app.key == key; });
}

} // namespace

// Makes the tickets of earlier refreshes stale. The counter returns to 0 at its maximum because
// signed overflow is undefined.
std::int64_t JoulemarksModel::raiseRefreshGeneration()
{
    refreshGeneration_
        = refreshGeneration_ == std::numeric_limits<std::int64_t>::max() ? 0 : refreshGeneration_ + 1;
    return refreshGeneration_;
}

// Replaces any outstanding refresh: the old task is cancelled and its generation outdated, then a
// new task waits and loads. Both are needed, as a cancelled task may already be past its last look
// at the token.
void JoulemarksModel::refreshDashboard(double afterSeconds)
{
    if (refreshTask_)
        refreshTask_->cancel();
    std::int64_t generation = raiseRefreshGeneration();
    // A refresh of the window already on screen keeps it there, without a loading state, until the
    // new snapshot replaces it.
    bool quiet = hasAcceptedDashboard_ && !published_.dashboardMessage && windowMatchesAccepted();
    if (!quiet) {
        auto& state = publish();
        state.dashboardLoading = true;
        state.dashboardMessage.reset();
    }
    QPointer<JoulemarksModel> model(this);
    refreshTask_
        = ModelTask::start([model, afterSeconds, generation](std::stop_token token) -> QCoro::Task<> {
              try {
                  // A cancelled wait falls through to the test below, which ends the task without
                  // touching the model.
                  co_await sleepFor(afterSeconds, token);
              } catch (const CancellationError&) { }
              if (token.stop_requested() || !model)
                  co_return;
              co_await model->loadDashboard(generation, token);
          });
}

// Reads a snapshot on the store's executor and accepts it only if the generation, window and range
// are still those it started with. An accepted snapshot then drives the details of the selected
// application, whose range comes from it.
QCoro::Task<> JoulemarksModel::loadDashboard(std::int64_t generation, std::stop_token token)
{
    RequestTicket ticket(this, &JoulemarksModel::refreshGeneration_, generation);
    // Used on the paths that finish with the model alive. A stale refresh must not reset
    // refreshTask_ either, since that would drop the handle of the newer task and leave it beyond
    // cancelling.
    auto endRefresh = [this, &ticket](bool endsLoading) {
        if (!ticket.isCurrent())
            return; // the newer refresh ends the loading state
        if (endsLoading && published_.dashboardLoading)
            publish().dashboardLoading = false;
        refreshTask_.reset();
    };

    auto store = store_;
    if (!store) {
        // While collection runs the history is still opening, and the sampling loop refreshes once it
        // is open: the loading state stays, so an empty placeholder never reads as an empty history.
        if (!collectionIsRunning_)
            publish().dashboardMessage = std::string(historyUnavailableMessage);
        endRefresh(!collectionIsRunning_);
        co_return;
    }

    // Copied before the wait, both for the store's executor to use and to compare with the user's
    // choice afterwards.
    AnalysisWindow window = published_.window;
    DateRange range = published_.customRange;
    Date now = Date::now();
    std::optional<DashboardSnapshot> snapshot;
    bool failed = false;
    try {
        snapshot = co_await store->run(
            token, [=](TelemetryStore& history) { return history.dashboardSnapshot(window, range, now); });
    } catch (const CancellationError&) {
    } catch (...) {
        failed = true;
    }
    // Nothing of the model, endRefresh included, may be used after the wait until the ticket shows
    // that it still exists.
    if (!ticket.owner())
        co_return;

    bool current = !token.stop_requested() && ticket.isCurrent() && published_.window == window
        && published_.customRange == range;
    if (current && snapshot) {
        // Keeps the depth the user has paged to: with 60 rows on screen, the refresh reads 60
        // again instead of falling back to 20.
        std::int64_t rows = std::max({firstProcessRows, selectedProcessVisibleCount_,
            std::int64_t(published_.selectedProcesses.size())});
        if (window == AnalysisWindow::session && acceptedWindow_ == AnalysisWindow::session
            && snapshot->rangeStart != published_.dashboard.rangeStart)
            rows = firstProcessRows; // the battery session started again
        // Taken before the dashboard is replaced, because the new snapshot may no longer list the
        // application and the notice still needs its name.
        std::optional<std::string> previousName;
        if (const AppSummary* shown = selectedApp())
            previousName = shown->name;

        // Records what the snapshot on screen was read for. windowMatchesAccepted compares the
        // user's choice with these two.
        acceptedWindow_ = window;
        acceptedCustomRange_ = range;
        publish().dashboard = std::move(*snapshot);
        hasAcceptedDashboard_ = true;
        if (published_.dashboardLoading)
            publish().dashboardLoading = false;

        // An application without activity in the new window cannot stay selected, so the selection
        // is dropped and a notice says why.
        if (published_.selectedAppKey && !hasApp(published_.dashboard, *published_.selectedAppKey)) {
            publish().selectedAppKey.reset();
            showSelectionNotice(previousName.value_or("The selected app") + std::string(noActivitySuffix));
        }
        if (published_.selectedAppKey)
            loadSelectedDetails(*published_.selectedAppKey, store, rows);
        else
            clearSelectedDetails(true);
    } else if (current && failed) {
        // The previous snapshot is kept, but the message blocks choosing an application and
        // loading more rows until a refresh clears it.
        clearSelectedDetails(true);
        publish().dashboardMessage = std::string(rangeFailedMessage);
    }
    // Reached after a cancelled read as well, so a refresh that is still the newest does not leave
    // the loading state on.
    endRefresh(true);
}

// Tells whether the snapshot on screen belongs to the chosen window. The range counts only for the
// custom window, so a change to it does not matter under the others.
bool JoulemarksModel::windowMatchesAccepted() const
{
    if (acceptedWindow_ != published_.window)
        return false;
    if (published_.window != AnalysisWindow::custom)
        return true;
    return acceptedCustomRange_ && *acceptedCustomRange_ == published_.customRange;
}

void JoulemarksModel::selectWindow(AnalysisWindow window)
{
    if (window == published_.window) {
        // Choosing the shown window again is the retry after a failure.
        if (!published_.dashboardMessage)
            return;
        // Without a store a refresh could only repeat the message, so the retry starts collection,
        // whose sampling loop opens the history. If collection already runs, that opening is under
        // way.
        if (store_)
            refreshDashboard(0);
        else if (!collectionIsRunning_)
            startCollection();
        return;
    }
    publish().window = window;
    clearSelectedDetails(true);
    refreshDashboard(windowChangeDelay);
    // The two shortest windows also ask for a recent sample. resumeCollection refreshes without
    // delay, which replaces the refresh queued just above.
    if (window == AnalysisWindow::fiveMinutes || window == AnalysisWindow::fifteenMinutes)
        resumeCollection();
}

void JoulemarksModel::selectApp(const std::optional<std::string>& appKey)
{
    // Clearing the selection is still allowed while the dashboard shows a failure; choosing an
    // application is not.
    if (appKey && published_.dashboardMessage)
        return;
    if (published_.selectionNotice)
        publish().selectionNotice.reset();
    // Choosing the same application again after a failure is the retry, and it keeps the number of
    // rows wanted.
    if (appKey && appKey == published_.selectedAppKey && published_.selectedDetailsMessage) {
        reloadSelectedDetails();
        return;
    }
    if (appKey == published_.selectedAppKey) {
        if (published_.selectedDetailsLoading)
            return;
        if (!published_.selectedProcesses.empty() && !published_.selectedDetailsMessage)
            return;
        // An empty or failed selection is loaded again.
    }
    clearSelectedDetails(true);
    publish().selectedAppKey = appKey;
    if (!appKey)
        return;
    if (!store_) {
        publish().selectedDetailsMessage = std::string(historyOpeningMessage);
        return;
    }
    // Details are read over the range of the accepted snapshot. Loading them now would use the
    // range of the window being left.
    if (published_.dashboardLoading || !windowMatchesAccepted()) {
        // The outstanding refresh loads the details when it applies its snapshot.
        publish().selectedDetailsLoading = true;
        return;
    }
    loadSelectedDetails(*appKey, store_, firstProcessRows);
}

// The pointer leads into the published dashboard, so it must not be kept once that dashboard is
// replaced.
const AppSummary* JoulemarksModel::selectedApp() const
{
    if (!published_.selectedAppKey)
        return nullptr;
    for (const auto& app : published_.dashboard.apps) {
        if (app.key == *published_.selectedAppKey)
            return &app;
    }
    return nullptr;
}

void JoulemarksModel::showSelectionNotice(const std::string& notice)
{
    publish().selectionNotice = notice;
    clearPublishedTextLater(&Published::selectionNotice, notice, selectionNoticeSeconds);
}

void JoulemarksModel::clearBannerMessage(const std::string& matching)
{
    // Compares the text so that a different banner, published since, is left alone.
    if (published_.bannerMessage == matching)
        publish().bannerMessage.reset();
}

// Clears the field after the wait only if it still holds this text, so a newer message is not
// removed by an older one's timer.
void JoulemarksModel::clearPublishedTextLater(
    std::optional<std::string> Published::*field, std::string text, double seconds)
{
    // The wait ends early when the model goes, so that no task sleeps on for it.
    auto untilModelGoes = std::make_shared<QMetaObject::Connection>();
    QPointer<JoulemarksModel> model(this);
    ModelTask clearing = ModelTask::start([model, field, text = std::move(text), seconds, untilModelGoes](
                                              std::stop_token token) -> QCoro::Task<> {
        try {
            co_await sleepFor(seconds, token);
        } catch (const CancellationError&) { }
        // Ends the link to the model once the wait is over, so finished tasks do not pile up on
        // its destroyed signal. The connection is shared because it is made only after the task
        // has been created.
        QObject::disconnect(*untilModelGoes);
        if (model && model->published_.*field == text)
            (model->publish().*field).reset();
    });
    *untilModelGoes = connect(this, &QObject::destroyed, [clearing] { clearing.cancel(); });
}

} // namespace jm
