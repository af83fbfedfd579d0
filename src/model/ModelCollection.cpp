// Collection's lifecycle: starting, pausing around sleep and user switches, resuming and stopping;
// the session boundaries handed to the engine; the follow-up sample; and the running applications
// as the sidebar and the detail column see them.

#include "model/JoulemarksModel.h"

#include <algorithm>

namespace jm {
namespace {

// A sample younger than this makes a resume only refresh the dashboard.
constexpr double freshSampleSeconds = 5;

// Foreground when one of the application's processes has the focus; background only while the
// desktop says who has it, since an application it says nothing of is merely open.
AppLiveState liveStateOf(const std::vector<RunningAppIdentity>& group)
{
    auto has = [&](auto test) { return std::any_of(group.begin(), group.end(), test); };
    if (has([](const RunningAppIdentity& identity) { return identity.isActive; }))
        return AppLiveState::foreground;
    if (has([](const RunningAppIdentity& identity) { return !identity.focusKnown; }))
        return AppLiveState::open;
    return AppLiveState::background;
}

constexpr const char* sleepingReason = "The Mac is sleeping";
constexpr const char* userSwitchReason = "The user session changed";
constexpr const char* stoppedReason = "Collection stopped";

// Boundaries in the machine's life: what was measured before them says nothing about now.
bool isBoundary(SessionEventType type)
{
    switch (type) {
    case SessionEventType::sleep:
    case SessionEventType::wake:
    case SessionEventType::reboot:
    case SessionEventType::userSwitch:
    case SessionEventType::telemetryGap:
    case SessionEventType::clockChange:
        return true;
    case SessionEventType::launch:
    case SessionEventType::unplugged:
    case SessionEventType::charging:
    case SessionEventType::permissionChange:
        return false;
    }
    return false;
}

} // namespace

void JoulemarksModel::startCollection()
{
    if (collectionIsRunning_)
        return;
    collectionIsRunning_ = true;
    collectionIsSuspended_ = false;
    bool storeWasAbsent = !store_;
    {
        auto& state = publish();
        state.dashboardMessage.reset();
        if (storeWasAbsent)
            state.dashboardLoading = true;
    }
    RunningApplications running = runningApplicationIdentities(*workspace_);
    presenceTracker_.observe(running, clock_->uptime());
    updateWorkspaceSnapshot(running);

    bool firstTime = !preparedEnhancedTelemetry_;
    preparedEnhancedTelemetry_ = true;
    prepareEnhancedTelemetry(firstTime);

    publish().collectionState = CollectionState::starting();
    startSamplingLoop(storeWasAbsent);
}

void JoulemarksModel::resumeCollection()
{
    if (collectionIsRunning_) {
        if (collectionIsSuspended_) {
            collectionIsSuspended_ = false;
            publish().collectionState = CollectionState::starting();
            if (collectionIsRunning_)
                prepareEnhancedTelemetry(false);
        } else {
            prepareEnhancedTelemetry(false);
        }
    }
    refreshDashboard(0);
    if (!collectionIsRunning_ || !store_)
        return;
    if (sampleInProgress_) {
        // Only a boundary since the last standard capture makes the running sample insufficient.
        if (!lastStandardCaptureUptime_)
            sampleRequestedAfterCurrentCapture_ = true;
        return;
    }
    double now = clock_->uptime();
    if (lastStandardCaptureUptime_ && *lastStandardCaptureUptime_ <= now
        && now - *lastStandardCaptureUptime_ < freshSampleSeconds)
        return;
    startSamplingLoop(false);
}

void JoulemarksModel::handleSessionEvent(SessionEventType type, const std::string& detail)
{
    if (!collectionIsRunning_)
        return;
    if (isBoundary(type)) {
        currentEvidenceRequestID_ = QUuid::createUuid();
        publish().currentEvidence.clear();
        lastStandardCaptureUptime_.reset();
        presenceTracker_.reset();
        cancelEnhancedCapture();
        cancelEnhancedRecovery();
        lastEnhancedAttemptUptime_.reset();
        if (type == SessionEventType::sleep || type == SessionEventType::userSwitch)
            collectionIsSuspended_ = true;
        else if (type == SessionEventType::wake || type == SessionEventType::reboot)
            collectionIsSuspended_ = false;
        if (!collectionIsSuspended_ && sampleInProgress_)
            sampleRequestedAfterCurrentCapture_ = true;
        if (type == SessionEventType::userSwitch)
            publish().collectionState = CollectionState::paused(userSwitchReason);
        else if (type == SessionEventType::sleep)
            publish().collectionState = CollectionState::paused(sleepingReason);
        else if (collectionIsRunning_ && !collectionIsSuspended_)
            publish().collectionState = CollectionState::starting();
    }
    // Queued on the engine now, not on a later turn: whatever sample is asked for after this call
    // reaches the engine behind the event and carries it into its interval.
    engine_->post([type, detail](SamplingEngine& engine) { engine.record(type, detail); });
}

void JoulemarksModel::stopCollection()
{
    collectionIsRunning_ = false;
    collectionIsSuspended_ = false;

    samplingRequestID_ = QUuid::createUuid();
    if (samplingTask_)
        samplingTask_->cancel();
    samplingTask_.reset();
    sampleRequestedAfterCurrentCapture_ = false;

    currentEvidenceRequestID_ = QUuid::createUuid();
    publish().currentEvidence.clear();
    lastStandardCaptureUptime_.reset();
    presenceTracker_.reset();
    engine_->post(
        [](SamplingEngine& engine) { engine.record(SessionEventType::telemetryGap, stoppedReason); });

    raiseRefreshGeneration();
    if (refreshTask_)
        refreshTask_->cancel();
    refreshTask_.reset();
    publish().dashboardLoading = false;

    clearSelectedDetails(false);

    customTimelineRequestID_ = QUuid::createUuid();
    publish().customTimelineLoading = false;

    // Cancelling the export's task also closes a save panel that is still asking.
    exportRequestID_ = QUuid::createUuid();
    exportReviewID_.reset();
    if (exportTask_)
        exportTask_->cancel();
    exportTask_.reset();
    publish().isExporting = false;

    cancelEnhancedCapture();
    cancelEnhancedRecovery();
    enhancedRegistrationRequestID_ = QUuid::createUuid();
    publish().enhancedActionInProgress = false;
    lastEnhancedAttemptUptime_.reset();
    if (enhancedClient_)
        enhancedClient_->invalidate();

    publish().collectionState = CollectionState::paused(stoppedReason);
}

void JoulemarksModel::sampleCompleted()
{
    sampleInProgress_ = false;
    if (!collectionIsRunning_ || collectionIsSuspended_)
        return;
    if (!sampleRequestedAfterCurrentCapture_ && !pendingEnhanced_)
        return;
    sampleRequestedAfterCurrentCapture_ = false;
    // The follow-up leaves the loop's own rhythm alone.
    startDetachedSample(samplingRequestID_, expectedIntervalForNextCapture_);
}

void JoulemarksModel::startDetachedSample(QUuid requestID, double expectedInterval)
{
    QPointer<JoulemarksModel> model(this);
    ModelTask::start([model, requestID, expectedInterval](std::stop_token token) -> QCoro::Task<> {
        if (model)
            co_await model->takeSample(token, requestID, expectedInterval);
    });
}

void JoulemarksModel::updateWorkspaceSnapshot(const RunningApplications& snapshot)
{
    std::vector<RunningAppIdentity> userFacing;
    for (const auto& [pid, identity] : snapshot) {
        if (identity.isUserFacing)
            userFacing.push_back(identity);
    }
    auto groups = identitiesByAppKey(userFacing);
    auto table = processIDsByAppKey(snapshot);

    // An application that appeared, quit or changed its processes loses its current readings.
    auto evidence = published_.currentEvidence;
    bool removed = false;
    auto forget = [&](const std::string& key) { removed = evidence.erase(key) > 0 || removed; };
    for (const auto& [key, pids] : currentProcessIDs_) {
        auto now = table.find(key);
        if (now == table.end() || now->second != pids)
            forget(key);
    }
    for (const auto& [key, pids] : table) {
        if (!currentProcessIDs_.contains(key))
            forget(key);
    }
    if (removed)
        publish().currentEvidence = std::move(evidence);
    currentProcessIDs_ = std::move(table);

    std::unordered_map<std::string, AppLiveState> states;
    for (const auto& [key, group] : groups)
        states[key] = liveStateOf(group);
    if (states != published_.currentAppStates)
        publish().currentAppStates = std::move(states);
    // The first snapshot turns every application it does not list from "unknown" to "not open",
    // which the views hear of even when no application is running.
    if (!hasWorkspaceSnapshot_)
        publish();
    hasWorkspaceSnapshot_ = true;
}

void JoulemarksModel::refreshRunningApplications()
{
    if (!collectionIsRunning_)
        return;
    RunningApplications running = runningApplicationIdentities(*workspace_);
    presenceTracker_.observe(running, clock_->uptime());
    updateWorkspaceSnapshot(running);
}

AppLiveState JoulemarksModel::liveState(const std::string& appKey) const
{
    if (auto found = published_.currentAppStates.find(appKey); found != published_.currentAppStates.end())
        return found->second;
    return hasWorkspaceSnapshot_ ? AppLiveState::notOpen : AppLiveState::unknown;
}

bool JoulemarksModel::hasVisibleWindow() const
{
    return environment_->hasVisibleWindow();
}

} // namespace jm
