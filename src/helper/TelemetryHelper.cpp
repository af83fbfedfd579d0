#include "helper/TelemetryHelper.h"

#include "base/Paths.h"
#include "enhanced/SigningRequirement.h"
#include "helper/ActiveSampler.h"
#include "helper/TelemetryProtocol.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/service/ApprovalRecords.h"

#include <algorithm>
#include <vector>

namespace jm::helper {
namespace {

// Connecting and owning the name; a bus daemon that takes longer is not serving anyone anyway.
constexpr std::chrono::seconds busSetupBudget {5};

constexpr const char* refusalText = "This user or program is not allowed to read enhanced detail.";

// How long a caller waits for its turn while another caller's capture runs. A capture takes about
// two seconds; one that runs longer is going wrong, and the waiting caller hears that the helper is
// busy rather than being held towards its own time limit.
constexpr std::chrono::seconds longestWaitForTurn {4};

// The turned-away answers the bus daemon may have left unread before more are written: a dozen
// small messages, about what it reads of one connection in one of its turns.
constexpr std::size_t mostUnreadOutput = std::size_t {12} * 768;

} // namespace

TelemetryHelperSettings TelemetryHelperSettings::installed(const std::string& helperExecutable)
{
    TelemetryHelperSettings settings;
    settings.samplerPath
        = appendingPathComponent(deletingLastPathComponent(helperExecutable), samplerFileName);
    settings.approvalFolder = platform::approvalRecordFolder;
    settings.callerMeetsRequirement
        = [](pid_t process) { return bool(platform::checkRunningCode(process, appSigningRequirement())); };
    settings.watchTermination = true;
    return settings;
}

TelemetryHelper::TelemetryHelper(TelemetryHelperSettings settings)
    : settings_(std::move(settings))
    , lifetime_([this](std::uint64_t generation) { armIdleTimer(generation); })
    , approvals_(settings_.approvalFolder)
{ }

TelemetryHelper::~TelemetryHelper()
{
    // The capture thread may still be running a sampler; it ends within its bounds.
    service_.reset();
}

std::unique_ptr<TelemetryHelper> TelemetryHelper::start(TelemetryHelperSettings settings)
{
    std::unique_ptr<TelemetryHelper> helper(new TelemetryHelper(std::move(settings)));
    if (!helper->loop_.isUsable())
        return nullptr;
    if (helper->settings_.watchTermination
        && !helper->loop_.watchTermination([raw = helper.get()] { raw->handleTermination(); }))
        return nullptr;
    helper->service_
        = std::make_unique<TelemetryCaptureService>(helper->lifetime_, helper->settings_.samplerPath);
    auto* raw = helper.get();
    helper->approvals_.watch();
    helper->loop_.watchReadable(helper->approvals_.fd(), [raw] { raw->recheckApprovals(); });
    helper->bus_ = platform::BusServer::open(helper->settings_.bus, telemetryServiceName,
        {telemetryObjectPath, telemetryInterface, captureMethod},
        {.onCall = [raw](platform::BusCall call) { raw->handleCall(std::move(call)); },
            .onCaller = [raw](const std::string& name,
                            const platform::BusCallerLookup& lookup) { raw->handleCaller(name, lookup); },
            .onDeparture = [raw](const std::string& name) { raw->handleDeparture(name); }},
        busSetupBudget);
    if (!helper->bus_)
        return nullptr;
    // Nobody has called yet: an extra end arms the first idle exit.
    helper->lifetime_.connectionEnded();
    return helper;
}

int TelemetryHelper::run()
{
    return loop_.run(*bus_);
}

void TelemetryHelper::requestStop()
{
    loop_.post([this] { loop_.stop(0); });
}

bool TelemetryHelper::mayServe(const platform::BusCaller& caller)
{
    // The approval is the real gate: a user can still inject code into their own process. It is
    // also the cheap one, so a refused user costs one look at a file.
    return platform::isUserApproved(caller.user, settings_.approvalFolder) && settings_.callerMeetsRequirement
        && settings_.callerMeetsRequirement(caller.process);
}

// One served call, from its arrival to its answer.
struct TelemetryHelper::PendingCall {
    platform::BusCall call;
    uid_t user;
    std::chrono::steady_clock::time_point arrived;
};

void TelemetryHelper::handleCall(platform::BusCall call)
{
    if (auto lookup = bus_->caller(call.sender())) {
        judgeCall(std::move(call), *lookup);
        return;
    }
    // The bus daemon is being asked who this is; meanwhile the call waits, with the caller's other
    // calls, and the calls of others are read and judged.
    lifetime_.callTurnedAway();
    if (callsAwaitingCaller_ >= TurnedAwayCalls::mostHeld)
        return; // dropped unanswered, like the turned-away calls beyond what is held
    ++callsAwaitingCaller_;
    awaitingCaller_[call.sender()].push_back(std::move(call));
}

void TelemetryHelper::handleCaller(const std::string& uniqueName, const platform::BusCallerLookup& lookup)
{
    auto waiting = awaitingCaller_.extract(uniqueName);
    if (waiting.empty())
        return;
    callsAwaitingCaller_ -= waiting.mapped().size();
    for (auto& call : waiting.mapped())
        judgeCall(std::move(call), lookup);
}

void TelemetryHelper::judgeCall(platform::BusCall call, const platform::BusCallerLookup& lookup)
{
    using Outcome = platform::BusCallerLookup::Outcome;
    if (lookup.outcome != Outcome::known || !mayServe(lookup.caller)) {
        const std::string sender = call.sender(); // the call itself goes to the answers below
        lifetime_.callTurnedAway();
        // A bus that did not say who is calling is no verdict on the caller.
        if (lookup.outcome == Outcome::unanswered)
            turnedAway_.answerWithText(std::move(call), failureText);
        else
            turnedAway_.refuse(std::move(call), refusalText);
        answerTurnedAway();
        // A counted connection whose user is no longer approved stops keeping the helper alive.
        if (lookup.outcome == Outcome::known)
            forgetConnection(sender);
        return;
    }
    countConnection(call.sender(), lookup.caller.user);
    auto pending = std::make_shared<PendingCall>(
        PendingCall {std::move(call), lookup.caller.user, std::chrono::steady_clock::now()});
    if (capturing_)
        waitForTurn(std::move(pending));
    else
        admit(std::move(pending));
}

void TelemetryHelper::admit(std::shared_ptr<PendingCall> pending)
{
    // The reply may come from the capture's thread; the bus is answered from the loop's.
    bool admitted = service_->captureTelemetry(
        pending->user, [this, pending](std::optional<std::string> sample, std::optional<std::string> error) {
            loop_.post([this, pending, sample = std::move(sample), error = std::move(error)]() mutable {
                finishCall(*pending, std::move(sample), std::move(error));
            });
        });
    if (admitted)
        capturing_ = std::move(pending);
}

// One capture at a time, and users take turns: a user who asks while another's capture runs waits
// for the next one, in the order they asked. A user already capturing or waiting is told that the
// helper is busy, so that no user can hold more than one turn, however many calls it sends and on
// however many connections.
void TelemetryHelper::waitForTurn(std::shared_ptr<PendingCall> pending)
{
    uid_t user = pending->user;
    bool inLine = capturing_->user == user
        || std::any_of(
            waiting_.begin(), waiting_.end(), [&](const auto& other) { return other->user == user; });
    if (inLine) {
        turnedAway_.answerWithText(std::move(pending->call), busyText);
        answerTurnedAway();
        return;
    }
    waiting_.push_back(std::move(pending));
    if (waiting_.size() == 1)
        armTurnTimer();
}

void TelemetryHelper::admitNextWaiting()
{
    while (!capturing_ && !waiting_.empty()) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        if (platform::isUserApproved(next->user, settings_.approvalFolder)) {
            admit(std::move(next));
        } else {
            forgetConnection(next->call.sender());
            next->call.refuse(refusalText);
        }
    }
}

