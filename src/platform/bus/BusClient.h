#pragma once

#include "platform/bus/BusConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace jm::platform {

// A long-lived client connection driven by its owner's event loop: method calls that answer later,
// and signal subscriptions. Nothing here waits once the connection is up and no thread is started:
// the owner watches `fd()` for `events()`, wakes at `deadline()` when there is one, and calls
// `process()`, all on one thread. While no call is pending and no signal arrives, nothing wakes.
//
// Handlers run inside `process()`. They may start calls and subscribe, but must not destroy the
// client or the subscription whose handler is running.
class BusClient {
public:
    // A reply, or why there is none. `message` is the reply when `ok`; `error` names the bus error
    // ("org.freedesktop.DBus.Error.ServiceUnknown", or the library's own for a timeout).
    struct Reply {
        bool ok = false;
        sd_bus_message* message = nullptr;
        std::string error;
    };
    using ReplyHandler = std::function<void(const Reply&)>;
    using SignalHandler = std::function<void(sd_bus_message*)>;

    // A method call to make. `activate` lets the bus daemon start the service for the call: right
    // for a service that is started on demand by design and quits when idle, wrong for a reading.
    struct Call {
        const char* destination = nullptr;
        const char* path = nullptr;
        const char* interface = nullptr;
        const char* member = nullptr;
        std::function<int(sd_bus_message*)> appendArguments;
        bool activate = false;
        std::chrono::milliseconds timeout {5000};
    };

    // A signal subscription; the handler stops when this goes.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept;
        Subscription& operator=(Subscription&&) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        explicit operator bool() const { return slot_ != nullptr; }

    private:
        friend class BusClient;
        Subscription(sd_bus_slot* slot, std::unique_ptr<SignalHandler> handler);
        sd_bus_slot* slot_ = nullptr;
        std::unique_ptr<SignalHandler> handler_;
    };

    // Connects and finishes the handshake before `budget` has passed; null otherwise (no bus, or
    // a bus daemon that does not answer).
    static std::unique_ptr<BusClient> open(const BusLocation& location, std::chrono::milliseconds budget);

    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // Sends the call; `onReply` runs inside a later `process()` with the reply, an error reply or
    // a timeout after `call.timeout`. False, and no handler call, when it could not be sent.
    bool call(const Call& call, ReplyHandler onReply);

    // Signals that match every given field (an empty field matches anything). The sender is a
    // well-known or unique name; the bus daemon filters on its current owner. The match is
    // installed without waiting for the daemon to confirm it.
    Subscription subscribe(const std::string& sender, const std::string& path, const std::string& interface,
        const std::string& member, SignalHandler handler);

    // Changes of owner of one bus name (its service starting or going), with the new owner's
    // unique name, empty when the name has gone. Empty subscription for a malformed name.
    Subscription subscribeToOwner(
        const std::string& name, std::function<void(const std::string& newOwner)> handler);

    int fd() const;
    short events() const;
    // The moment by which `process()` must run again even without input (a pending call's
    // timeout); none when nothing is pending.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;

    // Handles everything that has arrived, runs the handlers and writes what is queued. False once
    // the connection has gone; every pending call has then had its handler run with an error.
    bool process();

private:
    explicit BusClient(sd_bus* bus)
        : bus_(bus)
    { }
    sd_bus* bus_;
};

} // namespace jm::platform
