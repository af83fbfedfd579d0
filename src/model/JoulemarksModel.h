#pragma once

#include "base/Date.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/EnhancedTelemetryStatus.h"
#include "measurement/DashboardRecords.h"
#include "measurement/Records.h"
#include "measurement/RunningApplications.h"
#include "measurement/SamplingEngine.h"
#include "model/ModelTasks.h"
#include "store/TelemetryStore.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jm {

// What the status pill shows.
struct CollectionState {
    enum class Kind { paused, unavailable, starting, collecting };
    Kind kind = Kind::starting;
    std::string reason; // for paused and unavailable

    static CollectionState paused(std::string reason) { return {Kind::paused, std::move(reason)}; }
    static CollectionState unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    static CollectionState starting() { return {Kind::starting, {}}; }
    static CollectionState collecting() { return {Kind::collecting, {}}; }
    bool operator==(const CollectionState&) const = default;
};

// What the model needs of the window and the application around it: whether the application is
// active, whether a window of it is visible, and the save panel of an export. The window gives one;
// without a display the model runs with a headless one.
class ModelEnvironment {
public:
    virtual ~ModelEnvironment() = default;
    virtual bool applicationIsActive() const = 0;
    virtual bool hasVisibleWindow() const = 0;
    // Asks where to save an export; none when the user cancels. Never blocks the event loop.
    virtual QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const std::string& suggestedName, const std::string& extension)
        = 0;
};

// The one object behind the main window: collection, the dashboard, the selected application, the
// custom window, enhanced detail and the export. It lives on the main thread; the engine and the
// store are actors it only awaits. Its published state changes through its operations, and views
// hear of a change once the operation that made it has finished its current step (`changed`).
//
// Each concern is written in a file of its own: ModelCollection.cpp, ModelSampling.cpp,
// ModelEnhanced.cpp, ModelDashboard.cpp, ModelDetails.cpp, ModelCustomWindow.cpp and ModelExport.cpp.
class JoulemarksModel : public QObject {
    Q_OBJECT

public:
    explicit JoulemarksModel(std::shared_ptr<Actor<TelemetryStore>> store = nullptr,
        std::shared_ptr<ModelEnvironment> environment = nullptr, QObject* parent = nullptr);
    ~JoulemarksModel() override;

    // Published state: read by the views.
    struct Published {
        std::unordered_map<std::string, AppLiveState> currentAppStates;
        std::unordered_map<std::string, AppCurrentEvidence> currentEvidence;
        bool refreshingCurrentImpact = false;
        DashboardSnapshot dashboard = DashboardSnapshot::empty();
        bool dashboardLoading = false;
        std::optional<std::string> dashboardMessage;
        bool isExporting = false;
        AnalysisWindow window = AnalysisWindow::fifteenMinutes;
        DateRange customRange;
        std::vector<BatteryTimelineColumn> customTimeline;
        bool customTimelineLoading = false;
        std::optional<std::string> customTimelineMessage;
        CustomTimelineScale customTimelineScale = CustomTimelineScale::hour;
        std::optional<std::string> selectedAppKey;
        std::vector<ProcessSummary> selectedProcesses;
        std::vector<AppActivityPoint> selectedActivityHistory;
        bool selectedDetailsLoading = false;
        std::optional<std::string> selectedDetailsMessage;
        std::int64_t selectedProcessTotalCount = 0;
        bool selectedProcessesLoadingMore = false;
        CollectionState collectionState = CollectionState::starting();
        std::optional<std::string> bannerMessage;
        std::optional<std::string> exportMessage;
        std::optional<std::string> selectionNotice;
        bool showsMethodology = false;
        bool showsEnhancedTelemetry = false;
        EnhancedTelemetryStatus enhancedStatus
            = EnhancedTelemetryStatus::disabled(); // read at initialisation
        std::optional<std::string> enhancedMessage;
        bool enhancedActionInProgress = false;
    };
    const Published& published() const { return published_; }

    // The two sheet flags the views set themselves.
    void setShowsMethodology(bool shows);
    void setShowsEnhancedTelemetry(bool shows);

    // Collection lifecycle, session events and running applications.
    void startCollection();
    void resumeCollection();
    void handleSessionEvent(SessionEventType type, const std::string& detail);
    void stopCollection();
    void updateWorkspaceSnapshot(const RunningApplications& snapshot);
    AppLiveState liveState(const std::string& appKey) const;
    bool hasVisibleWindow() const;

    // Enhanced detail.
    void refreshCurrentImpact();
    void enableEnhancedTelemetry();
    void removeEnhancedTelemetry();
    void prepareEnhancedTelemetry(bool firstTime);

    // Dashboard and selection.
    void refreshDashboard(double afterSeconds = 0);
    bool windowMatchesAccepted() const;
    void selectWindow(AnalysisWindow window);
    void selectApp(const std::optional<std::string>& appKey);
    const AppSummary* selectedApp() const;

    // Selected application's details.
    void loadMoreProcesses();
    void reloadSelectedDetails();

    // Custom window.
    QCoro::Task<> loadCustomTimeline(CustomTimelineScale scale);
    void applyCustomRange(Date start, Date end);
    static std::optional<DateRange> validatedCustomRange(Date start, Date end, Date now);

    // Export.
    enum class ExportFormat { json, commaSeparatedText };
    struct ExportReview {
        QUuid id;
        ExportFormat format = ExportFormat::json;
        DashboardSnapshot snapshot;
        std::string windowLabel;
        std::string windowShortLabel;
        Date createdAt;
        std::unordered_map<std::string, AppCurrentEvidence> currentEvidence;
        std::unordered_map<std::string, AppLiveState> currentStates;
        double uptime = 0;
    };
    bool canExport() const;
    std::optional<ExportReview> beginExportReview(ExportFormat format);
    bool canConfirmExport(const ExportReview& review) const;
    void confirmExport(const ExportReview& review);
    void dismissExportReview(const QUuid& id);

