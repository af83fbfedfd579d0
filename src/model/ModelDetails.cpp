// The selected application's retained evidence over the shown range: its process instances, read
// from the first row up to the number wanted, and its activity history.

#include "model/JoulemarksModel.h"

#include "store/ProcessEvidence.h"

#include <algorithm>

namespace jm {
namespace {

constexpr std::string_view detailsFailedMessage
    = "Process evidence could not be loaded. Your saved history is unchanged.";
constexpr std::string_view moreFailedMessage
    = "More process evidence could not be loaded. Your saved history is unchanged.";

constexpr std::int64_t rowsPerPage = 20;

// One read of the application's rows from the first on, with its activity history, in one read
// transaction on the store's executor. Empty when the read failed or was cancelled.
struct EvidenceRead {
    std::optional<ProcessEvidenceDetails> details;
    bool failed = false;
};

// Reads from row 0 up to the limit, so the result replaces the rows on screen and is never
// appended. A cancelled read leaves failed unset, which keeps callers from showing an error for
// it.
QCoro::Task<EvidenceRead> readEvidence(std::shared_ptr<Actor<TelemetryStore>> store, std::stop_token token,
    std::string appKey, Date start, Date end, std::int64_t limit)
{
    EvidenceRead read;
    // Named rather than a temporary of the await: g++ 12 destroys such temporaries twice, which a
    // capture that owns memory does not survive.
    auto page
        = [=](TelemetryStore& history) { return history.processEvidencePage(appKey, start, end, limit, 0); };
    try {
        read.details = co_await store->run(token, std::move(page));
    } catch (const CancellationError&) {
    } catch (...) {
        read.failed = true;
    }
    co_return read;
}

} // namespace

// Abandons both the details read and the paging read. Without resetSelection the rows, their count
// and their range stay, so a reload can keep them on screen. The selected key itself is left to
// the caller.
void JoulemarksModel::clearSelectedDetails(bool resetSelection)
{
    // Both reads hold tickets on this identifier, so renewing it shuts out a result that arrives
    // despite the cancellation.
    selectedProcessRequestID_ = QUuid::createUuid();
    if (selectedDetailsTask_)
        selectedDetailsTask_->cancel();
    selectedDetailsTask_.reset();
    if (selectedPaginationTask_)
        selectedPaginationTask_->cancel();
    selectedPaginationTask_.reset();

    auto& state = publish();
    // The abandoned tasks no longer hold a current ticket and will not lower these flags
    // themselves, so it has to happen here.
    state.selectedDetailsLoading = false;
    state.selectedProcessesLoadingMore = false;
    state.selectedDetailsMessage.reset();
    if (resetSelection) {
        selectedEvidenceRange_.reset();
        selectedProcessVisibleCount_ = rowsPerPage;
        state.selectedProcesses.clear();
        state.selectedActivityHistory.clear();
        state.selectedProcessTotalCount = 0;
    }
}

// Expects the dashboard to hold its accepted snapshot already, as the range is taken from it. The
// task copies the key, since the caller's reference may point into the published state.
void JoulemarksModel::loadSelectedDetails(
    const std::string& appKey, const std::shared_ptr<Actor<TelemetryStore>>& store, std::int64_t limit)
{
    Date start = published_.dashboard.rangeStart;
    Date end = published_.dashboard.rangeEnd;
    // A fixed window slides: its rows stay on screen while they are read again. A battery session
    // that started anew or another custom range is other evidence, so its rows go at once.
    bool otherRange = !selectedEvidenceRange_;
    // Only the start tells sessions apart: one that began at 9:00 and now ends at 10:05 instead of
    // 10:00 keeps its rows, while a new start clears them. A custom range must match at both ends.
    if (selectedEvidenceRange_ && published_.window == AnalysisWindow::session)
        otherRange = selectedEvidenceRange_->first != start;
    else if (selectedEvidenceRange_ && published_.window == AnalysisWindow::custom)
        otherRange = selectedEvidenceRange_->first != start || selectedEvidenceRange_->second != end;
    clearSelectedDetails(otherRange);

    // Set after the clear, which may have put the count back to one page.
    selectedProcessVisibleCount_ = std::max(rowsPerPage, limit);
    selectedProcessRequestID_ = QUuid::createUuid();
    publish().selectedDetailsLoading = true;

    // Taken after the last renewal of the identifier; an earlier ticket would be stale from the
    // start and its result discarded.
    RequestTicket ticket(this, &JoulemarksModel::selectedProcessRequestID_);
    selectedDetailsTask_ = ModelTask::start(
        [ticket, store, appKey, start, end, limit](std::stop_token token) -> QCoro::Task<> {
            if (!ticket.owner())
                co_return;
            EvidenceRead read
                = co_await readEvidence(store, token, appKey, start, end, std::max(limit, rowsPerPage));
            // Fetched again after the wait, because the model may have gone while the store was
            // reading.
            JoulemarksModel* model = ticket.owner();
            if (!model)
                co_return;
            // Besides the ticket, the application and both ends of the range must still match, so
            // rows never appear under a dashboard they were not read for.
            bool current
                = !token.stop_requested() && ticket.isCurrent() && model->showsEvidenceOf(appKey, start, end);
            if (current && read.details) {
                model->showEvidence(std::move(*read.details), start, end);
            } else if (current && read.failed) {
                model->publish().selectedDetailsMessage = std::string(detailsFailedMessage);
            }
            // Only the current request ends the loading state and releases the handle. A stale one
            // would otherwise drop the task that replaced it.
            if (ticket.isCurrent()) {
                model->publish().selectedDetailsLoading = false;
                model->selectedDetailsTask_.reset();
            }
        });
}

bool JoulemarksModel::showsEvidenceOf(const std::string& appKey, Date start, Date end) const
{
    const auto& shown = published_;
    return shown.selectedAppKey == appKey && shown.dashboard.rangeStart == start
        && shown.dashboard.rangeEnd == end;
}

// Replaces rows, history and total together, and remembers their range so that the next load can
// tell whether they may stay on screen.
void JoulemarksModel::showEvidence(ProcessEvidenceDetails details, Date start, Date end)
{
    auto& state = publish();
    state.selectedProcesses = std::move(details.items);
    state.selectedActivityHistory = std::move(details.activity);
    state.selectedProcessTotalCount = details.totalCount;
    selectedEvidenceRange_ = std::pair(start, end);
}

// Extends the list by reading it again from the first row with a larger limit: with 20 rows shown
// it asks for 40 and replaces all of them. It does nothing while another read is outstanding, when
// all rows are shown, or when the dashboard does not match the chosen window.
void JoulemarksModel::loadMoreProcesses()
{
    const auto& shown = published_;
    if (shown.dashboardLoading || shown.dashboardMessage || !windowMatchesAccepted()
        || shown.selectedDetailsLoading || shown.selectedProcessesLoadingMore
        || std::int64_t(shown.selectedProcesses.size()) >= shown.selectedProcessTotalCount
        || !shown.selectedAppKey || !store_)
        return;

    std::size_t shownRows = shown.selectedProcesses.size();
    std::int64_t limit = std::int64_t(shownRows) + rowsPerPage;
    Date start = shown.dashboard.rangeStart;
    Date end = shown.dashboard.rangeEnd;
    std::string appKey = *shown.selectedAppKey;
    // Stays raised if the page fails, so that a retry or a dashboard refresh asks for the larger
    // number.
    selectedProcessVisibleCount_ = limit;
    // The details identifier is copied, not renewed: the next details request, which renews it,
    // also abandons this page.
    RequestTicket ticket(this, &JoulemarksModel::selectedProcessRequestID_);
    auto& loading = publish();
    loading.selectedDetailsMessage.reset();
    loading.selectedProcessesLoadingMore = true;

    selectedPaginationTask_ = ModelTask::start([ticket, store = store_, appKey, start, end, limit, shownRows](
                                                   std::stop_token token) -> QCoro::Task<> {
        if (!ticket.owner())
            co_return;
        EvidenceRead read = co_await readEvidence(store, token, appKey, start, end, limit);
        JoulemarksModel* model = ticket.owner();
        if (!model)
            co_return;
        bool current
            = !token.stop_requested() && ticket.isCurrent() && model->showsEvidenceOf(appKey, start, end);
        // The limit was worked out from the rows shown at the start, so the page is accepted only
        // if that number has not changed.
        if (current && read.details && model->published_.selectedProcesses.size() == shownRows) {
            model->showEvidence(std::move(*read.details), start, end);
        } else if (current && read.failed) {
            // The rows already on screen stay; only the message is added.
            model->publish().selectedDetailsMessage = std::string(moreFailedMessage);
        }
        if (ticket.isCurrent()) {
            model->publish().selectedProcessesLoadingMore = false;
            model->selectedPaginationTask_.reset();
        }
    });
}

// The retry after a failure, skipped while a read is running. If paging from 20 to 40 rows failed,
// the visible count is already 40, so the retry asks for 40 and not for the 20 still shown.
void JoulemarksModel::reloadSelectedDetails()
{
    const auto& shown = published_;
    if (shown.dashboardLoading || shown.dashboardMessage || !windowMatchesAccepted()
        || shown.selectedDetailsLoading || shown.selectedProcessesLoadingMore || !shown.selectedAppKey
        || !store_)
        return;
    std::int64_t rows
        = std::max({rowsPerPage, selectedProcessVisibleCount_, std::int64_t(shown.selectedProcesses.size())});
    loadSelectedDetails(*shown.selectedAppKey, store_, rows);
}

} // namespace jm
