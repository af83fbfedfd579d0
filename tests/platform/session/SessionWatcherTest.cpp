/*
 * Runs SessionWatcher against a bus of the test's own, where a mock plays logind, and checks which
 * session it settles on and which notices it gives. A test first prepares the mock's answers,
 * because the session is looked up while connecting, then makes the mock emit signals and drains
 * the watcher whenever its descriptor becomes readable. The remaining tests take the partner away
 * or falsify it: forged signals, a slow logind, a killed daemon, a bus without logind, and sockets
 * that are missing or silent. Tests on the bus are skipped where it cannot start or busctl is
 * missing.
 */
#include "platform/power/PrivateBus.h"

#include "platform/session/SessionWatcher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <filesystem>

namespace jm::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Notices = std::vector<SessionNotice>;

constexpr const char* login1 = "org.freedesktop.login1";
// Ends in a slash because the session id is appended directly, "c1" giving the object path of
// session c1.
constexpr const char* sessionsPath = "/org/freedesktop/login1/session/";

// poll also reports a hang-up or an error, though only POLLIN is asked for, so a lost connection
// counts as readable too. A negative descriptor is ignored and counts as quiet.
bool readableWithin(int fd, std::chrono::milliseconds timeout)
{
    pollfd watched {fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

// Waits on the descriptor, as the window's event loop does, until `count` notices have come.
Notices awaitNotices(SessionWatcher& watcher, std::size_t count)
{
    Notices notices;
    // On a timeout the caller gets the notices so far, and its comparison fails instead of the
    // test hanging.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (notices.size() < count && Clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop look at its deadline even when nothing
        // arrives.
        if (!readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)))
            continue;
        // One drain may yield more than was asked for, and all of it is kept, so comparing with a
        // list of one also catches surplus notices.
        for (auto notice : watcher.drainNotices())
            notices.push_back(notice);
    }
    return notices;
}

class SessionWatcherOnABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        // A skip in SetUp also skips the test body, so a machine without the needed tools reports
        // a reason and no failure.
        if (!bus_.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
        if (!testing::commandExists("busctl"))
            GTEST_SKIP() << "skipped: needs busctl";
        ASSERT_TRUE(bus_.startMock({"--template", "logind"}, login1));
        // The template's own GetUser cannot make a path of a number.
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.login1.Manager", "string:GetUser",
            "string:u", "string:o", "string:ret = '/org/freedesktop/login1/user/%d' % args[0]"}));
        // Every test on this bus therefore starts with an active session c1, but with no answer
        // yet to which session a process is in.
        addSession("c1", true);
    }

    BusLocation location() const { return BusLocation::atAddress(bus_.address()); }

    bool busctl(std::vector<std::string> arguments) const
    {
        // The program and its address go in front, so {"call", ...} becomes "busctl --address=...
        // call ..." and never reaches the machine's own bus.
        arguments.insert(arguments.begin(), {"busctl", "--address=" + bus_.address()});
        return testing::runCommand(arguments);
    }

    // An assertion that fails in this helper returns from the helper only; the test is marked
    // failed but runs on.
    void addSession(const std::string& id, bool active) const
    {
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddSession", "string:" + id, "string:seat0",
            "uint32:" + std::to_string(::getuid()), "string:tester",
            active ? "boolean:true" : "boolean:false"}));
    }

    // logind's answer to which session a process is in; Python that sets `ret` or raises.
    void answerSessionByProcess(const std::string& code) const
    {
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.login1.Manager",
            "string:GetSessionByPID", "string:u", "string:o", "string:" + code}));
    }

    void emitPrepareForSleep(bool sleeping) const
    {
        // The signature "sssav" stands for interface, signal name, the signal's own signature "b",
        // and an array of variants; "1", "b", "true" then spell an array with one boolean in it.
        ASSERT_TRUE(busctl({"call", login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
            "EmitSignal", "sssav", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "1", "b",
            sleeping ? "true" : "false"}));
    }

    void setSessionProperty(const std::string& id, const std::string& name, bool value) const
    {
        // The tests rely on the mock to announce the new value with a PropertiesChanged signal,
        // which is what the watcher hears.
        ASSERT_TRUE(busctl({"set-property", login1, sessionsPath + id, "org.freedesktop.login1.Session", name,
            "b", value ? "true" : "false"}));
    }

    // Passes the session id explicitly, with none as the default, so the login session the tests
    // happen to run in does not affect the result.
    SessionLookup lookup(std::optional<std::string> sessionId = std::nullopt) const
    {
        return {::getpid(), std::move(sessionId), ::getuid()};
    }

    // Belongs to the fixture, so it outlives the watchers and connections made in a test body, and
    // the bus is still there when they close.
    testing::PrivateBus bus_;
};

