#include "platform/power/PrivateBus.h"

#include "base/UniqueFd.h"
#include "platform/session/ColourSchemeWatcher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace jm::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

constexpr std::uint32_t prefersDark = 1;
constexpr std::uint32_t prefersLight = 2;
constexpr std::uint32_t noPreference = 0;

bool readableWithin(int fd, std::chrono::milliseconds timeout)
{
    pollfd watched {fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

// Waits on the descriptor, as the window's event loop does, until a change comes or the time is up.
std::optional<ColourScheme> changeWithin(ColourSchemeWatcher& watcher, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (!readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)))
            continue;
        if (auto change = watcher.drainChanges())
            return change;
    }
    return std::nullopt;
}

std::optional<ColourScheme> awaitChange(ColourSchemeWatcher& watcher)
{
    return changeWithin(watcher, std::chrono::seconds(5));
}

// A settings portal served by the test itself on its own connection and thread. It answers the
// reads of the colour scheme in one of the shapes portals use, or never, and sends changes on
// request.
class PortalStandIn {
public:
    enum class Answer {
        readOne, // the newer method, the value wrapped once
        readWrappedTwice, // only the older method, which wraps the value in a second variant
        readWrappedOnce, // only the older method, as newer portals answer it
        readText, // a value of the wrong kind
        never, // owns the name and reads nothing from its socket
    };

    PortalStandIn() = default;
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;
    ~PortalStandIn() { stop(); }

    bool start(const std::string& address, Answer answer, std::uint32_t scheme)
    {
        answer_ = answer;
        scheme_ = scheme;
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0
            || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0
            || sd_bus_add_object(bus_, nullptr, portalPath, &PortalStandIn::onCall, this) < 0
            || sd_bus_request_name(bus_, portalName, 0) < 0)
            return false;
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) < 0)
            return false;
        uniqueName_ = unique;
        wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (answer != Answer::never)
            thread_ = std::thread([this] { serve(); });
        return true;
    }

    // Sends the change from the serving thread and returns once it has left for the bus.
    bool emitChange(std::uint32_t scheme)
    {
        return onServingThread([this, scheme] {
            return sd_bus_emit_signal(bus_, portalPath, settingsInterface, "SettingChanged", "ssv",
                       "org.freedesktop.appearance", "color-scheme", "u", scheme)
                >= 0
                && sd_bus_flush(bus_) >= 0;
        });
    }

    // The unique name of the last connection that read the setting: the watcher's.
    std::string reader()
    {
        std::lock_guard lock(mutex_);
        return reader_;
    }

    const std::string& uniqueName() const { return uniqueName_; }

    void stop()
    {
        if (thread_.joinable()) {
            stopping_ = true;
            wake();
            thread_.join();
        }
        if (!bus_)
            return;
        // Given up by a call, so the daemon has let go of the name before a successor asks for it.
        sd_bus_release_name(bus_, portalName);
        bus_ = sd_bus_flush_close_unref(bus_);
    }

private:
    static int onCall(sd_bus_message* call, void* data, sd_bus_error* error)
    {
        auto* self = static_cast<PortalStandIn*>(data);
        // Only the one method of the chosen shape is served, so the test shows which one the watcher
        // took. Left unhandled, a call gets the library's answer that the method is unknown, as an
        // older portal gives for the newer method.
        const char* served = self->answer_ == Answer::readOne ? "ReadOne" : "Read";
        if (sd_bus_message_is_method_call(call, settingsInterface, served) <= 0)
            return 0;
        {
            std::lock_guard lock(self->mutex_);
            self->reader_ = sd_bus_message_get_sender(call);
        }
        const char* group = nullptr;
        const char* key = nullptr;
        if (sd_bus_message_read(call, "ss", &group, &key) < 0
            || std::strcmp(group, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0)
            return sd_bus_error_set(
                error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        switch (self->answer_) {
        case Answer::readWrappedTwice:
            return sd_bus_reply_method_return(call, "v", "v", "u", self->scheme_);
        case Answer::readText:
            return sd_bus_reply_method_return(call, "v", "s", "dark");
        default:
            return sd_bus_reply_method_return(call, "v", "u", self->scheme_);
        }
    }

    bool onServingThread(std::function<bool()> task)
    {
        if (!thread_.joinable())
            return false;
        std::promise<bool> done;
        auto result = done.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([&] { done.set_value(task()); });
        }
        wake();
        return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
    }

    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_.get(), &one, sizeof one);
    }

    void serve()
    {
        while (!stopping_) {
            runTasks();
            int processed = 0;
            while ((processed = sd_bus_process(bus_, nullptr)) > 0) { }
            if (processed < 0)
                return;
            pollfd watched[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                {wake_.get(), POLLIN, 0}};
            ::poll(watched, 2, pollTimeout());
            std::uint64_t count = 0;
            [[maybe_unused]] auto ignored = ::read(wake_.get(), &count, sizeof count);
        }
    }

    void runTasks()
    {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }

    // Milliseconds until the library has work due, or -1 for none.
    int pollTimeout() const
    {
        std::uint64_t due = 0;
        if (sd_bus_get_timeout(bus_, &due) <= 0 || due == UINT64_MAX)
            return -1;
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000
            + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
        return due <= nowMicroseconds ? 0 : static_cast<int>((due - nowMicroseconds) / 1000 + 1);
    }

    sd_bus* bus_ = nullptr;
    Answer answer_ = Answer::readOne;
    std::uint32_t scheme_ = 0;
    std::string uniqueName_;
    UniqueFd wake_;
    std::thread thread_;
    std::atomic<bool> stopping_ {false};
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::string reader_;
};

