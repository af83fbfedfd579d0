// Enhanced detail: when captures are taken, how failures are spaced and recovered from, and how the
// helper is registered, removed and registered again for a new build.

#include "enhanced/EnhancedTelemetryError.h"
#include "model/EnhancedCalls.h"
#include "model/JoulemarksModel.h"
#include "platform/service/MainBundle.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace jm {

namespace {

// Takes energy readings through a helper client, spaces them by power state and past failures, and
// drives the helper's registration with macOS. A capture runs in its own task: a snapshot is
// stored as pending and merged by a sample, while an error goes to the failure path, which may
// schedule a retry that starts the next capture. Captures, retries and registrations have separate
// request IDs, and replacing an ID makes older work stale, so tasks check it after a wait before
// changing the model. The published status and the action-in-progress flag gate captures, so both
// must be up to date before a capture is started.
constexpr const char* hasExplainedEnhancedTelemetryKey = "hasExplainedEnhancedTelemetry";

// In seconds, and far below the schedule's shortest wait of 120, because a busy answer is not
// counted as a failure.
constexpr double busyRetryDelay = 3;
// Seconds that must pass since the last attempt before the user can ask for a reading while no
// failures are counted. With failures, refreshCurrentImpact uses the schedule's wait instead.
constexpr double manualReadingGap = 30;
constexpr double transientMessageSeconds = 8;
// Ceiling for the failure count. The schedule treats two or more failures alike, so counting
// further would not lengthen any wait.
constexpr int mostCountedFailures = 4;

constexpr const char* temporarilyUnavailableMessage
    = "Enhanced detail is temporarily unavailable. Standard measurement continues.";
constexpr const char* recoveringMessage = "Enhanced detail is recovering. Joulemarks will retry "
                                          "automatically while standard measurement continues.";
constexpr const char* startingMessage = "Enhanced detail is starting.";
constexpr const char* waitingForApprovalMessage
    = "macOS is waiting for administrator approval in Login Items.";
constexpr const char* registrationThrewMessage = "macOS could not register enhanced detail for this build.";
constexpr const char* registrationRefusedMessage = "macOS could not turn on enhanced detail for this build.";
constexpr const char* removalFailedMessage
    = "macOS could not remove enhanced detail. No history was changed.";
constexpr const char* removedMessage = "Enhanced detail was removed. Standard detail remains active.";
constexpr const char* updatingBuildMessage = "Updating enhanced detail for this Joulemarks build.";
constexpr const char* reregistrationFailedMessage
    = "Joulemarks could not refresh enhanced detail automatically.";
constexpr const char* approvalAgainMessage = "macOS needs administrator approval again.";

bool isReady(const EnhancedTelemetryStatus& status)
{
    return status.kind() == EnhancedTelemetryStatus::Kind::ready;
}

// What a failed capture means for the schedule.
enum class CaptureFailure { cancelled, busy, other };

// An exception_ptr can only be inspected by rethrowing it, hence the try block around a throw. The
// pointer must not be null. Types that match neither handler count as ordinary failures, so they
// are spaced out like the rest.
CaptureFailure classify(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return CaptureFailure::cancelled;
    } catch (const EnhancedTelemetryError& failure) {
        return failure.kind() == EnhancedTelemetryError::Kind::busy ? CaptureFailure::busy
                                                                    : CaptureFailure::other;
    } catch (...) {
        return CaptureFailure::other;
    }
}