TEST_F(SessionWatcherOnABus, reportsSleepWakeAndTheSessionsActiveChanges)
{
    // Has to come before connect, which asks this question once while it looks for the session.
    answerSessionByProcess("ret = '/org/freedesktop/login1/session/c1'");
    // A second active session, there only to show later that its changes are not reported.
    addSession("c2", true);
    auto watcher = SessionWatcher::connect(location(), lookup());
    ASSERT_TRUE(watcher.isWatching());
    EXPECT_EQ(watcher.sessionPath(), std::string(sessionsPath) + "c1");
    // The bus's greeting may wait to be drained; it is no notice.
    EXPECT_TRUE(watcher.drainNotices().empty());
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(0)));

    // The signal carries one boolean: true before the machine sleeps, false once it is awake
    // again.
    emitPrepareForSleep(true);
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::willSleep});
    emitPrepareForSleep(false);
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::didWake});

    setSessionProperty("c1", "Active", false);
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::sessionResigned});
    // Neither another property, nor the same state again, nor another session's change is a notice;
    // signals arrive in order, so any of them would show before the last change.
    setSessionProperty("c1", "IdleHint", true);
    // Active is false already, so a watcher that passed on every signal instead of every change
    // would report a second sessionResigned here.
    setSessionProperty("c1", "Active", false);
    setSessionProperty("c2", "Active", false);
    setSessionProperty("c1", "Active", true);
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::sessionBecameActive});
    // Catches a notice that arrives after awaitNotices has stopped at its first one.
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)));
}

TEST_F(SessionWatcherOnABus, findsTheSessionByProcessThenByIdThenByDisplay)
{
    addSession("c2", true);
    addSession("c3", true);
    auto uid = std::to_string(::getuid());
    // No session for the process, none named, no display session: sleep and wake are still watched.
    auto unplaced = SessionWatcher::connect(location(), lookup());
    EXPECT_TRUE(unplaced.isWatching());
    EXPECT_FALSE(unplaced.sessionPath());

    // The process still has no session here, so the id given by the caller decides.
    EXPECT_EQ(
        SessionWatcher::connect(location(), lookup("c2")).sessionPath(), std::string(sessionsPath) + "c2");
    // Display is a pair of session id and object path. With no id passed in the next lookup, it is
    // the last way left to find a session.
    ASSERT_TRUE(busctl({"set-property", login1, "/org/freedesktop/login1/user/" + uid,
        "org.freedesktop.login1.User", "Display", "(so)", "c3", std::string(sessionsPath) + "c3"}));
    EXPECT_EQ(SessionWatcher::connect(location(), lookup()).sessionPath(), std::string(sessionsPath) + "c3");

    // An error that says the process has no session must not end the search; the id comes next.
    answerSessionByProcess(
        "raise dbus.exceptions.DBusException('none', name='org.freedesktop.login1.NoSessionForPID')");
    EXPECT_EQ(
        SessionWatcher::connect(location(), lookup("c2")).sessionPath(), std::string(sessionsPath) + "c2");
    // All three sources now answer, and differently: c1 by process, c2 by id, c3 by display. The
    // process wins.
    answerSessionByProcess("ret = '/org/freedesktop/login1/session/c1'");
    EXPECT_EQ(
        SessionWatcher::connect(location(), lookup("c2")).sessionPath(), std::string(sessionsPath) + "c1");
}

