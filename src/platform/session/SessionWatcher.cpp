/*
 * Turns logind's D-Bus signals into notices that the machine will sleep or woke, and that the
 * user's session became active or resigned. Connecting subscribes to the signals first, then finds
 * the session and reads its starting state. Draining later passes the queued signals, in order,
 * through a check of their sender and updates the remembered logind owner and active value, so a
 * notice depends on the signals before it. When the bus or logind cannot be reached, the watcher
 * stays unconnected and draining yields nothing.
 */
#include "platform/session/SessionWatcher.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace jm::platform {

namespace {

constexpr const char* login = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* userInterface = "org.freedesktop.login1.User";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* sleepRule
    = "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
      "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

// The session path comes from logind as an object path, whose few characters cannot break out of
// the quotes.
std::string sessionChangeRule(const std::string& sessionPath)
{
    return "type='signal',sender='org.freedesktop.login1',path='" + sessionPath
        + "',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
          "arg0='org.freedesktop.login1.Session'";
}

// The single text (type 's') or object path (type 'o') of a reply.
std::optional<std::string> textOf(const BusConnection::Message& reply, char type)
{
    // Points into the reply and lives only as long as it does; the callers pass a temporary reply,
    // hence the copy that is returned.
    const char* text = nullptr;
    const char signature[2] = {type, '\0'};
    if (!reply || sd_bus_message_read(reply.get(), signature, &text) < 0 || !text)
        return std::nullopt;
    return std::string(text);
}

BusConnection::Message getProperty(
    SignalConnection& connection, const std::string& path, const char* interface, const char* name)
{
    // The answer to "Get" is wrapped in a variant, so callers must read it with "v" followed by
    // the inner type.
    return connection.call(login, path.c_str(), propertiesInterface, "Get",
        [&](sd_bus_message* request) { return sd_bus_message_append(request, "ss", interface, name); });
}

std::optional<bool> activeProperty(SignalConnection& connection, const std::string& sessionPath)
{
    auto reply = getProperty(connection, sessionPath, sessionInterface, "Active");
    // sd-bus stores a D-Bus boolean as an `int`; reading into a `bool` would write past it.
    int active = 0;
    if (!reply || sd_bus_message_read(reply.get(), "v", "b", &active) < 0)
        return std::nullopt;
    return active != 0;
}

std::optional<std::string> sessionOfProcess(SignalConnection& connection, pid_t processId)
{
    return textOf(connection.call(login, managerPath, managerInterface, "GetSessionByPID",
                      [&](sd_bus_message* request) {
                          return sd_bus_message_append(request, "u", static_cast<std::uint32_t>(processId));
                      }),
        'o');
}

std::optional<std::string> sessionNamed(SignalConnection& connection, const std::string& sessionId)
{
    return textOf(
        connection.call(login, managerPath, managerInterface, "GetSession",
            [&](sd_bus_message* request) { return sd_bus_message_append(request, "s", sessionId.c_str()); }),
        'o');
}

std::optional<std::string> displaySessionOfUser(SignalConnection& connection, uid_t userId)
{
    auto user = textOf(connection.call(login, managerPath, managerInterface, "GetUser",
                           [&](sd_bus_message* request) {
                               return sd_bus_message_append(request, "u", static_cast<std::uint32_t>(userId));
                           }),
        'o');
    if (!user)
        return std::nullopt;
    // "Display" is a pair of session id and object path. Both must be read to match the signature,
    // though only the path is used.
    auto reply = getProperty(connection, *user, userInterface, "Display");
    const char* id = nullptr;
    const char* path = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "v", "(so)", &id, &path) < 0 || !path)
        return std::nullopt;
    // logind names "no display session" with the root path.
    if (std::strcmp(path, "/") == 0)
        return std::nullopt;
    return std::string(path);
}

// The Active value among a session's changed properties; none when it did not change.
std::optional<bool> changedActive(sd_bus_message* signal)
{
    const char* interface = nullptr;
    // The body must be read in order: first the interface whose properties changed, then the
    // dictionary of new values.
    if (sd_bus_message_read(signal, "s", &interface) < 0
        || !interface || std::strcmp(interface, sessionInterface) != 0)
        return std::nullopt;
    if (sd_bus_message_enter_container(signal, 'a', "{sv}") <= 0)
        return std::nullopt;
    std::optional<bool> active;
    // Returns 0 after the last entry, which ends the loop; for example, a signal that carries only
    // other properties leaves `active` empty.
    while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(signal, "s", &name) < 0 || !name)
            return std::nullopt;
        int value = 0;
        if (std::strcmp(name, "Active") == 0) {
            if (sd_bus_message_read(signal, "v", "b", &value) < 0)
                return std::nullopt;
            // The loop continues after the match, and an unwanted value is skipped rather than
            // left, because a dictionary entry can be exited only once it is fully read.
            active = value != 0;
        } else if (sd_bus_message_skip(signal, "v") < 0) {
            return std::nullopt;
        }
        if (sd_bus_message_exit_container(signal) < 0)
            return std::nullopt;
    }
    // logind always sends the new value with the change; a bare invalidation is not followed up.
    return active;
}

} // namespace

