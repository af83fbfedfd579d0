#pragma once

#include "base/UniqueFd.h"
#include "platform/bus/BusConnection.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// A bus connection kept open to receive signals. Opening and setting it up (subscriptions and the
// calls that read a starting state) all end by one deadline, like any connection; after that
// nothing in it waits. The owner watches `descriptor()` in its own event loop and calls `drain()`
// whenever it turns readable, so no thread wakes while nothing happens.
class SignalConnection {
public:
    // Connects and authenticates before `budget` has passed; none otherwise.
    static std::optional<SignalConnection> open(
        const BusLocation& location, std::chrono::milliseconds budget);

    // A call made while setting up, bounded by the opening deadline (see `BusConnection::call`).
    // Signals that arrive while it waits are kept for the next drain.
    BusConnection::Message call(const char* destination, const char* path, const char* interface,
        const char* member, const std::function<int(sd_bus_message*)>& appendArguments = {});

    // Asks the bus daemon to route the signals that `matchRule` selects to this connection, within
    // the opening deadline. False when the daemon refused the rule or did not answer in time.
    bool subscribe(const std::string& matchRule);

    // The unique name that owns `name` now, asked of the bus daemon within the opening deadline.
    // None when nobody owns it or the daemon did not answer in time.
    std::optional<std::string> ownerOf(const char* name);

    // Readable exactly while something waits to be drained. It stays open for the object's life
    // and turns quiet for good once the bus has gone away.
    int descriptor() const { return poller_.get(); }

    // The signals received since the last drain, in order of arrival; never waits. A connection
    // found broken is closed here, and yields nothing from then on. A flood is taken in slices, the
    // descriptor staying readable until all of it is drained.
    std::vector<BusConnection::Message> drain();

    bool isConnected() const { return connected_; }

    // The peer that sent a message: its unique name, or "org.freedesktop.DBus" for the bus daemon.
    // Set by the daemon, so a peer cannot claim another's. Empty when absent.
    static std::string senderOf(sd_bus_message* message);

    // The new owner, empty when it left, where `signal` is the bus daemon's word that `name`
    // changed owner; none for any other signal.
    static std::optional<std::string> newOwnerIn(sd_bus_message* signal, const char* name);

private:
    SignalConnection(BusConnection connection, UniqueFd poller, UniqueFd timer)
        : connection_(std::move(connection))
        , poller_(std::move(poller))
        , timer_(std::move(timer))
    { }
    void watchForArrivals();
    void disconnect();

    BusConnection connection_;
    UniqueFd poller_; // an epoll set of the bus socket and `timer_`
    UniqueFd timer_; // fires when the library has work due without new input
    bool connected_ = true;
};

} // namespace jm::platform