void TelemetryHelper::armTurnTimer()
{
    if (waiting_.empty())
        return;
    auto due = waiting_.front()->arrived + longestWaitForTurn;
    loop_.armTimer(HelperLoop::Timer::turn, due - std::chrono::steady_clock::now(), [this] {
        auto now = std::chrono::steady_clock::now();
        while (!waiting_.empty() && now - waiting_.front()->arrived >= longestWaitForTurn) {
            waiting_.front()->call.replyBytesAndText({}, std::string(busyText));
            waiting_.pop_front();
        }
        armTurnTimer();
    });
}

void TelemetryHelper::answerTurnedAway()
{
    if (pacingTurnedAway_)
        return;
    auto due = turnedAway_.answerDue([this] { return bus_->unreadOutput() <= mostUnreadOutput; });
    if (!due)
        return;
    pacingTurnedAway_ = true;
    loop_.armTimer(HelperLoop::Timer::turnedAway, *due, [this] {
        pacingTurnedAway_ = false;
        answerTurnedAway();
    });
}

void TelemetryHelper::finishCall(
    PendingCall& pending, std::optional<std::string> sample, std::optional<std::string> error)
{
    // The next caller's capture starts before this answer goes out, so that a caller who asks
    // again at once finds the helper busy with the one who waited.
    if (capturing_.get() == &pending) {
        capturing_.reset();
        admitNextWaiting();
    }
    // The user may have lost the approval while the capture ran.
    if (!platform::isUserApproved(pending.user, settings_.approvalFolder)) {
        forgetConnection(pending.call.sender());
        pending.call.refuse(refusalText);
        return;
    }
    std::string_view bytes = sample ? std::string_view(*sample) : std::string_view();
    pending.call.replyBytesAndText(bytes, error ? *error : std::string());
}