class ColourSchemeOnABus : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!bus_.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
    }

    BusLocation location() const { return BusLocation::atAddress(bus_.address()); }

    void startPortal(PortalStandIn::Answer answer, std::uint32_t scheme)
    {
        ASSERT_TRUE(portal_.start(bus_.address(), answer, scheme));
    }

    testing::PrivateBus bus_;
    PortalStandIn portal_;
};

TEST_F(ColourSchemeOnABus, readsTheSchemeInEveryShapePortalsAnswerIn)
{
    using Answer = PortalStandIn::Answer;
    struct Case {
        Answer answer;
        std::uint32_t value;
        std::optional<ColourScheme> expected;
    };
    const Case cases[] = {
        {Answer::readOne, prefersDark, ColourScheme::dark},
        {Answer::readWrappedTwice, prefersLight, ColourScheme::light},
        {Answer::readWrappedOnce, noPreference, ColourScheme::noPreference},
        // A value the portal may add later counts as no preference, as the portal asks.
        {Answer::readOne, 7, ColourScheme::noPreference},
        // A text is no scheme, and the watcher does not guess one.
        {Answer::readText, prefersDark, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        SCOPED_TRACE(c.value);
        PortalStandIn portal;
        ASSERT_TRUE(portal.start(bus_.address(), c.answer, c.value));
        auto watcher = ColourSchemeWatcher::connect(location());
        EXPECT_TRUE(watcher.isWatching());
        EXPECT_EQ(watcher.current(), c.expected);
        EXPECT_FALSE(watcher.drainChanges());
    }
}

TEST_F(ColourSchemeOnABus, followsThePortalsChangesLive)
{
    startPortal(PortalStandIn::Answer::readOne, prefersDark);
    auto watcher = ColourSchemeWatcher::connect(location());
    ASSERT_EQ(watcher.current(), ColourScheme::dark);
    // The bus's greeting may wait to be drained; it is no change.
    EXPECT_FALSE(watcher.drainChanges());
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(0)));

    ASSERT_TRUE(portal_.emitChange(prefersLight));
    EXPECT_EQ(awaitChange(watcher), ColourScheme::light);
    EXPECT_EQ(watcher.current(), ColourScheme::light);

    // The same scheme told again is no change; signals arrive in order, so it would show first.
    ASSERT_TRUE(portal_.emitChange(prefersLight));
    ASSERT_TRUE(portal_.emitChange(noPreference));
    EXPECT_EQ(awaitChange(watcher), ColourScheme::noPreference);
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)));
}

// Another program on the bus sends the portal's signal, to everyone and straight to the watcher.
TEST_F(ColourSchemeOnABus, changesFromAnyoneButThePortalAreIgnored)
{
    startPortal(PortalStandIn::Answer::readOne, prefersDark);
    auto watcher = ColourSchemeWatcher::connect(location());
    ASSERT_EQ(watcher.current(), ColourScheme::dark);
    std::string watcherName = portal_.reader();
    ASSERT_FALSE(watcherName.empty());

    auto impostor = BusConnection::open(location(), std::chrono::seconds(2));
    ASSERT_TRUE(impostor);
    for (const char* destination : {static_cast<const char*>(nullptr), watcherName.c_str()}) {
        sd_bus_message* signal = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(
                      impostor->handle(), &signal, portalPath, settingsInterface, "SettingChanged"),
            0);
        BusConnection::Message owned(signal);
        if (destination) {
            ASSERT_GE(sd_bus_message_set_destination(signal, destination), 0);
        }
        ASSERT_GE(sd_bus_message_append(
                      signal, "ssv", "org.freedesktop.appearance", "color-scheme", "u", prefersLight),
            0);
        ASSERT_GE(sd_bus_send(impostor->handle(), signal, nullptr), 0);
    }
    // A reply to the impostor's next call comes only after the daemon has passed on its signals.
    ASSERT_TRUE(
        impostor->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));

    // Drained on their own, so that a later change cannot hide them.
    EXPECT_FALSE(changeWithin(watcher, std::chrono::milliseconds(200)));
    EXPECT_EQ(watcher.current(), ColourScheme::dark);

    // The portal's own change counts.
    ASSERT_TRUE(portal_.emitChange(noPreference));
    EXPECT_EQ(awaitChange(watcher), ColourScheme::noPreference);
    EXPECT_EQ(watcher.current(), ColourScheme::noPreference);
    EXPECT_FALSE(watcher.drainChanges());
}

