#pragma once

#include "base/DelayedWork.h"
#include "measurement/EnhancedRecords.h"
#include "platform/bus/TelemetryHelperConnection.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

using ProcessStartTimes = std::unordered_map<std::int32_t, std::uint64_t>;

// The entries of `first` whose start time is not 0 and equals `second`'s for the same PID: the
// process instances that lived through everything between the two readings.
ProcessStartTimes keepUnchangedProcessStarts(const ProcessStartTimes& first, const ProcessStartTimes& second);

// The exact text with which the helper says it is busy.
inline constexpr const char* helperBusyText = "A telemetry reading is already in progress.";
// The largest sample the client hands to the parser.
inline constexpr std::size_t largestTelemetrySample = 16777216;

// The outcome of one capture: a snapshot, or the error: EnhancedTelemetryError, the parser's own
// error unchanged, or CancellationError.
struct CaptureOutcome {
    std::optional<EnhancedTelemetrySnapshot> snapshot;
    std::exception_ptr error;
};

class EnhancedCaptureReply;

// The application's side of enhanced detail: one private connection to the telemetry helper on the
// system bus, opened after the helper's executable in the bundle passes the helper requirement,
// and reused until it is lost; one capture request per call, each bounded by a timeout.
//
// A capture can end in several ways that arrive on different threads: the reply, a failed call,
// the timeout, the caller's stop, the service going away, `invalidate`. Each capture owns a reply
// object that accepts the first of them and ignores the rest, and the completion runs once.
//
// Processes are credited with a capture's figures only when they provably lived through it: the
// start time of every listed process is read before the request and again after the reply, and
// only the unchanged ones become the snapshot's `verifiedProcessStarts`, so a PID reused meanwhile
// is never credited.
//
// The client's lock guards the connection and the table of captures in flight; each reply has a
// lock of its own; the two are never held together, and completions run outside every lock. No
// lock that `invalidate` takes is held while a bus is waited for.
class EnhancedTelemetryClient : public std::enable_shared_from_this<EnhancedTelemetryClient> {
public:
    using StartTimeReader
        = std::function<ProcessStartTimes(const std::optional<std::vector<std::int32_t>>& pids)>;

    struct Settings {
        // The helper executable in the bundle, checked before each new connection.
        std::string helperExecutable;
        // Its opening budget is not used: an opening may take `timeout`.
        platform::TelemetryHelperConnection::Settings bus;
        // How long a request waits for its reply, and a new connection for the bus's greeting.
        std::chrono::nanoseconds timeout = std::chrono::seconds(12);
        // Runs the timeouts; must outlive the client.
        DelayedWorkScheduler* timers = nullptr;
        // The start time of the given processes, or of every listed one.
        StartTimeReader readStartTimes;
    };

    // The product's settings for a bundle: the machine's system bus, only root as the service's
    // owner, 12 seconds, the shared boottime timer queue, the live process table.
    static Settings standardSettings(const std::string& bundlePath);

    static std::shared_ptr<EnhancedTelemetryClient> create(Settings settings);
    // Performs `invalidate`.
    ~EnhancedTelemetryClient();
    EnhancedTelemetryClient(const EnhancedTelemetryClient&) = delete;
    EnhancedTelemetryClient& operator=(const EnhancedTelemetryClient&) = delete;

    using Completion = std::function<void(CaptureOutcome)>;

    // Takes one capture. `done` runs exactly once, on no particular thread: at once on the calling
    // thread when `stop` was already requested or the connection cannot be had, else later on the
    // thread that brought the outcome. A stop while the capture waits ends it with
    // CancellationError; a reply that comes later is ignored. Blocks only to open a connection
    // (see `connection`).
    void capture(std::stop_token stop, Completion done);

    // The open connection, opened (and the helper's file checked) when there is none. Throws
    // EnhancedTelemetryError::helperMissing when the file fails the check or the bus cannot be
    // reached, and EnhancedTelemetryError::connectionFailed when `invalidate` was called while it
    // was being opened. Opening blocks for at most the settings' `timeout`; the model may
    // call this ahead of the first capture.
    std::shared_ptr<platform::TelemetryHelperConnection> connection();

    // Ends every capture in flight with connectionFailed and closes the connection; the next
    // capture opens a new one. A connection being opened meanwhile is closed once open, and its
    // capture fails with connectionFailed. Never waits for the bus. Safe at any time, from any
    // thread, any number of times.
    void invalidate();

private:
    explicit EnhancedTelemetryClient(Settings settings)
        : settings_(std::move(settings))
    { }

    using Connection = platform::TelemetryHelperConnection;
    struct Pending {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<EnhancedCaptureReply> reply;
    };

    void registerPendingReply(std::uint64_t request, const std::shared_ptr<Connection>& connection,
        const std::shared_ptr<EnhancedCaptureReply>& reply);
    void removePendingReply(std::uint64_t request);
    void send(
        const std::shared_ptr<Connection>& connection, const std::shared_ptr<EnhancedCaptureReply>& reply);
    void failPendingReplies(const std::shared_ptr<Connection>& lost);
    void startWatching(const std::shared_ptr<Connection>& opened);
    // The connection failed under a request: its captures fail, and it is closed.
    static void dropConnection(
        const std::weak_ptr<EnhancedTelemetryClient>& client, const std::weak_ptr<Connection>& connection);

    const Settings settings_;
    // Held while a connection is opened; taken before `lock_`, never after it.
    std::mutex openingLock_;
    std::mutex lock_;
    // Raised by every `invalidate`, so that an opening it overtook knows.
    std::uint64_t invalidations_ = 0;
    std::shared_ptr<Connection> connection_;
    std::map<std::uint64_t, Pending> pendingReplies_;
    std::uint64_t nextRequest_ = 1;
};

} // namespace jm
