/*
 * Runs a live check of the installed telemetry helper and reduces it to one tab-separated line
 * starting with PASS or FAIL. The thread that owns the Qt application does the optional refresh
 * and then keeps an event loop turning, while a worker thread makes the blocking probes. Each
 * probe turns callbacks into a future it can wait on, with a shared reply object or promise kept
 * alive by the callbacks themselves. A step that does not hold throws through `require`, and the
 * error travels from the worker back to `runChecks`, which words the FAIL line. The refresh has to
 * finish before the probes start, so that they meet the helper as it is registered afterwards.
 */
#include "verification/HelperSecurityCheck.h"

#include "base/Text.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "enhanced/HelperRegistration.h"
#include "enhanced/PowermetricsParser.h"
#include "enhanced/SigningRequirement.h"
#include "measurement/ProcessCounters.h"
#include "model/EnhancedCalls.h"
#include "model/ModelTasks.h"
#include "platform/Clock.h"
#include "platform/TimerQueue.h"
#include "platform/bus/TelemetryHelperConnection.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/service/MainBundle.h"
#include "platform/service/UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace jm::HelperSecurityVerifier {
namespace {

constexpr const char* genericFailure = "The helper security check failed.";
// Shared by several conditions in `verifyClientLifetime`, so the sentence alone does not tell
// which of them failed.
constexpr const char* unprovenLifetime = "The capture did not preserve its client's public lifetime.";
constexpr const char* consentRequired
    = "Existing administrator approval and prior consent are required; this check cannot request them.";

// The method the helper must not serve, and what it is asked to do with it.
constexpr const char* unsupportedMethod = "executeCommand";
constexpr const char* unsupportedArgument = "must-not-run";
// Silence for this long counts as a refusal, so it is also the longest the check waits for its
// answer.
constexpr auto unsupportedRequestWait = std::chrono::seconds(2);

constexpr int burstSize = 12;
constexpr auto burstWait = std::chrono::seconds(12);

// In the burst, `rejected` also stands for anything that is neither a valid capture nor the busy
// reply, such as an unparsable sample.
enum class UnsupportedRequestOutcome { rejected, accepted, busy };

// Where the outcome of the unsupported request meets the waiting check. The reply, an error and
// the timer race from the connection's thread and the timer queue; the first resolution wins, and
// the continuation is resumed outside the lock.
class UnsupportedRequestReply {
public:
    // The future is taken from the promise here, which works because `continuation_` is declared
    // before `outcome_` and is therefore constructed first. Swapping the two members would read an
    // optional that does not exist yet.
    UnsupportedRequestReply()
        : outcome_(continuation_->get_future())
    { }

    // Once, by the waiting check.
    std::future<UnsupportedRequestOutcome> takeOutcome() { return std::move(outcome_); }

    void resolve(UnsupportedRequestOutcome outcome)
    {
        // Holds the promise beyond the locked block, so that waking the waiter happens after the
        // lock is released.
        std::optional<std::promise<UnsupportedRequestOutcome>> taken;
        {
            std::lock_guard held(lock_);
            // Emptying the member is what makes the first resolution win. A later caller finds no
            // promise and does nothing, where a second `set_value` on the same promise would
            // throw.
            taken = std::exchange(continuation_, std::nullopt);
        }
        if (taken)
            taken->set_value(outcome);
    }

private:
    std::mutex lock_;
    std::optional<std::promise<UnsupportedRequestOutcome>> continuation_ {std::in_place};
    std::future<UnsupportedRequestOutcome> outcome_;
};

// The outcomes of the twelve burst requests by index. The first outcome of an index stays; the
// twelfth index, or the timer, resumes the waiting check with what was recorded by then.
class BurstReplies {
public:
    BurstReplies()
        : finished_(continuation_->get_future())
    { }

    // Moves the future out, so a second call would hand back one with no state to wait on.
    std::future<std::vector<UnsupportedRequestOutcome>> takeOutcomes() { return std::move(finished_); }

    void record(int index, UnsupportedRequestOutcome outcome)
    {
        std::optional<std::promise<std::vector<UnsupportedRequestOutcome>>> taken;
        std::vector<UnsupportedRequestOutcome> all;
        {
            std::lock_guard held(lock_);
            // A repeated index is ignored, and so is a new one while the map holds fewer than
            // twelve. With indexes 0 to 10 recorded, a second outcome for 3 changes nothing, and
            // the first for 11 goes on to resume the waiter.
            if (!outcomes_.emplace(index, outcome).second || outcomes_.size() < burstSize)
                return;
            // The promise is already gone when the timer came first; a twelfth outcome after that
            // is recorded but delivered to nobody.
            taken = std::exchange(continuation_, std::nullopt);
            all = recorded();
        }
        if (taken)
            taken->set_value(std::move(all));
    }