std::string secondsText(int seconds)
{
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

// Services.

std::shared_ptr<EnhancedTelemetryClient> JoulemarksModel::standardEnhancedClient()
{
    // Without a bundle the helper's file cannot be found, and every capture fails its check.
    return EnhancedTelemetryClient::create(
        EnhancedTelemetryClient::standardSettings(platform::mainBundlePath().value_or("")));
}

std::shared_ptr<HelperRegistration> JoulemarksModel::standardHelperRegistration()
{
    return HelperRegistration::forMainBundle(postToMainThread);
}

// With no path there is no store. The model then still works: userDefault answers false and
// setUserDefaults drops what it is given.
std::optional<platform::UserDefaults> JoulemarksModel::standardUserDefaults()
{
    auto path = platform::UserDefaults::standardPath();
    return path ? std::optional<platform::UserDefaults>(*path) : std::nullopt;
}

// A missing client or clock gets a standard one, so later code uses both without a check. A
// missing registration or defaults store stays missing, and the code that uses those has to allow
// for it.
void JoulemarksModel::useServices(Services services)
{
    enhancedClient_ = services.enhancedClient ? std::move(services.enhancedClient) : standardEnhancedClient();
    helperRegistration_ = std::move(services.helperRegistration);
    userDefaults_ = std::move(services.userDefaults);
    clock_ = services.clock ? std::move(services.clock) : ModelClock::boottime();
    // Has to come after helperRegistration_ is assigned, or the status would be that of the
    // previous registration.
    publish().enhancedStatus = currentEnhancedStatus();
}

// Asks the registration anew on each call, whereas published_.enhancedStatus holds what was last
// published. The two can differ, so code that resumes after a wait calls this one.
EnhancedTelemetryStatus JoulemarksModel::currentEnhancedStatus() const
{
    if (!helperRegistration_)
        return EnhancedTelemetryStatus::unavailable(undeterminedReason);
    return helperRegistration_->currentStatus();
}

// No store and no stored boolean both read as false, so callers cannot tell a refusal from a key
// that was never written.
bool JoulemarksModel::userDefault(const char* key) const
{
    return userDefaults_ && userDefaults_->boolean(key).value_or(false);
}

void JoulemarksModel::setUserDefaults(const PropertyDictionary& values)
{
    if (userDefaults_)
        userDefaults_->setAll(values);
}

// The schedule.

std::pair<double, double> JoulemarksModel::enhancedCaptureSchedule() const
{
    // Both conditions are needed: a machine on battery power that reports charging is given the
    // longer, plugged-in waits.
    bool discharging = latestBattery_.powerSource == "Battery Power" && !latestBattery_.isCharging;
    bool active = environment_ && environment_->applicationIsActive();
    // Seconds between attempts. Low power mode keeps 600 whatever else holds. Otherwise an active
    // application waits 120 while discharging and 180 if not, and an inactive one waits 300 or
    // 600.
    double base = 600;
    if (!latestBattery_.lowPowerMode)
        base = active ? (discharging ? 120 : 180) : (discharging ? 300 : 600);
    double backoff = enhancedFailureCount_ == 0 ? 0 : enhancedFailureCount_ == 1 ? 60 : 300;
    // The longer wait wins and the two are not added: two failures raise 120 to 300 but leave 600
    // unchanged. The first value is the whole wait, the second the part owed to failures alone.
    return {std::max(base, backoff), backoff};
}

// Capturing.

void JoulemarksModel::startEnhancedCapture(bool manual, double now)
{
    // A capture already under way turns away even a manual request, which is why
    // restartEnhancedCaptures cancels first. The status tested is the published one, so callers
    // that have just learned of a ready helper must publish that before they call.
    if (!collectionIsRunning_ || collectionIsSuspended_ || published_.enhancedActionInProgress
        || !isReady(published_.enhancedStatus) || enhancedCaptureTask_)
        return;
    // A user's request skips the wait, but not while failures space the attempts out. An uptime
    // below the last attempt means the clock began again: the capture is due.
    bool waits = !(manual && enhancedFailureCount_ == 0);
    // With a wait of 180 and the last attempt at 1000, a call at 1100 returns and a call at 1180
    // goes through. With no recorded attempt the capture is due at once.
    if (waits && lastEnhancedAttemptUptime_ && now >= *lastEnhancedAttemptUptime_
        && now - *lastEnhancedAttemptUptime_ < enhancedCaptureSchedule().first)
        return;

    // This capture takes the place of any waiting retry. Replacing the retry's ID also tells a
    // retry that is calling this method that its turn is over.
    cancelEnhancedRecovery();
    // Stamped at the start and not on success, so failed attempts are spaced out as well.
    lastEnhancedAttemptUptime_ = now;
    // The new ID must be stored before the ticket is made, so that the ticket stands for this
    // capture and tickets of earlier ones stop being current.
    enhancedCaptureRequestID_ = QUuid::createUuid();
    RequestTicket<JoulemarksModel> ticket(this, &JoulemarksModel::enhancedCaptureRequestID_);
    publish().refreshingCurrentImpact = true;
    auto client = enhancedClient_;
    // The client is held by the task itself, while the model is reached only through the ticket.
    // The model can go away during a co_await, so its pointer is fetched again after each wait and
    // not carried across.
    enhancedCaptureTask_ = ModelTask::start([ticket, client](std::stop_token token) -> QCoro::Task<> {
        auto* starter = ticket.owner();
        if (!starter)
            co_return;
        auto outcome = co_await captureEnhancedTelemetry(client, starter->enhancedWorker_, token);
        if (auto* model = ticket.owner()) {
            if (outcome.snapshot) {
                if (model->acceptEnhancedSnapshot(ticket, token, std::move(*outcome.snapshot)))
                    co_await model->sampleAfterEnhancedCapture();
            } else {
                model->handleEnhancedCaptureFailure(ticket, token, outcome.error);
            }
        }
        // Only the current capture clears its own traces; a cancelled or superseded one leaves
        // them to whoever replaced it.
        if (auto* model = ticket.owner(); model && ticket.isCurrent()) {
            model->enhancedCaptureTask_.reset();
            model->publish().refreshingCurrentImpact = false;
        }
    });
}

bool JoulemarksModel::acceptEnhancedSnapshot(const RequestTicket<JoulemarksModel>& ticket,
    const std::stop_token& token, EnhancedTelemetrySnapshot snapshot)
{
    // Conditions may have changed while the helper was answering. Collection that was stopped or
    // suspended meanwhile must not receive a snapshot, even if the ticket still matches.
    if (token.stop_requested() || !ticket.isCurrent() || !collectionIsRunning_ || collectionIsSuspended_)
        return false;
    // The status is left for the next sample to publish.
    if (!isReady(currentEnhancedStatus()))
        return false;
    // Only parked here: sampleAfterEnhancedCapture starts the sample that merges it, and
    // cancelEnhancedCapture discards it if it is still waiting.
    pendingEnhanced_ = std::move(snapshot);
    enhancedFailureCount_ = 0;
    // The build is recorded only once a capture has been accepted, so a registration that never
    // delivered a reading leaves the stored value as it was.
    if (userDefaults_ && helperRegistration_)
        userDefaults_->set(registeredEnhancedTelemetryBuildKey, helperRegistration_->bundleBuildVersion());
    // Clears whatever message stands, including the unavailable and recovering texts, which have
    // no timer of their own to remove them.
    if (published_.enhancedMessage)
        publish().enhancedMessage.reset();
    return true;
}

// The sample that merges the snapshot runs in a task of its own, with its own token, so that
// nothing that stops the capture can stop it: a sample dropped halfway would lose a measured
// interval, and the session events it carries, without a gap to show for it. The capture waits for
// it, so the current reading counts as refreshing until the merged reading is there.
QCoro::Task<> JoulemarksModel::sampleAfterEnhancedCapture()
{
    QPointer<JoulemarksModel> owner(this);
    // The ID and interval are copied now because the task may begin on a later turn, when sampling
    // could already be running under another ID.
    QUuid requestID = samplingRequestID_;
    double expectedInterval = expectedIntervalForNextCapture_;
    auto sample
        = ModelTask::start([owner, requestID, expectedInterval](std::stop_token token) -> QCoro::Task<> {
              if (auto* model = owner.data())
                  co_await model->takeSample(token, requestID, expectedInterval);
          });
    co_await sample.finished();
}

void JoulemarksModel::handleEnhancedCaptureFailure(const RequestTicket<JoulemarksModel>& ticket,
    const std::stop_token& token, const std::exception_ptr& error)
{
    // A cancelled or replaced capture must not count as a failure or schedule a retry, since
    // whoever replaced it owns that state now.
    if (token.stop_requested() || !ticket.isCurrent() || !collectionIsRunning_)
        return;
    switch (classify(error)) {
    case CaptureFailure::cancelled:
        return;
    case CaptureFailure::busy:
        // Another reading is under way: ask again shortly, and at once when that time comes.
        lastEnhancedAttemptUptime_.reset();
        // The failure count is left alone, so a busy answer neither lengthens the schedule nor
        // brings up a message. Clearing the attempt time lets the retry pass the spacing check in
        // startEnhancedCapture after only 3 seconds.
        scheduleEnhancedRecovery(busyRetryDelay, false);
        return;
    case CaptureFailure::other:
        break;
    }
    // The helper may have been removed or lost its approval during the capture. In that case the
    // old readings are cleared, nothing is counted and no retry is scheduled, because waiting
    // would not bring the helper back.
    auto status = currentEnhancedStatus();
    publish().enhancedStatus = status;
    if (!isReady(status)) {
        clearCurrentEnergyImpact();
        enhancedClient_->invalidate();
        return;
    }
    int failures = enhancedFailureCount_;
    // Counts 0 to 1 and 3 to 4, then stays at 4. It has to happen before scheduleEnhancedRecovery,
    // which works out its wait from the new count.
    enhancedFailureCount_ = std::min(failures, mostCountedFailures - 1) + 1;
    // The first failure passes in silence: one lost reading is no news.
    if (failures >= 1)
        publish().enhancedMessage = temporarilyUnavailableMessage;
    enhancedClient_->invalidate();
    scheduleEnhancedRecovery(0, true);
}

// Keeps at most one retry waiting: a second request is ignored while one is pending, even if it
// asks for a shorter delay. The delay argument counts only when usesSchedule is false.
void JoulemarksModel::scheduleEnhancedRecovery(double delay, bool usesSchedule)
{
    if (!collectionIsRunning_ || collectionIsSuspended_ || !isReady(published_.enhancedStatus)
        || enhancedRecoveryTask_)
        return;
    double now = clock_->uptime();
    // A missing attempt time, or one later than now because the clock began again, counts as zero
    // elapsed, so the full wait applies.
    double elapsed = lastEnhancedAttemptUptime_ && *lastEnhancedAttemptUptime_ <= now
        ? now - *lastEnhancedAttemptUptime_
        : 0;
    enhancedRecoveryRequestID_ = QUuid::createUuid();
    RequestTicket<JoulemarksModel> ticket(this, &JoulemarksModel::enhancedRecoveryRequestID_);
    // Time already spent on the failed attempt is taken off: with a schedule of 300 and a capture
    // that failed after 5 seconds, the retry waits 295. The result is never below zero.
    double wait = usesSchedule ? std::max(0.0, enhancedCaptureSchedule().first - elapsed) : delay;
    // The wait counts from now, not from the later turn on which the task begins.
    double deadline = now + wait;
    auto clock = clock_;
    enhancedRecoveryTask_ = ModelTask::start(
        [ticket, clock, deadline](std::stop_token token) -> QCoro::Task<> {
            bool slept = true;
            try {
                // The sleep is measured again from the deadline when the task begins, and a
                // deadline already passed becomes a sleep of zero.
                co_await clock->sleep(std::max(0.0, deadline - clock->uptime()), token);
            } catch (const CancellationError&) {
                slept = false;
            }
            auto* model = ticket.owner();
            if (slept && !token.stop_requested() && model && ticket.isCurrent() && model->collectionIsRunning_
                && !model->collectionIsSuspended_ && isReady(model->currentEnhancedStatus())) {
                // The handle must be dropped before startEnhancedCapture, which calls
                // cancelEnhancedRecovery. Otherwise this task would cancel itself while running.
                model->enhancedRecoveryTask_.reset();
                model->startEnhancedCapture(false, model->clock_->uptime());
            }
            // If startEnhancedCapture went ahead, it has replaced the ID and this is skipped, so a
            // newer retry's handle is not lost. If the sleep ended but the conditions were not
            // met, this frees the slot for the next retry.
            if (model && ticket.isCurrent())
                model->enhancedRecoveryTask_.reset();
        });
}

void JoulemarksModel::refreshCurrentImpact()
{
    double now = clock_->uptime();
    // Checked here as well as in startEnhancedCapture, so that a click during a capture or a
    // registration does not bring up a message about waiting.
    if (!isReady(published_.enhancedStatus) || published_.enhancedActionInProgress
        || published_.refreshingCurrentImpact)
        return;
    bool failing = enhancedFailureCount_ != 0;
    // While failures are counted the user waits as long as the automatic retry does, so repeated
    // requests cannot get around the backoff.
    double gap = failing ? enhancedCaptureSchedule().first : manualReadingGap;
    if (lastEnhancedAttemptUptime_ && *lastEnhancedAttemptUptime_ <= now
        && now - *lastEnhancedAttemptUptime_ < gap) {
        if (failing) {
            // Stays until a capture succeeds or another message replaces it.
            publish().enhancedMessage = recoveringMessage;
        } else {
            // Rounded up so the text never promises too little: 12.4 seconds after an attempt,
            // 17.6 remain and the message says 18. The gap has not yet passed here, so the number
            // is at least 1.
            int wait = static_cast<int>(std::ceil(gap - (now - *lastEnhancedAttemptUptime_)));
            showTransientEnhancedMessage(
                "A current reading was taken moments ago. Try again in " + secondsText(wait) + ".");
        }
        return;
    }
    startEnhancedCapture(true, now);
}

void JoulemarksModel::cancelEnhancedCapture()
{
    // A new ID comes with the cancel because the task may still finish its current step. Its
    // ticket is then stale, and it cannot accept a snapshot or reset the handle of a later
    // capture.
    enhancedCaptureRequestID_ = QUuid::createUuid();
    if (enhancedCaptureTask_) {
        enhancedCaptureTask_->cancel();
        enhancedCaptureTask_.reset();
    }
    if (published_.refreshingCurrentImpact)
        publish().refreshingCurrentImpact = false;
    // A snapshot already accepted but not yet merged belongs to the cancelled capture and is
    // dropped with it.
    pendingEnhanced_.reset();
}

void JoulemarksModel::cancelEnhancedRecovery()
{
    // Replaced even when no retry is waiting. A retry that has dropped its handle and is starting
    // a capture learns from this that it must leave the handle alone.
    enhancedRecoveryRequestID_ = QUuid::createUuid();
    if (enhancedRecoveryTask_) {
        enhancedRecoveryTask_->cancel();
        enhancedRecoveryTask_.reset();
    }
}

void JoulemarksModel::clearCurrentEnergyImpact()
{
    // Looks through the published readings first, so that nothing is published when there is
    // nothing to clear.
    bool any = std::any_of(
        published_.currentEvidence.begin(), published_.currentEvidence.end(), [](const auto& entry) {
            const auto& evidence = entry.second;
            return evidence.energyImpact || evidence.energyTimestamp || evidence.energyUptime;
        });
    if (!any)
        return;
    // Only the three energy fields are reset. The entries and the rest of their evidence stay.
    for (auto& [key, evidence] : publish().currentEvidence) {
        evidence.energyImpact.reset();
        evidence.energyTimestamp.reset();
        evidence.energyUptime.reset();
    }
}

void JoulemarksModel::showTransientEnhancedMessage(const std::string& message)
{
    publish().enhancedMessage = message;
    QPointer<JoulemarksModel> owner(this);
    auto clock = clock_;
    // Fixed before the task starts, so the 8 seconds count from when the message is shown.
    double deadline = clock->uptime() + transientMessageSeconds;
    // The earlier timer has to go: if the same text is shown twice, its comparison would match and
    // remove the second message too soon.
    if (transientMessageTask_)
        transientMessageTask_->cancel();
    transientMessageTask_
        = ModelTask::start([owner, clock, message, deadline](std::stop_token token) -> QCoro::Task<> {
              try {
                  co_await clock->sleep(std::max(0.0, deadline - clock->uptime()), token);
              } catch (const CancellationError&) {
                  co_return; // a newer message took its place, or the model is gone
              }
              // A newer message is left alone.
              auto* model = owner.data();
              // Compares the text, so a message that replaced this one without starting a timer,
              // such as the recovering one, is not removed.
              if (model && model->published_.enhancedMessage == message)
                  model->publish().enhancedMessage.reset();
          });
}

// Registration and removal.

void JoulemarksModel::stopEnhancedWork()
{
    cancelEnhancedCapture();
    cancelEnhancedRecovery();
    clearCurrentEnergyImpact();
    lastEnhancedAttemptUptime_.reset();
    enhancedClient_->invalidate();
}

void JoulemarksModel::restartEnhancedCaptures()
{
    // Callers must first publish a ready status and clear the action flag, because
    // startEnhancedCapture refuses without them. Cancelling the running capture and zeroing the
    // failure count here removes the other obstacles to an immediate reading.
    if (!collectionIsRunning_)
        return;
    cancelEnhancedCapture();
    cancelEnhancedRecovery();
    enhancedClient_->invalidate();
    lastEnhancedAttemptUptime_.reset();
    enhancedFailureCount_ = 0;
    startEnhancedCapture(true, clock_->uptime());
}

void JoulemarksModel::enableEnhancedTelemetry()
{
    if (published_.enhancedActionInProgress)
        return;
    // The wish is stored before macOS is asked, so if the helper ends up disabled,
    // prepareEnhancedTelemetry finds the request and registers again.
    setUserDefaults({{enhancedTelemetryRequestedKey, true}, {hasExplainedEnhancedTelemetryKey, true}});
    registerEnhancedTelemetry(false);
}

// Does not test the action flag itself: enableEnhancedTelemetry and prepareEnhancedTelemetry do so
// before calling. The task's handle is not kept, so a newer registration ID is what makes an older
// result void.
void JoulemarksModel::registerEnhancedTelemetry(bool showsSetupOnApproval)
{
    publish().enhancedActionInProgress = true;
    enhancedRegistrationRequestID_ = QUuid::createUuid();
    RequestTicket<JoulemarksModel> ticket(this, &JoulemarksModel::enhancedRegistrationRequestID_);
    auto registration = helperRegistration_;
    ModelTask::start([ticket, registration, showsSetupOnApproval](std::stop_token) -> QCoro::Task<> {
        // Stands as the result when there is no registration object. The status is then
        // unavailable, so the user sees the message for a registration that threw.
        std::exception_ptr error = std::make_exception_ptr(EnhancedTelemetryError::helperMissing());
        if (registration)
            error = co_await registerHelper(registration);
        else
            co_await NextTurn {};
        auto* model = ticket.owner();
        if (!model || !ticket.isCurrent())
            co_return;
        // Cleared before the switch, since the ready case starts a capture and
        // startEnhancedCapture refuses while an action is in progress.
        model->publish().enhancedActionInProgress = false;
        auto status = model->currentEnhancedStatus();
        model->publish().enhancedStatus = status;
        model->enhancedFailureCount_ = 0;
        // The helper's status decides the outcome, not the error. The error only picks between the
        // two failure texts at the end.
        switch (status.kind()) {
        case EnhancedTelemetryStatus::Kind::ready:
            // A registration that reported an error but left the helper ready has done its job.
            model->showTransientEnhancedMessage(startingMessage);
            model->restartEnhancedCaptures();
            break;
        case EnhancedTelemetryStatus::Kind::approvalRequired:
            model->publish().enhancedMessage = waitingForApprovalMessage;
            if (showsSetupOnApproval)
                model->publish().showsEnhancedTelemetry = true;
            break;
        case EnhancedTelemetryStatus::Kind::disabled:
        case EnhancedTelemetryStatus::Kind::unavailable:
            model->publish().enhancedMessage = error ? registrationThrewMessage : registrationRefusedMessage;
            break;
        }
    });
}

void JoulemarksModel::removeEnhancedTelemetry()
{
    if (published_.enhancedActionInProgress)
        return;
    publish().enhancedActionInProgress = true;
    enhancedRegistrationRequestID_ = QUuid::createUuid();
    RequestTicket<JoulemarksModel> ticket(this, &JoulemarksModel::enhancedRegistrationRequestID_);
    // Captures and retries stop before the helper is taken away, so that none of them runs into
    // its removal and reports a failure.
    cancelEnhancedCapture();
    cancelEnhancedRecovery();
    auto registration = helperRegistration_;
    ModelTask::start([ticket, registration](std::stop_token) -> QCoro::Task<> {
        std::exception_ptr error = std::make_exception_ptr(EnhancedTelemetryError::helperMissing());
        if (registration)
            error = co_await unregisterHelper(registration);
        else
            co_await NextTurn {};
        auto* model = ticket.owner();
        if (!model || !ticket.isCurrent())
            co_return;
        model->publish().enhancedActionInProgress = false;
        if (error) {
            // The cancelled capture and retry stay cancelled: the next sample resumes the schedule
            // while the helper stays ready.
            model->publish().enhancedMessage = removalFailedMessage;
            model->publish().enhancedStatus = model->currentEnhancedStatus();
            co_return;
        }
        model->clearCurrentEnergyImpact();
        model->enhancedClient_->invalidate();
        // Withdrawing the request keeps prepareEnhancedTelemetry from registering the helper
        // again, and the explained key keeps it from opening the setup view for a choice the user
        // has already made.
        model->setUserDefaults(
            {{enhancedTelemetryRequestedKey, false}, {hasExplainedEnhancedTelemetryKey, true}});
        model->lastEnhancedAttemptUptime_.reset();
        model->enhancedFailureCount_ = 0;
        model->publish().enhancedStatus = EnhancedTelemetryStatus::disabled();
        model->showTransientEnhancedMessage(removedMessage);
    });
}

// Brings captures in line with the helper's current status and the stored wish. The firstTime flag
// decides whether the setup view may open by itself; later calls adjust the work without showing
// it.
void JoulemarksModel::prepareEnhancedTelemetry(bool firstTime)
{
    if (published_.enhancedActionInProgress)
        return;
    auto status = currentEnhancedStatus();
    publish().enhancedStatus = status;
    bool requested = userDefault(enhancedTelemetryRequestedKey);
    switch (status.kind()) {
    case EnhancedTelemetryStatus::Kind::ready:
        // A helper that serves us stands for the user's consent, even where the keys went missing.
        setUserDefaults({{enhancedTelemetryRequestedKey, true}, {hasExplainedEnhancedTelemetryKey, true}});
        // The registration is not null here: without one, currentEnhancedStatus gives unavailable
        // and never ready. The build check comes first, because a capture started now would only
        // be cancelled by registering again.
        if (helperRegistration_->registeredBuildIsOutdated()) {
            reregisterEnhancedTelemetryForBuild();
        } else if (!lastEnhancedAttemptUptime_) {
            restartEnhancedCaptures();
        } else {
            // Ahead of the next capture; a failure shows there.
            auto client = enhancedClient_;
            // Opening the connection is left to the worker so this call does not wait for it. The
            // lambda holds its own reference to the client and does not touch the model.
            enhancedWorker_.post([client] {
                try {
                    client->connection();
                } catch (...) { }
            });
        }
        break;
    case EnhancedTelemetryStatus::Kind::disabled:
        // Requested but not registered, for instance after an earlier attempt failed, so
        // registration is tried again and the ordinary clean-up below is skipped.
        if (requested) {
            registerEnhancedTelemetry(firstTime);
            break;
        }
        stopEnhancedWork();
        if (firstTime && !userDefault(hasExplainedEnhancedTelemetryKey)) {
            setUserDefaults({{hasExplainedEnhancedTelemetryKey, true}});
            publish().showsEnhancedTelemetry = true;
        }
        break;
    case EnhancedTelemetryStatus::Kind::approvalRequired:
        stopEnhancedWork();
        if (firstTime) {
            setUserDefaults({{hasExplainedEnhancedTelemetryKey, true}});
            publish().showsEnhancedTelemetry = true;
        }
        break;
    case EnhancedTelemetryStatus::Kind::unavailable:
        stopEnhancedWork();
        break;
    }
}

// Removes the helper and registers it again, since the one now registered comes from an earlier
// build. The old readings are cleared at once, and the flag set here blocks captures until
// finishBuildReregistration clears it.
void JoulemarksModel::reregisterEnhancedTelemetryForBuild()
{
    if (published_.enhancedActionInProgress)
        return;
    publish().enhancedActionInProgress = true;
    enhancedRegistrationRequestID_ = QUuid::createUuid();
    QUuid requestID = enhancedRegistrationRequestID_;
    cancelEnhancedCapture();
    cancelEnhancedRecovery();
    clearCurrentEnergyImpact();
    enhancedClient_->invalidate();
    publish().enhancedMessage = updatingBuildMessage;

    // Outside the installed location the status is unavailable for that reason before any other.
    auto registration = helperRegistration_;
    if (!registration
        || registration->currentStatus() == EnhancedTelemetryStatus::unavailable(notInstalledReason)) {
        // Finishes within this same call, without trying to remove anything. The ID was stored
        // above, so the result is accepted as current and the flag does not stay set.
        finishBuildReregistration(
            std::make_exception_ptr(EnhancedTelemetryError::helperMissing()), requestID);
        return;
    }
    QPointer<JoulemarksModel> owner(this);
    ModelTask::start([owner, registration, requestID](std::stop_token token) -> QCoro::Task<> {
        auto removalError = co_await unregisterForNewBuild(registration);
        // The removal error is passed on and does not end the sequence here, so
        // registerAfterRemoval decides what a failed removal means.
        auto outcome = co_await registerAfterRemoval(registration, removalError, token);
        if (auto* model = owner.data())
            model->finishBuildReregistration(outcome, requestID);
    });
}

void JoulemarksModel::finishBuildReregistration(
    const HelperRegistration::RegistrationResult& outcome, QUuid requestID)
{
    // A later registration or removal has taken over the flag and the messages, so an outdated
    // result must not touch them.
    if (enhancedRegistrationRequestID_ != requestID)
        return;
    publish().enhancedActionInProgress = false;
    // The outcome holds either a status or an error. With an error the status is read anew, and
    // the setup view opens only if approval is what is missing.
    const auto* status = std::get_if<EnhancedTelemetryStatus>(&outcome);
    if (!status) {
        auto current = currentEnhancedStatus();
        publish().enhancedStatus = current;
        publish().enhancedMessage = reregistrationFailedMessage;
        if (current.kind() == EnhancedTelemetryStatus::Kind::approvalRequired)
            publish().showsEnhancedTelemetry = true;
        return;
    }
    publish().enhancedStatus = *status;
    switch (status->kind()) {
    case EnhancedTelemetryStatus::Kind::ready:
        showTransientEnhancedMessage(startingMessage);
        // The status and the flag were both updated above, which restartEnhancedCaptures depends
        // on to get its first reading through.
        restartEnhancedCaptures();
        return;
    case EnhancedTelemetryStatus::Kind::approvalRequired:
        publish().enhancedMessage = approvalAgainMessage;
        break;
    case EnhancedTelemetryStatus::Kind::disabled:
    case EnhancedTelemetryStatus::Kind::unavailable:
        // Not registered, or not registrable: asking for approval would send the user the wrong way.
        publish().enhancedMessage = reregistrationFailedMessage;
        break;
    }
    // Reached for each status except ready, which returned above, so the user sees the setup view
    // whenever the new build's helper is not serving.
    publish().showsEnhancedTelemetry = true;
}

} // namespace jm
