// The sampling loop, the opening of the private history and one standard sample: from the running
// applications through the engine's interval to the saved row, the current readings and the
// banner.

#include "model/JoulemarksModel.h"

#include "model/SamplingSchedule.h"
#include "platform/Clock.h"
#include "platform/session/HistoryAccess.h"

#include <algorithm>

namespace jm {
namespace {

using StoreHandle = std::shared_ptr<Actor<TelemetryStore>>;

constexpr const char* historyOpenFailure
    = "Joulemarks could not open private history. No saved data was changed.";
constexpr const char* historyOpenFailureReason = "Private history could not be opened";
constexpr const char* saveFailureReason = "History could not be updated";
constexpr const char* saveFailureBanner
    = "The latest sample could not be saved. Existing history is unchanged.";
constexpr const char* heldBackBanner
    = "The latest sample was saved. Older readings are being kept until cleanup can safely verify their age.";
constexpr const char* saveFailureGapDetail = "A measured interval could not be saved";

// Windows longer than a day are re-read after a sample at most this often.
constexpr double longWindowRefreshSeconds = 120;
constexpr double longWindowThreshold = 86400;
constexpr double enhancedEvidenceAgeLimit = 300;

// Opens the history on a thread of its own, the store's executor, where the store then lives. The
// task holds nothing of the model; whoever awaits the outcome gets the store or the error.
SharedOutcome<StoreHandle> openHistoryDetached()
{
    SharedOutcome<StoreHandle> outcome;
    ModelTask::start([outcome](std::stop_token) mutable -> QCoro::Task<> {
        auto actor = std::make_shared<Actor<TelemetryStore>>();
        // Creating the folder and narrowing its mode are file-system work too: off the main
        // thread with the rest.
        auto opening = actor->create({}, [] {
            return std::make_unique<TelemetryStore>(
                platform::historyDatabasePath(), platform::readBootIdentity("/"));
        });
        try {
            co_await opening;
            outcome.resolve(actor);
        } catch (...) {
            outcome.fail(std::current_exception());
        }
    });
    return outcome;
}

// The sentence of a failed opening, with which file and what is wrong with it when the store
// could tell.
std::string openFailureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TelemetryStoreError& error) {
        if (!error.detail().empty())
            return std::string(historyOpenFailure) + " " + error.detail();
    } catch (...) { }
    return historyOpenFailure;
}

bool isBoundaryEvent(const SessionEvent& event)
{
    switch (event.type) {
    case SessionEventType::sleep:
    case SessionEventType::wake:
    case SessionEventType::reboot:
    case SessionEventType::userSwitch:
    case SessionEventType::telemetryGap:
    case SessionEventType::clockChange:
        return true;
    default:
        return false;
    }
}

bool carriesBoundary(const SystemInterval& interval)
{
    if (interval.event && isBoundaryEvent(*interval.event))
        return true;
    return std::any_of(interval.laterEvents.begin(), interval.laterEvents.end(), isBoundaryEvent);
}

} // namespace

void JoulemarksModel::startSamplingLoop(bool refreshesDashboardFirst)
{
    if (samplingTask_)
        samplingTask_->cancel();
    samplingRequestID_ = QUuid::createUuid();
    QPointer<JoulemarksModel> model(this);
    samplingTask_ = ModelTask::start([model, requestID = samplingRequestID_, refreshesDashboardFirst](
                                         std::stop_token token) -> QCoro::Task<> {
        if (model)
            co_await model->samplingLoop(token, requestID, refreshesDashboardFirst);
    });
}

