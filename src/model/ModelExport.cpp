// Exporting the shown window: a review freezes what the file will hold, and saving asks where to
// put it and writes the frozen contents there in one piece.

#include "model/JoulemarksModel.h"

#include "base/Paths.h"
#include "base/SerialExecutor.h"

#include <ctime>

namespace jm {
namespace {

constexpr std::string_view saveFailedMessage = "The export could not be saved. Your history was not changed.";
constexpr std::string_view panelTitle = "Export selected time range";
constexpr double exportMessageSeconds = 8;

std::string formatName(JoulemarksModel::ExportFormat format)
{
    return format == JoulemarksModel::ExportFormat::json ? "JSON" : "CSV";
}

std::string fileExtension(JoulemarksModel::ExportFormat format)
{
    return format == JoulemarksModel::ExportFormat::json ? "json" : "csv";
}

ModelEnvironment::ExportDestinationRequest destinationRequest(const JoulemarksExportReview& review)
{
    ModelEnvironment::ExportDestinationRequest request;
    request.title = std::string(panelTitle);
    request.message = "Saves the " + formatName(review.format)
        + " report you reviewed for the selected window (" + review.spokenWindowLabel
        + "), including every application in that interval. The reviewed contents stay fixed while live "
          "measurement continues.";
    request.extension = fileExtension(review.format);
    // The time is the panel's, not the review's: the name says when the file was saved.
    request.suggestedName = "Joulemarks-" + review.windowLabel + "-" + JoulemarksModel::exportFileTimestamp()
        + "." + request.extension;
    return request;
}

// Writes the file on a worker of its own, so the main thread stays free while the data reaches the
// disk; the worker is joined when the write has ended. A write is never cancelled halfway: the file
// is replaced whole or left alone. Both texts must outlive the wait.
QCoro::Task<> writeExportFile(const std::string& data, const std::string& destination)
{
    SerialExecutor writer;
    ActorCall<void> write(writer, std::stop_token {},
        [&] { TelemetryStore::writeExportAtomically(data, std::filesystem::path(destination)); });
    co_await write;
}

} // namespace

bool JoulemarksModel::canExport() const
{
    return store_ && !published_.isExporting && !published_.dashboardLoading && !published_.dashboardMessage
        && windowMatchesAccepted() && published_.dashboard.sampleCount > 0;
}

std::optional<JoulemarksExportReview> JoulemarksModel::beginExportReview(ExportFormat format)
{
    if (!canExport())
        return std::nullopt;
    JoulemarksExportReview review = makeExportReview(format);
    exportReviewID_ = review.id;
    return review;
}

JoulemarksExportReview JoulemarksModel::makeExportReview(ExportFormat format) const
{
    JoulemarksExportReview review;
    review.id = QUuid::createUuid();
    review.format = format;
    review.snapshot = published_.dashboard;
    review.windowLabel = std::string(shortLabel(acceptedWindow_));
    review.spokenWindowLabel = std::string(label(acceptedWindow_));
    review.reviewedAt = Date::now();
    // Current readings are only trustworthy while enhanced detail is working.
    if (published_.enhancedStatus.kind() == EnhancedTelemetryStatus::Kind::ready)
        review.currentEvidence = published_.currentEvidence;
    for (const auto& app : review.snapshot.apps) {
        auto state = published_.currentAppStates.find(app.key);
        if (state != published_.currentAppStates.end())
            review.currentStates[app.key] = state->second;
        else
            review.currentStates[app.key]
                = hasWorkspaceSnapshot_ ? AppLiveState::notOpen : AppLiveState::unknown;
    }
    review.currentUptime = clock_->uptime(); // the clock that stamped the current readings
    return review;
}

void JoulemarksModel::dismissExportReview(const QUuid& id)
{
    if (exportReviewID_ == id)
        exportReviewID_.reset();
}

bool JoulemarksModel::canConfirmExport(const JoulemarksExportReview& review) const
{
    return !published_.isExporting && exportReviewID_ == review.id && store_;
}

void JoulemarksModel::confirmExport(const JoulemarksExportReview& review)
{
    if (!canConfirmExport(review))
        return;
    exportReviewID_.reset();
    exportRequestID_ = QUuid::createUuid();
    auto& state = publish();
    state.isExporting = true;
    state.exportMessage.reset();
    QPointer<JoulemarksModel> model(this);
    exportTask_ = ModelTask::start([model, review, requestID = exportRequestID_, store = store_](
                                       std::stop_token token) -> QCoro::Task<> {
        if (model)
            co_await model->exportReview(review, requestID, store, token);
    });
}

QCoro::Task<> JoulemarksModel::exportReview(JoulemarksExportReview review, QUuid requestID,
    std::shared_ptr<Actor<TelemetryStore>> store, std::stop_token token)
{
    RequestTicket ticket(this, &JoulemarksModel::exportRequestID_, requestID);
    auto isCurrent = [&] { return !token.stop_requested() && ticket.isCurrent(); };
    bool failed = false;
    std::optional<ExportDocuments> documents;
    try {
        documents = co_await store->run(token, [&review](TelemetryStore& history) {
            return history.exportReport(review.snapshot, review.currentEvidence, review.currentStates,
                review.reviewedAt, review.currentUptime);
        });
    } catch (const CancellationError&) {
    } catch (...) {
        failed = true;
    }
    if (!ticket.owner())
        co_return;

    std::optional<std::string> destination;
    if (documents && isCurrent()) {
        // Kept for the whole wait: the panel belongs to the environment.
        std::shared_ptr<ModelEnvironment> environment = environment_;
        ModelEnvironment::ExportDestinationRequest request = destinationRequest(review);
        if (environment)
            destination = co_await environment->chooseExportDestination(request, token);
        if (!ticket.owner())
            co_return;
    }
    if (destination && isCurrent()) {
        const std::string& data = review.format == ExportFormat::json ? documents->json : documents->csv;
        try {
            co_await writeExportFile(data, *destination);
        } catch (...) {
            failed = true;
        }
        if (!ticket.owner())
            co_return;
        if (!failed && isCurrent()) {
            clearBannerMessage(std::string(saveFailedMessage));
            std::string message = "Export saved to " + lastPathComponent(*destination) + ".";
            publish().exportMessage = message;
            clearPublishedTextLater(&Published::exportMessage, message, exportMessageSeconds);
        }
    }
    if (failed && isCurrent())
        publish().bannerMessage = std::string(saveFailedMessage);
    finishExport(requestID);
}

void JoulemarksModel::finishExport(const QUuid& requestID)
{
    if (exportRequestID_ != requestID)
        return;
    exportTask_.reset();
    if (published_.isExporting)
        publish().isExporting = false;
}

std::string JoulemarksModel::exportFileTimestamp()
{
    std::time_t now = std::time(nullptr);
    tzset(); // the user may have changed the time zone since the last export
    std::tm local {};
    char text[32] = {};
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%d-%H%M", &local) == 0)
        return "unknown-time";
    return text;
}

} // namespace jm
