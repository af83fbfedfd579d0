#pragma once

#include "base/Date.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/EnhancedTelemetryStatus.h"
#include "enhanced/HelperRegistration.h"
#include "measurement/DashboardRecords.h"
#include "measurement/Records.h"
#include "measurement/RunningApplications.h"
#include "measurement/SamplingEngine.h"
#include "model/ModelClock.h"
#include "model/ModelTasks.h"
#include "platform/desktop/Workspace.h"
#include "platform/service/UserDefaults.h"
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
    // What the save panel of an export shows: its title and message, the suggested file name (with
    // its extension) and the one file type it accepts, by extension ("json" or "csv").
    struct ExportDestinationRequest {
        std::string title;
        std::string message;
        std::string suggestedName;
        std::string extension;
    };

    virtual ~ModelEnvironment() = default;
    virtual bool applicationIsActive() const = 0;
    virtual bool hasVisibleWindow() const = 0;
    // Asks where to save an export; none when the user cancels. Never blocks the event loop. When
    // the token asks to stop, the panel closes and the answer is none.
    virtual QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest& request, std::stop_token token)
        = 0;
};

// The one object behind the main window: collection, the dashboard, the selected application, the
// custom window, enhanced detail and the export. It lives on the main thread; the engine and the
// store are actors it only awaits. Its published state changes through its operations, and views
// hear of a change once the operation that made it has finished its current step (`changed`).
//
// Each concern is written in a file of its own: ModelCollection.cpp, ModelSampling.cpp,
// ModelEnhanced.cpp, ModelDashboard.cpp, ModelDetails.cpp, ModelCustomWindow.cpp and ModelExport.cpp.
struct JoulemarksExportReview;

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
    // Ends collection for good once no history write is under way: no new sample starts, a save
    // already handed to the history runs to its end, and then collection stops. What closing the
    // main window, SIGTERM and the end of the login await before the program ends.
    QCoro::Task<> finishCollection();
    void updateWorkspaceSnapshot(const RunningApplications& snapshot);
    // What a notice of the desktop's applications does (a launch, an end, another active window,
    // and after a wake or a session's return): while collecting, the presence tracker observes the
    // running applications and the workspace snapshot is updated with them.
    void refreshRunningApplications();
    // The desktop's running applications, whose change notices the window's event loop watches.
    platform::Workspace& workspace() { return *workspace_; }
    AppLiveState liveState(const std::string& appKey) const;
    bool hasVisibleWindow() const;

    // Enhanced detail.
    void refreshCurrentImpact();
    void enableEnhancedTelemetry();
    void removeEnhancedTelemetry();
    void prepareEnhancedTelemetry(bool firstTime);

    // What enhanced detail works through, and the clock of the model's uptime and waits. A model
    // starts with the machine's own: the helper on the system bus, this user's registration and
    // defaults, the boot clock. A test hands in its own before it starts collection.
    struct Services {
        std::shared_ptr<EnhancedTelemetryClient> enhancedClient;
        // None when the program cannot name its bundle or the user has no configuration folder:
        // enhanced detail is then unavailable.
        std::shared_ptr<HelperRegistration> helperRegistration;
        // The user's defaults; none when the user has no configuration folder.
        std::optional<platform::UserDefaults> userDefaults;
        std::shared_ptr<ModelClock> clock;
    };
    void useServices(Services services);
    // The model's clock: the views judge the freshness of current readings and time their expiry
    // by the same uptime that stamped them.
    ModelClock& clock() const { return *clock_; }
    std::shared_ptr<ModelClock> sharedClock() const { return clock_; }
    // Whether the private history is open, and whether collection runs (the retry buttons ask).
    bool hasStore() const { return store_ != nullptr; }
    bool collectionIsRunning() const { return collectionIsRunning_; }
    // A Boolean of the user's defaults (false when missing or unreadable), and writing some.
    bool userDefault(const char* key) const;
    void setUserDefaults(const PropertyDictionary& values);
    const std::optional<platform::UserDefaults>& userDefaults() const { return userDefaults_; }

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
    // The token is the awaiting task's: a cancelled load publishes nothing.
    QCoro::Task<> loadCustomTimeline(CustomTimelineScale scale, std::stop_token token = {});
    void applyCustomRange(Date start, Date end);
    static std::optional<DateRange> validatedCustomRange(Date start, Date end, Date now);

    // Export.
    enum class ExportFormat { json, commaSeparatedText };
    bool canExport() const;
    std::optional<JoulemarksExportReview> beginExportReview(ExportFormat format);
    bool canConfirmExport(const JoulemarksExportReview& review) const;
    void confirmExport(const JoulemarksExportReview& review);
    void dismissExportReview(const QUuid& id);
    // The time part of an export's default file name: local time as "yyyy-MM-dd-HHmm".
    static std::string exportFileTimestamp();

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
    // One standard sample within the awaiting task: `token` is that task's.
    QCoro::Task<> takeSample(std::stop_token token, QUuid requestID, double expectedInterval);
    // The same in a task of its own that holds the model weakly and is stored nowhere, so that no
    // other task's cancellation drops the interval: the follow-up sample, and the one that merges
    // a fresh enhanced capture.
    void startDetachedSample(QUuid requestID, double expectedInterval);
    void publishCurrentEvidence(
        const SystemInterval& interval, const RunningApplications& running, const QUuid& evidenceRequestID);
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
    void finishBuildReregistration(const HelperRegistration::RegistrationResult& outcome, QUuid requestID);
    EnhancedTelemetryStatus currentEnhancedStatus() const;
    void stopEnhancedWork();
    void restartEnhancedCaptures();
    bool acceptEnhancedSnapshot(const RequestTicket<JoulemarksModel>& ticket, const std::stop_token& token,
        EnhancedTelemetrySnapshot snapshot);
    QCoro::Task<> sampleAfterEnhancedCapture();
    void handleEnhancedCaptureFailure(const RequestTicket<JoulemarksModel>& ticket,
        const std::stop_token& token, const std::exception_ptr& error);
    static std::shared_ptr<EnhancedTelemetryClient> standardEnhancedClient();
    static std::shared_ptr<HelperRegistration> standardHelperRegistration();
    static std::optional<platform::UserDefaults> standardUserDefaults();

    // Dashboard.
    QCoro::Task<> loadDashboard(std::int64_t generation, std::stop_token token);
    // Raises the generation by one, from the largest value to 0; returns the new value.
    std::int64_t raiseRefreshGeneration();
    void showSelectionNotice(const std::string& notice);
    void clearBannerMessage(const std::string& matching);

    // Details.
    void clearSelectedDetails(bool resetSelection);
    void loadSelectedDetails(
        const std::string& appKey, const std::shared_ptr<Actor<TelemetryStore>>& store, std::int64_t limit);
    // Whether evidence read for this application and range still belongs on screen.
    bool showsEvidenceOf(const std::string& appKey, Date start, Date end) const;
    void showEvidence(ProcessEvidenceDetails details, Date start, Date end);

    // Export.
    JoulemarksExportReview makeExportReview(ExportFormat format) const;
    QCoro::Task<> exportReview(JoulemarksExportReview review, QUuid requestID,
        std::shared_ptr<Actor<TelemetryStore>> store, std::stop_token token);
    void finishExport(const QUuid& requestID);

    // Clears a published text after `seconds` unless another text replaced it meanwhile.
    void clearPublishedTextLater(
        std::optional<std::string> Published::*field, std::string text, double seconds);

    // Owned services.
    // Shared with the tasks that await it, so a task still running when the model goes never
    // finds it gone, and releasing the model never waits for a capture.
    std::shared_ptr<Actor<SamplingEngine>> engine_ = std::make_shared<Actor<SamplingEngine>>();
    std::unique_ptr<platform::Workspace> workspace_;
    AppPresenceTracker presenceTracker_;
    std::shared_ptr<EnhancedTelemetryClient> enhancedClient_ = standardEnhancedClient();
    std::shared_ptr<HelperRegistration> helperRegistration_ = standardHelperRegistration();
    std::optional<platform::UserDefaults> userDefaults_ = standardUserDefaults();
    // The model's uptime and waits: every concern reads uptime and sleeps through it.
    std::shared_ptr<ModelClock> clock_ = ModelClock::boottime();
    // Where captures start: never on the main thread.
    SerialExecutor enhancedWorker_;
    std::shared_ptr<ModelEnvironment> environment_;

    // History store.
    std::shared_ptr<Actor<TelemetryStore>> store_;
    // The opening in progress, which concurrent callers join.
    std::optional<SharedOutcome<std::shared_ptr<Actor<TelemetryStore>>>> storeOpeningTask_;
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
    // Clears the transient message when its time is up; a newer message, or the model going, cancels it.
    std::optional<ModelTask> transientMessageTask_;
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

// Everything an export will contain, frozen when the user asks for it.
struct JoulemarksExportReview {
    QUuid id;
    JoulemarksModel::ExportFormat format = JoulemarksModel::ExportFormat::json;
    DashboardSnapshot snapshot;
    std::string windowLabel; // the short label, as in "30m" or "Last week"
    std::string spokenWindowLabel; // as in "30 minutes" or "Custom window"
    Date reviewedAt;
    std::unordered_map<std::string, AppCurrentEvidence> currentEvidence;
    std::unordered_map<std::string, AppLiveState> currentStates;
    double currentUptime = 0; // uptime at review time, against which the readings are judged
};

} // namespace jm