// After every suspension the loop looks at `model` before touching anything of it: it holds the
// model weakly, and a released model ends it at the next check.
QCoro::Task<> JoulemarksModel::samplingLoop(
    std::stop_token token, QUuid requestID, bool refreshesDashboardFirst)
{
    QPointer<JoulemarksModel> model(this);
    auto isCurrent = [&] { return model && !token.stop_requested() && samplingRequestID_ == requestID; };
    // Whichever way the loop ends, the current one clears its own handle; a superseded one leaves
    // the newer loop's in place.
    struct EndOfLoop {
        JoulemarksModel& owner;
        const QPointer<JoulemarksModel>& model;
        QUuid requestID;
        ~EndOfLoop()
        {
            if (model && owner.samplingRequestID_ == requestID)
                owner.samplingTask_.reset();
        }
    } endOfLoop {*this, model, requestID};

    if (!store_) {
        StoreHandle opened;
        std::exception_ptr failure;
        try {
            opened = co_await openStore();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!isCurrent())
                co_return;
            collectionIsRunning_ = false;
            cancelEnhancedCapture();
            cancelEnhancedRecovery();
            if (enhancedClient_)
                enhancedClient_->invalidate();
            std::string message = openFailureMessage(failure);
            auto& state = publish();
            state.collectionState = CollectionState::unavailable(historyOpenFailureReason);
            state.dashboardLoading = false;
            state.dashboardMessage = message;
            updateBanner(message);
            co_return;
        }
        if (!isCurrent())
            co_return;
        store_ = opened;
    }

    // Seed: the newest saved reading lets the engine's first capture tell a relaunch from a
    // reboot or a gap. A failed read only leaves the engine unseeded.
    if (model && store_) {
        auto store = store_;
        auto engine = engine_;
        std::optional<RecordedState> reading;
        // Every awaited call is a named local: the compiler mishandles temporaries that own
        // captures inside a suspension.
        try {
            auto read = store->run({}, [](TelemetryStore& history) { return history.latestSavedReading(); });
            reading = co_await read;
        } catch (...) { }
        if (reading && model) {
            auto restore
                = engine->run({}, [seed = *reading](SamplingEngine& sampler) { sampler.restore(seed); });
            co_await restore;
        }
    }

    if (refreshesDashboardFirst && model) {
        refreshDashboard(0);
        if (refreshTask_)
            co_await refreshTask_->finished();
        if (!isCurrent())
            co_return;
    }

    while (isCurrent()) {
        co_await takeSample(token, requestID, expectedIntervalForNextCapture_);
        if (!isCurrent())
            co_return;
        expectedIntervalForNextCapture_
            = samplingInterval(environment_->applicationIsActive(), latestBattery_);
        auto clock = clock_;
        try {
            co_await clock->sleep(expectedIntervalForNextCapture_, token);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

QCoro::Task<std::shared_ptr<Actor<TelemetryStore>>> JoulemarksModel::openStore()
{
    if (store_)
        co_return store_;
    if (!storeOpeningTask_) {
        storeOpeningRequestID_ = QUuid::createUuid();
        storeOpeningTask_ = openHistoryDetached();
    }
    QPointer<JoulemarksModel> model(this);
    QUuid remembered = storeOpeningRequestID_;
    auto opening = *storeOpeningTask_;
    StoreHandle opened;
    std::exception_ptr failure;
    try {
        opened = co_await opening.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // The first caller back clears the shared opening, so that the next call after a failure opens
    // the history anew.
    if (model && storeOpeningRequestID_ == remembered)
        storeOpeningTask_.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return opened;
}

QCoro::Task<> JoulemarksModel::takeSample(std::stop_token token, QUuid requestID, double expectedInterval)
{
    if (token.stop_requested() || !collectionIsRunning_ || collectionIsSuspended_
        || samplingRequestID_ != requestID || !store_)
        co_return;
    if (sampleInProgress_) {
        sampleRequestedAfterCurrentCapture_ = true;
        co_return;
    }

    // Preparation, on this thread: the workspace, presence, enhanced status and the pending capture.
    sampleInProgress_ = true;
    sampleRequestedAfterCurrentCapture_ = false;
    QUuid evidenceRequestID = currentEvidenceRequestID_;
    auto store = store_;
    auto engine = engine_;
    QPointer<JoulemarksModel> model(this);

    RunningApplications running = runningApplicationIdentities(*workspace_);
    updateWorkspaceSnapshot(running);
    double startUptime = clock_->uptime();
    PresenceResult presence = presenceTracker_.drain(running, startUptime);
    EnhancedTelemetryStatus status = currentEnhancedStatus();
    if (status != published_.enhancedStatus)
        publish().enhancedStatus = status;
    if (published_.enhancedStatus.kind() != EnhancedTelemetryStatus::Kind::ready) {
        cancelEnhancedCapture();
        cancelEnhancedRecovery();
        clearCurrentEnergyImpact();
        if (enhancedClient_)
            enhancedClient_->invalidate();
    }
    std::optional<EnhancedTelemetrySnapshot> enhanced = std::exchange(pendingEnhanced_, std::nullopt);
    startEnhancedCapture(false, startUptime);

    // Measurement, on the engine's executor.
    SamplingEngine::SampleInput input {running, std::move(presence), std::move(enhanced), expectedInterval};
    std::optional<SystemInterval> measured;
    auto capture = engine->run(
        token, [input = std::move(input)](SamplingEngine& sampler) { return sampler.sample(input); });
    try {
        measured = co_await capture;
    } catch (...) { }
    if (!model)
        co_return;
    auto sampleIsCurrent = [&] {
        return model && !token.stop_requested() && collectionIsRunning_ && samplingRequestID_ == requestID;
    };
    if (!measured || !sampleIsCurrent()) {
        sampleCompleted();
        co_return;
    }
    SystemInterval& interval = *measured;
    // The first capture after collection starts or resumes only sets the baselines: it measures no
    // time, so the window still holds no reading and collection is still starting.
    bool measuresTime = interval.duration > 0;

    latestBattery_ = interval.battery;
    lastStandardCaptureUptime_ = interval.uptime;
    if (carriesBoundary(interval))
        publish().currentEvidence.clear();
    publishCurrentEvidence(interval, running, evidenceRequestID);

    // Saving, on the store's executor. The save ignores the sample's cancellation: an interval that
    // was measured is kept, or its loss is recorded as a gap.
    bool clean = false;
    bool failed = false;
    std::string failureBanner = saveFailureBanner;
    auto save = store->run(
        {}, [saved = std::move(interval)](TelemetryStore& history) { return history.save(saved); });
    try {
        clean = co_await save;
    } catch (const TelemetryStoreError& error) {
        failed = true;
        // A damaged file is not a passing failure: say so, and how to keep it and start afresh.
        if (error.kind() == TelemetryStoreError::Kind::damaged)
            failureBanner = error.errorDescription() + " " + error.detail();
    } catch (...) {
        failed = true;
    }
    if (!model)
        co_return;

    if (failed) {
        if (sampleIsCurrent()) {
            publish().collectionState = CollectionState::unavailable(saveFailureReason);
            updateBanner(failureBanner);
            engine_->post([](SamplingEngine& sampler) {
                sampler.record(SessionEventType::telemetryGap, saveFailureGapDetail);
            });
        }
        sampleCompleted();
        co_return;
    }

    if (!sampleIsCurrent() || currentEvidenceRequestID_ != evidenceRequestID) {
        sampleCompleted();
        co_return;
    }
    bool stillStarting = !measuresTime && published_.collectionState == CollectionState::starting();
    if (!stillStarting && published_.collectionState != CollectionState::collecting())
        publish().collectionState = CollectionState::collecting();
    updateBanner(clean ? std::nullopt : std::optional<std::string>(heldBackBanner));

    if (environment_->applicationIsActive() || hasVisibleWindow() || published_.dashboard.sampleCount == 0) {
        double now = clock_->uptime();
        auto windowLength = duration(published_.window);
        bool throttled = windowLength && *windowLength > longWindowThreshold
            && published_.dashboard.sampleCount != 0 && lastQuietRefreshUptime_
            && now >= *lastQuietRefreshUptime_ && now - *lastQuietRefreshUptime_ < longWindowRefreshSeconds;
        if (!throttled) {
            lastQuietRefreshUptime_ = now;
            refreshDashboard(0);
            if (refreshTask_)
                co_await refreshTask_->finished();
            if (!model)
                co_return;
        }
    }
    sampleCompleted();
}

// Each application's current readings from this interval, published once, and only while no
// boundary since the sample began has made them stale.
void JoulemarksModel::publishCurrentEvidence(
    const SystemInterval& interval, const RunningApplications& running, const QUuid& evidenceRequestID)
{
    double evidenceUptime = clock_->uptime();
    auto measuredProcesses = processIDsByAppKey(running);
    std::unordered_set<std::string> keys;
    for (const auto& app : interval.apps)
        keys.insert(app.key);
    auto evidence = filterEvidence(published_.currentEvidence, keys);
    bool enhancedUsable
        = interval.enhanced && published_.enhancedStatus.kind() == EnhancedTelemetryStatus::Kind::ready;

    for (const auto& app : interval.apps) {
        if (currentEvidenceRequestID_ != evidenceRequestID)
            break;
        // When the application's processes changed while the engine measured, the workspace
        // snapshot has already dropped its readings; this interval does not bring them back.
        auto measuredPids = measuredProcesses.find(app.key);
        auto currentPids = currentProcessIDs_.find(app.key);
        bool measuredHas = measuredPids != measuredProcesses.end();
        bool currentHas = currentPids != currentProcessIDs_.end();
        if (measuredHas != currentHas || (measuredHas && measuredPids->second != currentPids->second))
            continue;

        AppCurrentEvidence entry = evidence.contains(app.key) ? evidence[app.key] : AppCurrentEvidence {};
        entry.preventsSleep
            = interval.sleepPreventionAvailable ? std::optional<bool>(app.preventsSleep) : std::nullopt;
        entry.stateTimestamp = interval.timestamp;
        entry.stateUptime = evidenceUptime;
        if (enhancedUsable) {
            double age = interval.timestamp - interval.enhanced->timestamp;
            if (age >= 0 && age <= enhancedEvidenceAgeLimit) {
                std::vector<std::optional<double>> impacts;
                for (const auto& process : app.processes)
                    impacts.push_back(process.enhancedEnergyImpact);
                entry.energyImpact = sumOfValidValues(impacts);
            } else {
                entry.energyImpact.reset();
            }
            entry.energyTimestamp = interval.enhanced->timestamp;
            // A capture stamped after the interval (or at no valid time) counts as taken now.
            entry.energyUptime = evidenceUptime - (age > 0 ? age : 0);
        }
        evidence[app.key] = entry;
    }
    if (currentEvidenceRequestID_ == evidenceRequestID)
        publish().currentEvidence = std::move(evidence);
}

// Collection's banner never erases one that another part of the model put there.
void JoulemarksModel::updateBanner(const std::optional<std::string>& message)
{
    std::optional<std::string> previous = std::exchange(collectionBannerMessage_, message);
    if (message) {
        if (published_.bannerMessage != message)
            publish().bannerMessage = message;
        return;
    }
    if (!published_.bannerMessage || !previous || previous != published_.bannerMessage)
        return;
    publish().bannerMessage.reset();
}

} // namespace jm
