#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace jm::platform {

// Where a reader finds its bus: the machine's system bus, or a bus at a given address (a test's own
// bus daemon).
class BusLocation {
public:
    static BusLocation systemBus() { return BusLocation(std::nullopt); }
    static BusLocation atAddress(std::string address) { return BusLocation(std::move(address)); }
    // None for the system bus, which is found the usual way (its well-known socket, or the address
    // the environment names for it).
    const std::optional<std::string>& address() const { return address_; }

private:
    explicit BusLocation(std::optional<std::string> address)
        : address_(std::move(address))
    { }
    std::optional<std::string> address_;
};

// The login's session bus: $DBUS_SESSION_BUS_ADDRESS, else the socket `bus` in $XDG_RUNTIME_DIR
// when one is there. Without either it is an empty address, which no connection reaches.
BusLocation sessionBusLocation();

// The match rule that selects the bus daemon's signal that `name` changed owner, so that a
// connection wakes for no other name. `name` is a valid bus name, whose characters cannot break out
// of the rule's quotes.
std::string ownerChangeRule(const std::string& name);

// How long a power reading waits for a bus in all: connecting, authenticating and the reply. A
// sample and the window wait on these readings, so a missing or hung bus must cost them at most
// this; a healthy system bus answers in a few milliseconds.
inline constexpr std::chrono::milliseconds powerBusBudget {250};

// A client connection in which every step, from connecting to the last reply, ends by one
// deadline. The library's own blocking calls wait up to 90 seconds for a bus daemon that accepts the
// connection but never answers (measured), so the handshake is driven here instead.
class BusConnection {
public:
    struct MessageRelease {
        void operator()(sd_bus_message* message) const;
    };
    using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

    // Connects and finishes the handshake before `budget` has passed; none otherwise.
    static std::optional<BusConnection> open(const BusLocation& location, std::chrono::milliseconds budget);

    // Calls a method without starting its service (a reading must never launch a daemon) and waits
    // for the reply until the deadline given at opening. `appendArguments` adds the call's
    // arguments and returns a negative errno on failure. Null on an error reply, a timeout or any
    // failure.
    Message call(const char* destination, const char* path, const char* interface, const char* member,
        const std::function<int(sd_bus_message*)>& appendArguments = {});

    // The library's own handle, for code in this folder that drives the connection itself.
    sd_bus* handle() const { return bus_.get(); }

private:
    struct BusRelease {
        void operator()(sd_bus* bus) const;
    };
    BusConnection(std::unique_ptr<sd_bus, BusRelease> bus, std::chrono::steady_clock::time_point deadline)
        : bus_(std::move(bus))
        , deadline_(deadline)
    { }
    std::optional<std::uint64_t> microsecondsLeft() const;

    std::unique_ptr<sd_bus, BusRelease> bus_;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace jm::platform