TEST_F(ColourSchemeOnABus, aRestartedPortalIsFollowedUnderItsNewName)
{
    startPortal(PortalStandIn::Answer::readOne, prefersDark);
    auto watcher = ColourSchemeWatcher::connect(location());
    ASSERT_EQ(watcher.current(), ColourScheme::dark);
    std::string firstName = portal_.uniqueName();
    portal_.stop();

    PortalStandIn restarted;
    ASSERT_TRUE(restarted.start(bus_.address(), PortalStandIn::Answer::readOne, prefersDark));
    ASSERT_NE(restarted.uniqueName(), firstName);
    ASSERT_TRUE(restarted.emitChange(prefersLight));
    EXPECT_EQ(awaitChange(watcher), ColourScheme::light);
}

TEST_F(ColourSchemeOnABus, withoutAPortalTheWatcherIsIdle)
{
    auto watcher = ColourSchemeWatcher::connect(location());
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(watcher.current());
    EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(100)));
    EXPECT_FALSE(watcher.drainChanges());
}

TEST_F(ColourSchemeOnABus, aPortalThatNeverAnswersCostsTheBudgetOnly)
{
    startPortal(PortalStandIn::Answer::never, prefersDark);
    auto started = Clock::now();
    auto watcher = ColourSchemeWatcher::connect(location());
    auto waited = Clock::now() - started;
    EXPECT_LT(waited, colourSchemeBusBudget + std::chrono::milliseconds(150));
    EXPECT_FALSE(watcher.current());
    EXPECT_FALSE(watcher.drainChanges());
}

TEST(ColourSchemeWithoutABus, aMissingOrSilentBusNeverStallsAndTellsNoScheme)
{
    // A socket that takes connections into its backlog and never answers, as a stopped daemon does.
    auto path = std::filesystem::path(::testing::TempDir()) / "silent_colour_bus";
    std::filesystem::remove(path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    for (const std::string& bus :
        {std::string(), std::string("unix:path=/nonexistent/bus"), "unix:path=" + path.string()}) {
        SCOPED_TRACE(bus);
        auto started = Clock::now();
        auto watcher = ColourSchemeWatcher::connect(BusLocation::atAddress(bus));
        EXPECT_LT(Clock::now() - started, colourSchemeBusBudget + std::chrono::milliseconds(150));
        EXPECT_FALSE(watcher.isWatching());
        EXPECT_FALSE(watcher.current());
        EXPECT_FALSE(readableWithin(watcher.descriptor(), std::chrono::milliseconds(50)));
        EXPECT_FALSE(watcher.drainChanges());
    }
    std::filesystem::remove(path);
}

// Sets or clears one environment variable for a test's span and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SessionBusLocation, takesTheEnvironmentsAddressElseTheRuntimeFoldersSocket)
{
    {
        ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/somewhere/bus");
        EXPECT_EQ(sessionBusLocation().address(), "unix:path=/somewhere/bus");
    }
    // A folder whose name needs quoting in an address.
    auto runtime = std::filesystem::path(::testing::TempDir()) / "run dir,a=b";
    std::filesystem::remove_all(runtime);
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    ScopedVariable noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", runtime.c_str());

    // No socket there: nothing to reach, and trying costs nothing.
    EXPECT_EQ(sessionBusLocation().address(), "");
    EXPECT_FALSE(BusConnection::open(sessionBusLocation(), std::chrono::milliseconds(50)));

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (runtime / "bus").c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    EXPECT_EQ(sessionBusLocation().address(), "unix:path=" + ::testing::TempDir() + "run%20dir%2Ca%3Db/bus");
    // The quoted address leads to that very socket.
    EXPECT_FALSE(BusConnection::open(sessionBusLocation(), std::chrono::milliseconds(50)));
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(accepted);
    std::filesystem::remove_all(runtime);
}

} // namespace
} // namespace jm::platform