    // Delivers a possibly incomplete list. Fewer than twelve outcomes cannot satisfy the count of
    // one capture and eleven busy replies, so running out of time fails the check.
    void finishWithRecorded()
    {
        std::optional<std::promise<std::vector<UnsupportedRequestOutcome>>> taken;
        std::vector<UnsupportedRequestOutcome> all;
        {
            std::lock_guard held(lock_);
            taken = std::exchange(continuation_, std::nullopt);
            all = recorded();
        }
        if (taken)
            taken->set_value(std::move(all));
    }

private:
    // Reads the map without locking, so the caller must already hold `lock_`.
    std::vector<UnsupportedRequestOutcome> recorded() const
    {
        std::vector<UnsupportedRequestOutcome> all;
        for (const auto& [index, outcome] : outcomes_)
            all.push_back(outcome);
        return all;
    }

    std::mutex lock_;
    std::map<int, UnsupportedRequestOutcome> outcomes_;
    std::optional<std::promise<std::vector<UnsupportedRequestOutcome>>> continuation_ {std::in_place};
    std::future<std::vector<UnsupportedRequestOutcome>> finished_;
};

std::string runningBundle()
{
    return platform::mainBundlePath().value_or("");
}

// The privileged connection the application's client makes: the system bus, only root as the
// helper's owner. Null when the bus cannot be had; nothing is sent until the first request.
std::shared_ptr<platform::TelemetryHelperConnection> openProbeConnection()
{
    auto connection = platform::TelemetryHelperConnection::open(
        EnhancedTelemetryClient::standardSettings(runningBundle()).bus);
    if (connection)
        connection->start({});
    return connection;
}

// Sorts an answer in a deliberate order: no answer first, then the exact busy text, then any other
// error or a sample of unacceptable size. Only a sample that passes all of these is parsed.
UnsupportedRequestOutcome burstOutcome(const platform::TelemetryHelperAnswer& answer)
{
    if (!answer.answered)
        return UnsupportedRequestOutcome::rejected;
    if (answer.errorText == helperBusyText)
        return UnsupportedRequestOutcome::busy;
    if (!answer.errorText.empty() || answer.sample.empty() || answer.sample.size() > largestTelemetrySample)
        return UnsupportedRequestOutcome::rejected;
    // The parsed value is dropped; parsing serves only to show that the bytes are a readable
    // capture. A parse error becomes an outcome here and does not escape into the connection's
    // callback.
    try {
        parsePowermetricsCapture(answer.sample);
        return UnsupportedRequestOutcome::accepted;
    } catch (...) {
        return UnsupportedRequestOutcome::rejected;
    }
}

// One capture through the run's client; its error, whatever it is, is thrown.
EnhancedTelemetrySnapshot captureOnce(EnhancedTelemetryClient& client)
{
    // Shared with the callback, because `std::function`-style callbacks may need to be copied and
    // a promise cannot be.
    auto ended = std::make_shared<std::promise<CaptureOutcome>>();
    auto outcome = ended->get_future();
    client.capture(
        std::stop_token(), [ended](CaptureOutcome result) { ended->set_value(std::move(result)); });
    // Blocks until the client calls back, with no time limit of its own.
    auto result = outcome.get();
    // A result with neither snapshot nor error still ends in an exception, so the dereference
    // below is reached only with a snapshot present.
    if (!result.snapshot)
        std::rethrow_exception(
            result.error ? result.error : std::make_exception_ptr(EnhancedTelemetryError::captureFailed()));
    return std::move(*result.snapshot);
}

// A duration as its number of seconds, the shortest decimal that reads back, and the word.
std::string durationText(std::uint64_t nanoseconds)
{
    // For example, 1,500,000,000 nanoseconds give 1.5 and the text "1.5 seconds".
    return formatShortestDouble(static_cast<double>(nanoseconds) / 1e9) + " seconds";
}

// The steps after the refresh, which need no main thread.
std::string probeTheHelper(EnhancedTelemetryClient& client)
{
    const std::uint64_t started = platform::boottimeNanoseconds();
    // Only the size of this snapshot and the time it took are reported; neither decides whether
    // the check passes.
    const auto publicLifetimes = processStartTimes();
    const std::uint64_t snapshotTook = platform::boottimeNanoseconds() - started;

    const EnhancedTelemetrySnapshot first = captureOnce(client);
    verifyClientLifetime(first);
    verifyUnsupportedRequestIsRejected();
    verifyConcurrentRequestsAreBounded();
    // The second capture must open a connection of its own.
    client.invalidate();
    const EnhancedTelemetrySnapshot second = captureOnce(client);
    verifyClientLifetime(second);
    require(first.rawByteCount > 0 && second.rawByteCount > 0, "The helper returned an empty capture.");

    // The fixed counts and words are true by the time this is reached, since any step that did not
    // hold has thrown.
    return "PASS\tfixed-capture=2/2\tunsupported-request=rejected\tconcurrent-captures=bounded"
           "\thelper=responsive\tlive-lifetimes=2/2\tpublic-lifetimes="
        + std::to_string(publicLifetimes.size()) + "\tlifetime-snapshot=" + durationText(snapshotTook);
}

// Runs `steps` on a thread of their own while this thread's event loop keeps going, and hands back
// their result or rethrows their error here.
std::string runOffMainThread(const std::function<std::string()>& steps)
{
    std::string line;
    std::exception_ptr error;
    QEventLoop loop;
    // The worker writes to this function's locals by reference, so it must be joined before they
    // go out of scope.
    std::thread worker([&] {
        try {
            line = steps();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued so that it works even if the steps finish before `exec` starts: the event waits
        // and ends the loop once it runs. A direct `quit` at that moment would be lost and the
        // loop would never return.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining also makes the worker's writes to `line` and `error` visible here.
    worker.join();
    if (error)
        std::rethrow_exception(error);
    return line;
}

// Waits for the refresh on this thread's event loop. Its result and its error are carried out of
// the coroutine by hand: the loop would wait on for a coroutine that failed, and a value handed
// back through the wait itself can be left pointing into the finished coroutine.
std::string waitForRefresh()
{
    std::string text;
    std::exception_ptr error;
    // The closure is a named local because the coroutine reaches its captures through it, and it
    // must outlive every suspension.
    auto body = [&]() -> QCoro::Task<> {
        try {
            text = co_await refreshAlreadyApprovedService();
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(body());
    if (error)
        std::rethrow_exception(error);
    return text;
}

// A missing preferences path or an unset key counts as not requested.
bool enhancedDetailRequested()
{
    auto path = platform::UserDefaults::standardPath();
    return path && platform::UserDefaults(*path).boolean(enhancedTelemetryRequestedKey).value_or(false);
}

} // namespace

QCoro::Task<std::string> refreshAlreadyApprovedService()
{
    const std::string bundle = runningBundle();
    require(isInstalledApplicationLocation(bundle),
        "Helper refresh must run from Joulemarks installed in Applications.");
    std::shared_ptr<HelperRegistration> registration = HelperRegistration::forMainBundle(postToMainThread);
    // The null test stands before `currentStatus`, so a missing registration fails with the
    // consent sentence and is not dereferenced.
    require(enhancedDetailRequested() && registration
            && registration->currentStatus() == EnhancedTelemetryStatus::ready(),
        consentRequired);
    require(bool(platform::checkStaticCode(bundle, appSigningRequirement())),
        "The installed Joulemarks signature could not be verified.");
    if (!registration->registeredBuildIsOutdated())
        co_return "current";

    HelperRegistration::RegistrationResult outcome
        = std::make_exception_ptr(EnhancedTelemetryError::helperMissing());
    if (isInstalledApplicationLocation(bundle)) {
        // A removal error is not thrown here but handed to the registration step.
        auto removalError = co_await unregisterForNewBuild(registration);
        outcome = co_await registerAfterRemoval(registration, removalError, std::stop_token());
    }
    // When the outcome holds an exception instead of a status, the pointer is null and the fixed
    // sentence replaces the original error.
    const auto* status = std::get_if<EnhancedTelemetryStatus>(&outcome);
    require(status != nullptr, "The approved helper could not be refreshed.");
    // Status and request are read again, because either may have changed while the coroutine was
    // suspended.
    require(*status == EnhancedTelemetryStatus::ready()
            && registration->currentStatus() == EnhancedTelemetryStatus::ready() && enhancedDetailRequested(),
        "The helper is unavailable after refresh; this check cannot request approval.");
    co_return "refreshed";
}

void verifyClientLifetime(const EnhancedTelemetrySnapshot& capture)
{
    const pid_t own = ::getpid();
    require(own >= 1, unprovenLifetime);
    // Reads this process's start time independently of the capture, as the value to compare
    // against.
    const auto starts = processStartTimes(std::vector<std::int32_t> {own});
    const auto start = starts.find(own);
    require(start != starts.end() && start->second != 0, unprovenLifetime);
    // A PID can be reused, so its presence is not enough: the start time must match too. If the
    // capture says 900 for this PID and the system says 1000, the check fails.
    const auto proven = capture.verifiedProcessStarts.find(own);
    require(!capture.verifiedProcessStarts.empty() && proven != capture.verifiedProcessStarts.end()
            && proven->second == start->second,
        unprovenLifetime);
    require(!capture.verifiedRecordsByPID(readAllProcesses().processes).empty(),
        "No real source process matched its verified public lifetime.");
}

void verifyUnsupportedRequestIsRejected()
{
    require(
        bool(platform::checkStaticCode(helperExecutablePath(runningBundle()), helperSigningRequirement())),
        "The embedded helper signature could not be verified.");
    auto reply = std::make_shared<UnsupportedRequestReply>();
    auto outcome = reply->takeOutcome();
    // Scheduled before the request is sent, so the wait below ends even if the reply never comes.
    auto timer = platform::TimerQueue::shared().schedule(
        unsupportedRequestWait, [reply] { reply->resolve(UnsupportedRequestOutcome::rejected); });
    auto connection = openProbeConnection();
    if (!connection) {
        reply->resolve(UnsupportedRequestOutcome::rejected);
    } else {
        connection->requestOtherMethod(unsupportedMethod, unsupportedArgument, [reply](bool returned) {
            reply->resolve(
                returned ? UnsupportedRequestOutcome::accepted : UnsupportedRequestOutcome::rejected);
        });
    }
    const UnsupportedRequestOutcome result = outcome.get();
    platform::TimerQueue::shared().cancel(timer);
    if (connection)
        connection->invalidate();
    require(result == UnsupportedRequestOutcome::rejected, "The helper accepted an unsupported request.");
}

void verifyConcurrentRequestsAreBounded()
{
    // All requests share this one connection, so the bound is tested within a single client
    // connection.
    auto connection = openProbeConnection();
    auto replies = std::make_shared<BurstReplies>();
    auto outcomes = replies->takeOutcomes();
    auto timer
        = platform::TimerQueue::shared().schedule(burstWait, [replies] { replies->finishWithRecorded(); });
    for (int index = 0; index < burstSize; ++index) {
        // Without a connection each index is recorded at once, which ends the wait without the
        // timer; the counts are then 0 and 0 and the check fails.
        if (!connection) {
            replies->record(index, UnsupportedRequestOutcome::rejected);
            continue;
        }
        connection->requestCapture([replies, index](const platform::TelemetryHelperAnswer& answer) {
            replies->record(index, burstOutcome(answer));
        });
    }
    const auto recorded = outcomes.get();
    platform::TimerQueue::shared().cancel(timer);
    if (connection)
        connection->invalidate();
    int accepted = 0;
    int busy = 0;
    for (auto outcome : recorded) {
        // Each comparison adds 0 or 1.
        accepted += outcome == UnsupportedRequestOutcome::accepted;
        busy += outcome == UnsupportedRequestOutcome::busy;
    }
    // One capture, ten busy replies and one rejected answer fail, since busy must be 11.
    require(accepted == 1 && busy == burstSize - 1,
        "Concurrent telemetry requests were not bounded to one capture.");
}

std::string failureDescription(const std::exception_ptr& error)
{
    if (!error)
        return genericFailure;
    // Rethrowing is how the stored error's type is recovered, so that only sentences meant for
    // printing are shown.
    try {
        std::rethrow_exception(error);
    } catch (const HelperVerificationError& failure) {
        return failure.what();
    } catch (...) {
        return genericFailure;
    }
}

RunResult runChecks(bool refresh)
{
    auto client = EnhancedTelemetryClient::create(EnhancedTelemetryClient::standardSettings(runningBundle()));
    try {
        // Stays empty without a refresh, leaving the PASS line without that field.
        std::string suffix;
        if (refresh)
            suffix = "\thelper-refresh=" + waitForRefresh();
        return {runOffMainThread([&] { return probeTheHelper(*client); }) + suffix, true};
    } catch (...) {
        // Every capture still pending on the run's client ends with it.
        client->invalidate();
        return {"FAIL\t" + failureDescription(std::current_exception()), false};
    }
}

RunResult run(bool refresh)
{
    // Static because Qt keeps referring to `argc` and `argv` for as long as the application object
    // lives.
    static int argc = 1;
    static char name[] = "Joulemarks";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    return runChecks(refresh);
}

} // namespace jm::HelperSecurityVerifier