SessionLookup SessionLookup::ofThisProcess()
{
    SessionLookup lookup;
    lookup.processId = ::getpid();
    // A variable that is set but empty counts as no session id, so `findSession` moves on to the
    // user's display session.
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id)
        lookup.sessionId = id;
    lookup.userId = ::getuid();
    return lookup;
}

// An eventfd whose counter stays at zero never becomes readable, and nothing here writes to it. It
// stands in until `connect` succeeds.
SessionWatcher::SessionWatcher()
    : idle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

SessionWatcher SessionWatcher::connect(
    const BusLocation& bus, const SessionLookup& lookup, std::chrono::milliseconds budget)
{
    // Returned as it is by the early exits below, so a failed connection gives a watcher without
    // notices instead of an error.
    SessionWatcher watcher;
    auto connection = SignalConnection::open(bus, budget);
    // Subscribing to owner changes before asking for the owner leaves no gap for logind to restart in.
    if (!connection || !connection->subscribe(ownerChangeRule(login)))
        return watcher;
    auto owner = connection->ownerOf(login);
    if (!owner || !connection->subscribe(sleepRule))
        return watcher;
    // Must be in place before `findSession`, which dereferences `connection_`.
    watcher.connection_ = std::move(connection);
    watcher.idle_.reset();
    watcher.logindOwner_ = *owner;
    watcher.findSession(lookup);
    return watcher;
}

void SessionWatcher::findSession(const SessionLookup& lookup)
{
    auto& connection = *connection_;
    // The routes run from the most to the least specific: the session this process belongs to, the
    // one named in its environment, then the user's display session. The later ones serve a
    // process that logind counts in no session.
    auto path = sessionOfProcess(connection, lookup.processId);
    if (!path && lookup.sessionId)
        path = sessionNamed(connection, *lookup.sessionId);
    if (!path)
        path = displaySessionOfUser(connection, lookup.userId);
    // Subscribing before reading the state means a change in between is queued, not lost; if the
    // read already saw it, `noteActiveChange` drops the repeat. Without a session or subscription,
    // `sessionPath_` stays empty and only sleep and wake are reported.
    if (!path || !connection.subscribe(sessionChangeRule(*path)))
        return;
    sessionPath_ = path;
    active_ = activeProperty(connection, *path);
}

std::vector<SessionNotice> SessionWatcher::drainNotices()
{
    std::vector<SessionNotice> notices;
    if (!connection_)
        return notices;
    for (auto& signal : connection_->drain())
        noteSignal(signal.get(), notices);
    return notices;
}

void SessionWatcher::noteSignal(sd_bus_message* signal, std::vector<SessionNotice>& notices)
{
    std::string sender = SignalConnection::senderOf(signal);
    const char* pathText = sd_bus_message_get_path(signal);
    std::string path = pathText ? pathText : "";
    // Handled before the sender check, because an owner change is announced by the bus itself and
    // not by logind. After a restart, logind's signals come from a new unique name, which would
    // otherwise be rejected.
    if (auto owner = SignalConnection::newOwnerIn(signal, login)) {
        logindOwner_ = *owner;
        return;
    }
    // Anyone on the bus may send a signal straight to this connection; only logind's count.
    if (logindOwner_.empty() || sender != logindOwner_)
        return;
    if (path == managerPath && sd_bus_message_is_signal(signal, managerInterface, "PrepareForSleep") > 0) {
        // logind sends true before the sleep and false after it.
        int sleeping = 0;
        if (sd_bus_message_read(signal, "b", &sleeping) >= 0)
            notices.push_back(sleeping ? SessionNotice::willSleep : SessionNotice::didWake);
        return;
    }
    if (sessionPath_ && path == *sessionPath_
        && sd_bus_message_is_signal(signal, propertiesInterface, "PropertiesChanged") > 0)
        noteActiveChange(signal, notices);
}

void SessionWatcher::noteActiveChange(sd_bus_message* signal, std::vector<SessionNotice>& notices)
{
    auto active = changedActive(signal);
    // Both sides are optionals. With `active_` true, a repeated true is silent and false gives
    // `sessionResigned`; if the starting state could not be read, the first value received always
    // gives a notice.
    if (!active || active == active_)
        return;
    active_ = active;
    notices.push_back(*active ? SessionNotice::sessionBecameActive : SessionNotice::sessionResigned);
}

} // namespace jm::platform
