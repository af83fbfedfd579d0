/*
 * Carries work from other threads to the one thread that owns a bus connection. A caller hands a
 * function to post, which queues it under a mutex and then writes to an eventfd, so that its
 * descriptor becomes readable. Once invalidate has set its flag, post turns new work away and
 * returns false.
 */
#pragma once

// The inside of a telemetry helper connection, shared by the files that make it up: the
// connection's own thread and its calls, and the checks of who owns the service's name.

#include "base/UniqueFd.h"
#include "platform/bus/TelemetryHelperConnection.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform::helperconnection {

inline constexpr const char* busDaemon = "org.freedesktop.DBus";
inline constexpr const char* busDaemonPath = "/org/freedesktop/DBus";

inline bool isError(sd_bus_message* reply)
{
    // A missing reply counts as an error; testing for it first keeps the null from sd-bus. The
    // null name matches an error of whatever name.
    return reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) > 0;
}

inline std::string senderOf(sd_bus_message* message)
{
    const char* sender = sd_bus_message_get_sender(message);
    // sd-bus gives null for a message without a sender, and a std::string must not be built from
    // null.
    return sender ? sender : "";
}

} // namespace jm::platform::helperconnection

namespace jm::platform {

// Everything but `posted_` and `invalidated_` belongs to the connection's thread.
struct TelemetryHelperConnection::State {
    using ReplyHandler = std::function<void(sd_bus_message*)>;
    enum class Owner { unknown, resolving, verified, refused };

    State(BusConnection connection, const Settings& settings)
        : connection_(std::move(connection))
        , settings_(settings)
        , wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    { }

    // From any thread.
    bool post(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            if (invalidated_)
                return false;
            // Still under the lock that read the flag, so nothing enters the queue once invalidate
            // has returned. Work queued earlier stays, as invalidate clears nothing.
            posted_.push_back(std::move(work));
        }
        // Outside the lock, so the woken thread does not run straight into a held mutex.
        wake();
        return true;
    }
    void invalidate()
    {
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
        }
        wake();
    }
    void wake()
    {
        std::uint64_t one = 1;
        // An eventfd adds up its writes: three wakes before a read show as one readable event, so
        // one event may stand for several posted functions. The result can be ignored, as a full
        // counter is still readable.
        [[maybe_unused]] auto written = ::write(wakeup_.get(), &one, sizeof one);
    }

    void run();
    void request(AnswerHandler onAnswer);
    void requestOther(std::string member, std::string argument, ReturnHandler onReturn);

    LossHandler onLoss_;

private:
    // Must not be called once connection_ is empty, since it is dereferenced unchecked.
    sd_bus* bus() const { return connection_->handle(); }
    bool runPosted();
    bool waitForWork();
    void close();

    bool call(const char* destination, const char* path, const char* interface, const char* member,
        const std::function<int(sd_bus_message*)>& appendArguments, ReplyHandler onReply);
    static int deliverReply(sd_bus_message* reply, void* state, sd_bus_error*);
    static int deliverOwnerChange(sd_bus_message* signal, void* state, sd_bus_error*);

    void resolveOwner();
    void askOwnerName(bool mayStart);
    void startService();
    void askOwnerUser(const std::string& uniqueName);
    void ownerResolved(bool accepted, const std::string& uniqueName);
    // Runs `next` once the owner is verified (true) or cannot be (false).
    void whenOwnerKnown(std::function<void(bool verified)> next);
    void send(AnswerHandler onAnswer);
    void sendOther(const std::string& member, const std::string& argument, ReturnHandler onReturn);

    std::optional<BusConnection> connection_; // none once closed
    Settings settings_;
    UniqueFd wakeup_;

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    bool invalidated_ = false;

    bool closing_ = false;
    bool reportedGone_ = false;
    Owner owner_ = Owner::unknown;
    std::string ownerName_;
    std::vector<std::function<void(bool verified)>> waitingForOwner_;
    struct PendingCall {
        sd_bus_slot* slot = nullptr;
        ReplyHandler onReply;
    };
    std::map<std::uint64_t, PendingCall> pending_; // by the request's cookie
    sd_bus_slot* ownerWatch_ = nullptr;
};

} // namespace jm::platform