    // Derivations from a workspace snapshot and the current readings.
    static std::unordered_map<std::string, std::vector<RunningAppIdentity>> identitiesByAppKey(
        const std::vector<RunningAppIdentity>& identities);
    static std::unordered_map<std::string, std::set<std::int32_t>> processIDsByAppKey(
        const RunningApplications& snapshot);
    static std::unordered_map<std::string, AppCurrentEvidence> filterEvidence(
        const std::unordered_map<std::string, AppCurrentEvidence>& evidence,
        const std::unordered_set<std::string>& keys);

signals:
    // Published state changed; sent once per turn of the event loop at most.
    void changed();

private:
    // Publishing: every write goes through here, so views hear of it after the current step.
    Published& publish();
    void announceChanges();

    // Collection.
    void sampleCompleted();
    void startSamplingLoop(bool refreshesDashboardFirst);
    QCoro::Task<> samplingLoop(std::stop_token token, QUuid requestID, bool refreshesDashboardFirst);
    QCoro::Task<std::shared_ptr<Actor<TelemetryStore>>> openStore();
    QCoro::Task<> takeSample(QUuid requestID, double expectedInterval);
    void updateBanner(const std::optional<std::string>& message);

    // Enhanced detail.
    std::pair<double, double> enhancedCaptureSchedule() const;
    void startEnhancedCapture(bool manual, double now);
    void scheduleEnhancedRecovery(double delay, bool usesSchedule);
    void cancelEnhancedCapture();
    void cancelEnhancedRecovery();
    void clearCurrentEnergyImpact();
    void showTransientEnhancedMessage(const std::string& message);
    void registerEnhancedTelemetry(bool showsSetupOnApproval);
    void reregisterEnhancedTelemetryForBuild();

    // Dashboard.
    QCoro::Task<> loadDashboard(std::int64_t generation);
    void showSelectionNotice(const std::string& notice);
    void clearBannerMessage(const std::string& matching);

    // Details.
    void clearSelectedDetails(bool resetSelection);
    void loadSelectedDetails(
        const std::string& appKey, std::shared_ptr<Actor<TelemetryStore>> store, std::int64_t limit);

    // Export.
    ExportReview makeExportReview(ExportFormat format) const;
    QCoro::Task<> exportReview(ExportReview review);

    // Owned services.
    Actor<SamplingEngine> engine_;
    AppPresenceTracker presenceTracker_;
    std::shared_ptr<EnhancedTelemetryClient> enhancedClient_;
    std::shared_ptr<ModelEnvironment> environment_;

    // History store.
    std::shared_ptr<Actor<TelemetryStore>> store_;
    std::optional<ModelTask> storeOpeningTask_;
    QUuid storeOpeningRequestID_ = QUuid::createUuid();

    // Collection and sampling.
    std::optional<ModelTask> samplingTask_;
    QUuid samplingRequestID_ = QUuid::createUuid();
    bool collectionIsRunning_ = false;
    bool collectionIsSuspended_ = false;
    bool sampleInProgress_ = false;
    bool sampleRequestedAfterCurrentCapture_ = false;
    QUuid currentEvidenceRequestID_ = QUuid::createUuid();
    std::optional<double> lastStandardCaptureUptime_;
    double expectedIntervalForNextCapture_ = 30;

    // Dashboard.
    std::optional<ModelTask> refreshTask_;
    std::int64_t refreshGeneration_ = 0;
    AnalysisWindow acceptedWindow_ = AnalysisWindow::fifteenMinutes;
    std::optional<DateRange> acceptedCustomRange_;

    // Selected application and custom timeline.
    std::optional<ModelTask> selectedDetailsTask_;
    std::optional<ModelTask> selectedPaginationTask_;
    std::optional<std::pair<Date, Date>> selectedEvidenceRange_;
    std::int64_t selectedProcessVisibleCount_ = 20;
    QUuid customTimelineRequestID_ = QUuid::createUuid();
    QUuid selectedProcessRequestID_ = QUuid::createUuid();

    // Enhanced detail.
    std::optional<ModelTask> enhancedCaptureTask_;
    QUuid enhancedCaptureRequestID_ = QUuid::createUuid();
    std::optional<ModelTask> enhancedRecoveryTask_;
    QUuid enhancedRecoveryRequestID_ = QUuid::createUuid();
    std::optional<EnhancedTelemetrySnapshot> pendingEnhanced_;
    std::optional<double> lastEnhancedAttemptUptime_;
    int enhancedFailureCount_ = 0;
    bool preparedEnhancedTelemetry_ = false;
    QUuid enhancedRegistrationRequestID_ = QUuid::createUuid();

    // Workspace, battery and banners.
    BatterySnapshot latestBattery_;
    std::unordered_map<std::string, std::set<std::int32_t>> currentProcessIDs_;
    bool hasWorkspaceSnapshot_ = false;
    std::optional<std::string> collectionBannerMessage_;

    // Export and dashboard bookkeeping.
    std::optional<ModelTask> exportTask_;
    QUuid exportRequestID_ = QUuid::createUuid();
    std::optional<QUuid> exportReviewID_;
    bool hasAcceptedDashboard_ = false;
    std::optional<double> lastQuietRefreshUptime_;

    Published published_;
    bool changeAnnounced_ = false;
};

} // namespace jm
