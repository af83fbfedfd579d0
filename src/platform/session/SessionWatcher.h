#pragma once

#include "base/UniqueFd.h"
#include "platform/bus/SignalConnection.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// What the login manager tells about the machine and this login.
enum class SessionNotice {
    willSleep, // the machine is about to suspend or hibernate
    didWake, // it has resumed
    sessionResigned, // this login session stopped being the active one (another user took the seat)
    sessionBecameActive, // it is the active one again
};

// How to find this program's login session: logind is asked for the session of `processId`, then
// for the session named `sessionId`, then for the display session of `userId` (the one a program
// started outside any session, by the user's service manager, belongs to).
struct SessionLookup {
    pid_t processId = 0;
    std::optional<std::string> sessionId;
    uid_t userId = 0;

    // This process, $XDG_SESSION_ID and the real user.
    static SessionLookup ofThisProcess();
};

// How long connecting to logind may take in all. The window waits for it once, at start.
inline constexpr std::chrono::milliseconds sessionBusBudget {250};

// Watches logind for sleep and wake and for this login session's Active state. Nothing here waits
// once connected: the owner watches `descriptor()` with its event loop and calls `drainNotices()`
// when it turns readable. Signals are taken only from the bus name's actual owner, so no other
// program on the bus can fake them.
class SessionWatcher {
public:
    // Connects, subscribes to sleep and wake, finds the session and subscribes to it, all before
    // `budget` has passed. Without a bus or without logind, or when the bus does not answer in time,
    // the watcher is idle: its descriptor never turns readable and it gives no notices. When logind
    // is slow, what was set up by the deadline stays: sleep and wake come first. Without a session
    // of this user's it reports sleep and wake only.
    static SessionWatcher connect(const BusLocation& bus = BusLocation::systemBus(),
        const SessionLookup& lookup = SessionLookup::ofThisProcess(),
        std::chrono::milliseconds budget = sessionBusBudget);

    // Valid for the watcher's life, whether or not it is connected. Readable when something has
    // arrived, which may also be bus traffic that makes no notice.
    int descriptor() const { return connection_ ? connection_->descriptor() : idle_.get(); }

    // The notices that arrived since the last drain, in order; never waits. A session's Active
    // state reported again unchanged is no notice.
    std::vector<SessionNotice> drainNotices();

    // True while connected to a bus on which logind answered.
    bool isWatching() const { return connection_ && connection_->isConnected(); }

    // The object path of the watched login session; none when no session was found.
    const std::optional<std::string>& sessionPath() const { return sessionPath_; }

private:
    SessionWatcher();
    void findSession(const SessionLookup& lookup);
    void noteSignal(sd_bus_message* signal, std::vector<SessionNotice>& notices);
    void noteActiveChange(sd_bus_message* signal, std::vector<SessionNotice>& notices);

    std::optional<SignalConnection> connection_;
    UniqueFd idle_; // the descriptor of a watcher that never connected
    std::string logindOwner_; // the unique bus name logind has now
    std::optional<std::string> sessionPath_;
    std::optional<bool> active_; // last known Active state of the session
};

} // namespace jm::platform
