#include "enhanced/EnhancedTelemetryClient.h"

#include "base/Cancellation.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "enhanced/HelperRegistration.h"
#include "enhanced/PowermetricsParser.h"
#include "enhanced/SigningRequirement.h"
#include "measurement/ProcessCounters.h"
#include "platform/TimerQueue.h"
#include "platform/codesign/CodeCheck.h"

#include <variant>

namespace jm {

ProcessStartTimes keepUnchangedProcessStarts(const ProcessStartTimes& first, const ProcessStartTimes& second)
{
    ProcessStartTimes kept;
    for (const auto& [pid, start] : first) {
        auto later = second.find(pid);
        if (start != 0 && later != second.end() && later->second == start)
            kept.emplace(pid, start);
    }
    return kept;
}

namespace {

using CaptureResult = std::variant<EnhancedTelemetrySnapshot, std::exception_ptr>;

std::exception_ptr connectionFailed()
{
    return std::make_exception_ptr(EnhancedTelemetryError::connectionFailed());
}

// What one reply of the helper means. Its error text decides alone; then the sample, refused
// above the largest size before any parsing.
CaptureResult resultOfAnswer(const platform::TelemetryHelperAnswer& answer)
{
    if (!answer.errorText.empty()) {
        auto error = answer.errorText == helperBusyText ? EnhancedTelemetryError::busy()
                                                        : EnhancedTelemetryError::captureFailed();
        return std::make_exception_ptr(error);
    }
    if (answer.sample.empty() || answer.sample.size() > largestTelemetrySample)
        return std::make_exception_ptr(EnhancedTelemetryError::captureFailed());
    try {
        return parsePowermetricsCapture(answer.sample);
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

// The one outcome of one capture. The first `finish` wins; the waiting caller is resumed exactly
// once, at that finish when it already waits, else when it attaches.
class EnhancedCaptureReply {
public:
    using Continuation = std::function<void(CaptureResult)>;

    explicit EnhancedCaptureReply(DelayedWorkScheduler& timers)
        : timers_(timers)
    { }

    void attach(Continuation continuation)
    {
        std::optional<CaptureResult> early;
        {
            std::lock_guard lock(mutex_);
            if (!completed_) {
                continuation_ = std::move(continuation);
                return;
            }
            early = earlyResult_ ? std::move(earlyResult_) : std::optional<CaptureResult>(connectionFailed());
            earlyResult_.reset();
        }
        continuation(std::move(*early));
    }

    // Arms the timeout unless the reply is already complete.
    void setTimeout(std::chrono::nanoseconds delay, std::function<void()> work)
    {
        std::lock_guard lock(mutex_);
        if (!completed_)
            timeout_ = timers_.schedule(delay, std::move(work));
    }

    bool isCompleted()
    {
        std::lock_guard lock(mutex_);
        return completed_;
    }

    // True when this call completed the reply.
    bool finish(CaptureResult result)
    {
        Continuation continuation;
        DelayedWorkScheduler::Id timeout = 0;
        {
            std::lock_guard lock(mutex_);
            if (completed_)
                return false;
            completed_ = true;
            continuation = std::exchange(continuation_, nullptr);
            if (!continuation)
                earlyResult_ = std::move(result);
            timeout = std::exchange(timeout_, 0);
        }
        if (timeout != 0)
            timers_.cancel(timeout);
        if (continuation)
            continuation(std::move(result)); // NOLINT(bugprone-use-after-move): kept above only without one
        return true;
    }

    void cancel() { finish(std::make_exception_ptr(CancellationError())); }

private:
    DelayedWorkScheduler& timers_;
    std::mutex mutex_;
    Continuation continuation_;
    bool completed_ = false;
    std::optional<CaptureResult> earlyResult_;
    DelayedWorkScheduler::Id timeout_ = 0;
};

EnhancedTelemetryClient::Settings EnhancedTelemetryClient::standardSettings(const std::string& bundlePath)
{
    Settings settings;
    settings.helperExecutable = helperExecutablePath(bundlePath);
    settings.timers = &platform::TimerQueue::shared();
    settings.readStartTimes
        = [](const std::optional<std::vector<std::int32_t>>& pids) { return processStartTimes(pids); };
    return settings;
}

std::shared_ptr<EnhancedTelemetryClient> EnhancedTelemetryClient::create(Settings settings)
{
    return std::shared_ptr<EnhancedTelemetryClient>(new EnhancedTelemetryClient(std::move(settings)));
}

EnhancedTelemetryClient::~EnhancedTelemetryClient()
{
    invalidate();
}

// Opening is serialised by a lock of its own, so that captures that start together make one
// connection; the client's lock is never held across it, so `invalidate` never waits for a bus.
// An invalidation while the connection was being opened closes it as soon as it is open.
//
// The bus daemon can take seconds to greet a new connection while other traffic floods it, so the
// opening may take as long as a request may wait for its reply.
std::shared_ptr<platform::TelemetryHelperConnection> EnhancedTelemetryClient::connection()
{
    std::lock_guard opening(openingLock_);
    std::uint64_t invalidations = 0;
    {
        std::lock_guard lock(lock_);
        if (connection_)
            return connection_;
        invalidations = invalidations_;
    }
    if (!platform::checkStaticCode(settings_.helperExecutable, helperSigningRequirement()))
        throw EnhancedTelemetryError::helperMissing();
    auto bus = settings_.bus;
    bus.openBudget = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.timeout);
    auto opened = Connection::open(bus);
    if (!opened)
        throw EnhancedTelemetryError::helperMissing();
    {
        std::lock_guard lock(lock_);
        if (invalidations_ == invalidations) {
            startWatching(opened);
            connection_ = opened;
            return opened;
        }
    }
    opened->invalidate();
    throw EnhancedTelemetryError::connectionFailed();
}

void EnhancedTelemetryClient::startWatching(const std::shared_ptr<Connection>& opened)
{
    std::weak_ptr<Connection> weakConnection = opened;
    std::weak_ptr<EnhancedTelemetryClient> weakClient = weak_from_this();
    opened->start([weakConnection, weakClient](Connection::Loss loss) {
        auto lost = weakConnection.lock();
        if (!lost)
            return;
        if (auto client = weakClient.lock())
            client->failPendingReplies(lost);
        if (loss == Connection::Loss::serviceGone)
            lost->invalidate();
    });
}

void EnhancedTelemetryClient::capture(std::stop_token stop, Completion done)
{
    if (stop.stop_requested())
        return done({std::nullopt, std::make_exception_ptr(CancellationError())});
    std::shared_ptr<Connection> opened;
    try {
        opened = connection();
    } catch (...) {
        return done({std::nullopt, std::current_exception()});
    }
    auto before = settings_.readStartTimes(std::nullopt);
    auto reply = std::make_shared<EnhancedCaptureReply>(*settings_.timers);
    std::uint64_t request = 0;
    {
        std::lock_guard lock(lock_);
        request = nextRequest_++;
    }
    registerPendingReply(request, opened, reply);

    // The stop handler lives until the capture resumes; the reply holds the capture's
    // continuation, so the handler holds the reply weakly.
    using StopHandler = std::stop_callback<std::function<void()>>;
    auto onStop = std::make_shared<std::optional<StopHandler>>();
    std::weak_ptr<EnhancedCaptureReply> weakReply = reply;
    onStop->emplace(stop, std::function<void()>([weakReply] {
        if (auto waiting = weakReply.lock())
            waiting->cancel();
    }));

    std::weak_ptr<EnhancedTelemetryClient> weakClient = weak_from_this();
    auto reader = settings_.readStartTimes;
    reply->attach([weakClient, request, onStop, stop, before = std::move(before), reader,
                      done = std::move(done)](CaptureResult result) mutable {
        onStop->reset();
        auto client = weakClient.lock();
        auto finishWith = [&](CaptureOutcome outcome) {
            if (client)
                client->removePendingReply(request);
            done(std::move(outcome));
        };
        if (auto* error = std::get_if<std::exception_ptr>(&result))
            return finishWith({std::nullopt, *error});
        if (stop.stop_requested())
            return finishWith({std::nullopt, std::make_exception_ptr(CancellationError())});
        auto snapshot = std::move(std::get<EnhancedTelemetrySnapshot>(result));
        std::vector<std::int32_t> pids;
        pids.reserve(before.size());
        for (const auto& entry : before)
            pids.push_back(entry.first);
        snapshot.verifiedProcessStarts = keepUnchangedProcessStarts(before, reader(pids));
        finishWith({std::move(snapshot), nullptr});
    });
    send(opened, reply);
}

void EnhancedTelemetryClient::registerPendingReply(std::uint64_t request,
    const std::shared_ptr<Connection>& connection, const std::shared_ptr<EnhancedCaptureReply>& reply)
{
    {
        std::lock_guard lock(lock_);
        if (connection_ == connection) {
            pendingReplies_.emplace(request, Pending {connection, reply});
            return;
        }
    }
    // Lost or replaced since it was opened.
    reply->finish(connectionFailed());
}

void EnhancedTelemetryClient::removePendingReply(std::uint64_t request)
{
    std::map<std::uint64_t, Pending>::node_type removed;
    {
        std::lock_guard lock(lock_);
        removed = pendingReplies_.extract(request);
    }
}

void EnhancedTelemetryClient::send(
    const std::shared_ptr<Connection>& connection, const std::shared_ptr<EnhancedCaptureReply>& reply)
{
    std::weak_ptr<EnhancedTelemetryClient> weakClient = weak_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    std::weak_ptr<EnhancedCaptureReply> weakReply = reply;
    reply->setTimeout(settings_.timeout, [weakReply, weakConnection, weakClient] {
        auto waiting = weakReply.lock();
        if (waiting && waiting->finish(connectionFailed()))
            dropConnection(weakClient, weakConnection);
    });
    // Completed already (stopped, or the connection lost): nothing is sent.
    if (reply->isCompleted())
        return;
    connection->requestCapture(
        [reply, weakConnection, weakClient](const platform::TelemetryHelperAnswer& answer) {
            // A failed call means the connection failed, whoever this request was for by now.
            if (!answer.answered) {
                reply->finish(connectionFailed());
                dropConnection(weakClient, weakConnection);
                return;
            }
            // Late replies do no work: no parsing for a capture that has already ended.
            if (!reply->isCompleted())
                reply->finish(resultOfAnswer(answer));
        });
}

void EnhancedTelemetryClient::dropConnection(
    const std::weak_ptr<EnhancedTelemetryClient>& client, const std::weak_ptr<Connection>& connection)
{
    auto lost = connection.lock();
    if (!lost)
        return;
    if (auto owner = client.lock())
        owner->failPendingReplies(lost);
    lost->invalidate();
}

// Only the captures sent on the lost connection; those of a newer one go on.
void EnhancedTelemetryClient::failPendingReplies(const std::shared_ptr<Connection>& lost)
{
    std::shared_ptr<Connection> forgotten;
    std::vector<Pending> failed;
    {
        std::lock_guard lock(lock_);
        if (connection_ == lost)
            forgotten = std::move(connection_);
        for (auto entry = pendingReplies_.begin(); entry != pendingReplies_.end();) {
            if (entry->second.connection == lost) {
                failed.push_back(std::move(entry->second));
                entry = pendingReplies_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    for (auto& pending : failed)
        pending.reply->finish(connectionFailed());
}

void EnhancedTelemetryClient::invalidate()
{
    std::shared_ptr<Connection> closing;
    std::map<std::uint64_t, Pending> failed;
    {
        std::lock_guard lock(lock_);
        closing = std::move(connection_);
        failed.swap(pendingReplies_);
        ++invalidations_;
    }
    for (auto& [request, pending] : failed)
        pending.reply->finish(connectionFailed());
    if (closing)
        closing->invalidate();
}

} // namespace jm