// Another program on the bus sends logind's signals, to everyone and straight to the watcher.
TEST_F(SessionWatcherOnABus, signalsFromAnyoneButLogindAreIgnored)
{
    answerSessionByProcess("ret = '/org/freedesktop/login1/session/c1'");
    auto watcher = SessionWatcher::connect(location(), lookup());
    ASSERT_TRUE(watcher.isWatching());

    // A second connection from this same process, under a unique name of its own that is not the
    // one owning logind's name.
    auto impostor = BusConnection::open(location(), std::chrono::seconds(2));
    ASSERT_TRUE(impostor);
    sd_bus* bus = impostor->handle();
    const char* ownName = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(bus, &ownName), 0);
    // The watcher's connection is the other one of this process on the bus.
    std::string watcherName;
    auto names = impostor->call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    ASSERT_TRUE(names);
    // The reply holds an array of strings. Once inside it, each read takes one name, and a read
    // returns 0 at the end, which stops the loop.
    ASSERT_GE(sd_bus_message_enter_container(names.get(), 'a', "s"), 0);
    const char* name = nullptr;
    while (sd_bus_message_read(names.get(), "s", &name) > 0) {
        // Unique names start with a colon. Well-known names such as logind's are passed over, and
        // so is the impostor's own connection.
        if (name[0] != ':' || std::string(name) == ownName)
            continue;
        std::uint32_t pid = 0;
        auto owner = impostor->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name); });
        // The bus daemon itself vouches for the process id, so a match picks out the watcher's
        // connection among those of the mock and other clients.
        if (owner && sd_bus_message_read(owner.get(), "u", &pid) > 0
            && pid == static_cast<std::uint32_t>(::getpid()))
            watcherName = name;
    }
    ASSERT_FALSE(watcherName.empty());

    // Without a destination the signal is broadcast and reaches those whose match rules fit. With
    // one, the bus delivers it to that connection whatever its match rules say, so a rule naming
    // the sender is not enough to keep it out.
    auto send = [&](const char* destination, const char* path, const char* interface, const char* member,
                    const std::function<int(sd_bus_message*)>& append) {
        sd_bus_message* signal = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(bus, &signal, path, interface, member), 0);
        BusConnection::Message owned(signal);
        if (destination) {
            ASSERT_GE(sd_bus_message_set_destination(signal, destination), 0);
        }
        ASSERT_GE(append(signal), 0);
        ASSERT_GE(sd_bus_send(bus, signal, nullptr), 0);
    };
    // sd-bus reads a "b" argument as an int, hence 1 and not true.
    auto sleeping = [](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1); };
    auto resigned = [](sd_bus_message* m) {
        // After the interface name come one changed entry, Active as a boolean of 0, and then a
        // list of invalidated names with length 0.
        return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.login1.Session", 1, "Active", "b", 0, 0);
    };
    // Two signals by two routes make four forgeries, each a faithful copy of logind's path,
    // interface and member.
    for (const char* destination : {static_cast<const char*>(nullptr), watcherName.c_str()}) {
        send(destination, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            sleeping);
        send(destination, "/org/freedesktop/login1/session/c1", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", resigned);
    }
    // sd_bus_send may only queue a message. Flushing puts the forgeries on the socket before
    // logind is asked for its own signal, so they cannot trail behind it.
    ASSERT_EQ(sd_bus_flush(bus), 0);
    // logind's own signal comes last; it is the only notice.
    emitPrepareForSleep(false);
    // The forgeries would read as willSleep or sessionResigned, so one that got through could not
    // be mistaken for this didWake.
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::didWake});
    EXPECT_TRUE(watcher.drainNotices().empty());
}