void TelemetryHelper::countConnection(const std::string& uniqueName, uid_t user)
{
    if (!connections_.emplace(uniqueName, user).second)
        return;
    lifetime_.activityStarted();
    // The folder may have been made since the helper started, or made again.
    approvals_.watch();
}

void TelemetryHelper::forgetConnection(const std::string& uniqueName)
{
    if (connections_.erase(uniqueName) > 0)
        lifetime_.connectionEnded();
}

void TelemetryHelper::handleDeparture(const std::string& uniqueName)
{
    // Nobody is left to answer.
    if (auto unjudged = awaitingCaller_.extract(uniqueName); !unjudged.empty())
        callsAwaitingCaller_ -= unjudged.mapped().size();
    std::erase_if(waiting_, [&](const auto& pending) { return pending->call.sender() == uniqueName; });
    turnedAway_.forget(uniqueName);
    forgetConnection(uniqueName);
}

// A record was added, removed or replaced: users no longer approved stop being served at once,
// their connections no longer count and a capture of theirs is stopped.
void TelemetryHelper::recheckApprovals()
{
    if (!approvals_.takeChanges())
        return;
    approvals_.watch();
    std::vector<std::string> revoked;
    for (const auto& [name, user] : connections_) {
        if (!platform::isUserApproved(user, settings_.approvalFolder))
            revoked.push_back(name);
    }
    for (const auto& name : revoked)
        forgetConnection(name);
    std::erase_if(waiting_, [&](const auto& pending) {
        if (platform::isUserApproved(pending->user, settings_.approvalFolder))
            return false;
        pending->call.refuse(refusalText);
        return true;
    });
    // The capture then fails, and its answer is the refusal.
    if (capturing_ && !platform::isUserApproved(capturing_->user, settings_.approvalFolder))
        ActiveSampler::shared().terminateActiveProcess();
}

void TelemetryHelper::armIdleTimer(std::uint64_t generation)
{
    // Only the timer of the latest generation can ever end the helper, so one timer suffices:
    // arming it again replaces an earlier one that would have found its generation changed.
    loop_.post([this, generation] {
        loop_.armTimer(HelperLoop::Timer::idle, std::chrono::seconds(ConnectionLifetime::idleSeconds),
            [this, generation] {
                // Calls already sent but not yet read would meet a helper that is gone; reading them
                // first changes the generation, so the helper stays to answer them.
                if (bus_->process(HelperLoop::messagesPerTurn) == platform::BusServer::Processed::closed) {
                    loop_.stop(0);
                    return;
                }
                // Calls waiting for the bus daemon to name their callers are answered first.
                if (callsAwaitingCaller_ > 0) {
                    lifetime_.callTurnedAway();
                    return;
                }
                // Stopping the loop stops admission too, so nothing can start between here and the exit.
                lifetime_.exitIfIdle(generation, [this] { loop_.stop(0); });
            });
    });
}

void TelemetryHelper::handleTermination()
{
    ActiveSampler::shared().terminateActiveProcess();
    loop_.stop(0);
}

} // namespace jm::helper