TEST_F(SessionWatcherOnABus, aHungLogindCostsTheBudgetOnlyAndSleepIsStillWatched)
{
    // The answer takes a second. The missing session path below shows that the watcher gave up
    // before it came.
    answerSessionByProcess("import time; time.sleep(1); ret = '/org/freedesktop/login1/session/c1'");
    auto started = Clock::now();
    auto watcher = SessionWatcher::connect(location(), lookup());
    auto waited = Clock::now() - started;
    // The 150 ms on top of the budget allow for scheduling and for opening the connection.
    EXPECT_LT(waited, sessionBusBudget + std::chrono::milliseconds(150));
    // Failing to find the session costs only the session's notices; the connection stays in use
    // for sleep and wake.
    EXPECT_TRUE(watcher.isWatching());
    EXPECT_FALSE(watcher.sessionPath());

    // Once logind answers again, its late reply is dropped and its signals count.
    emitPrepareForSleep(true);
    // The five seconds inside awaitNotices cover what remains of the mock's one-second pause.
    EXPECT_EQ(awaitNotices(watcher, 1), Notices {SessionNotice::willSleep});
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)));
}

TEST_F(SessionWatcherOnABus, aBusThatGoesAwayLeavesTheDescriptorQuiet)
{
    auto watcher = SessionWatcher::connect(location(), lookup());
    ASSERT_TRUE(watcher.isWatching());
    // The daemon this test started, found by the bus's own account of its process.
    auto query = BusConnection::open(location(), std::chrono::seconds(2));
    ASSERT_TRUE(query);
    // Asking for the process behind the bus's own name gives the daemon's process id, so the right
    // process is killed.
    auto reply = query->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "org.freedesktop.DBus"); });
    std::uint32_t daemon = 0;
    // The check for more than 1 matters to the kill that follows: process id 0 would signal the
    // test's own process group, and 1 is the init process.
    ASSERT_TRUE(reply && sd_bus_message_read(reply.get(), "u", &daemon) > 0 && daemon > 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon), SIGKILL), 0);

    auto deadline = Clock::now() + std::chrono::seconds(5);
    // The hang-up makes the descriptor readable, and it is the drain that discovers the loss, so
    // isWatching turns false only after draining. The loss itself must not appear as a notice.
    while (watcher.isWatching() && Clock::now() < deadline) {
        if (readableWithin(watcher.descriptor(), std::chrono::milliseconds(100))) {
            EXPECT_TRUE(watcher.drainNotices().empty());
        }
    }
    EXPECT_FALSE(watcher.isWatching());
    // A hung-up socket would stay readable for ever and spin the event loop.
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(200)));
    EXPECT_TRUE(watcher.drainNotices().empty());
}

TEST_F(SessionWatcherOnABus, withoutLogindTheWatcherIsIdle)
{
    // A second bus, separate from the fixture's, on which nobody owns logind's name.
    testing::PrivateBus empty;
    std::string reason;
    ASSERT_TRUE(empty.start(reason)) << reason;
    auto watcher = SessionWatcher::connect(BusLocation::atAddress(empty.address()), lookup());
    EXPECT_FALSE(watcher.isWatching());
    // An idle watcher can still be handed to an event loop: its descriptor can be polled and never
    // wakes the loop here.
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(0)));
    EXPECT_TRUE(watcher.drainNotices().empty());
}

TEST(SessionWatcherWithoutABus, aMissingOrSilentBusNeverStallsAndGivesNoNotices)
{
    // A socket that takes connections into its backlog and never answers, as a stopped daemon does.
    auto path = std::filesystem::path(::testing::TempDir()) / "silent_session_bus";
    // A socket file left by an earlier run would make bind fail with "address in use".
    std::filesystem::remove(path);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into the backlog although accept is never called, so the
    // client connects and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(listener, 4), 0);

    // The first address fails on connecting, as there is no such socket; the second connects and
    // stalls. Both must end within the same limit.
    for (const std::string& bus : {std::string("unix:path=/nonexistent/bus"), "unix:path=" + path.string()}) {
        SCOPED_TRACE(bus);
        auto started = Clock::now();
        auto watcher = SessionWatcher::connect(BusLocation::atAddress(bus), SessionLookup::ofThisProcess());
        EXPECT_LT(Clock::now() - started, sessionBusBudget + std::chrono::milliseconds(150));
        EXPECT_FALSE(watcher.isWatching());
        EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(50)));
        EXPECT_TRUE(watcher.drainNotices().empty());
    }
    ::close(listener);
    // Closing a Unix socket leaves its file in place, so it is removed separately.
    std::filesystem::remove(path);
}

} // namespace
} // namespace jm::platform
