/*
 * Runs the inhibitor and low-power readers against a private D-Bus daemon, on which dbusmock
 * services play logind and the power profile daemon. Each fixture test starts its own daemon and
 * passes its address to the readers, so a mock must be up before a reader is expected to find it.
 * The tests separate an answer from no answer: a missing, hung or silent peer gives an absent
 * value for locks and assertions, while the low-power check falls back to false. Timed tests also
 * bound how long a reader may wait.
 */
#include "PrivateBus.h"

#include "platform/power/Inhibitors.h"
#include "platform/power/PowerState.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace jm::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* login1 = "org.freedesktop.login1";

class BusReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        // Skipping in SetUp keeps the test body from running, so the bodies can use location()
        // without checking that a daemon exists.
        if (!bus_.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
    }

    // A stand-in logind whose ListInhibitors runs `code` (Python, setting `ret`).
    void startLogind(const std::string& code)
    {
        // startMock returns true once the name is owned on the bus, so the AddMethod call after it
        // has a receiver.
        ASSERT_TRUE(
            bus_.startMock({login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager"}, login1));
        // The reply signature a(ssssuu) fixes the shape of `ret`: a list of tuples with four
        // strings and two unsigned numbers, here ending in the uid and the PID.
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.login1.Manager",
            "string:ListInhibitors", "string:", "string:a(ssssuu)", "string:" + code}));
    }

    BusLocation location() const { return BusLocation::atAddress(bus_.address()); }

    testing::PrivateBus bus_;
};

TEST_F(BusReaders, readsLogindsInhibitorsAsAssertions)
{
    startLogind(
        "ret = [('sleep:idle', 'player', 'Playing', 'block', 1000, 4242),"
        " ('sleep', 'updater', 'Saving', 'delay', 0, 4242), ('shutdown', 'disks', 'Busy', 'block', 0, 77)]");
    auto locks = listInhibitorLocks(location());
    ASSERT_TRUE(locks.has_value());
    ASSERT_EQ(locks->size(), 3u);
    EXPECT_EQ((*locks)[0], (InhibitorLock {"sleep:idle", "player", "Playing", "block", 1000, 4242}));

    auto assertions = readPowerAssertionsByProcess(location());
    ASSERT_TRUE(assertions.has_value());
    auto on = [](const char* type, int level) {
        return PropertyValue(PropertyDictionary {{"AssertType", type}, {"AssertLevel", level}});
    };
    // Process 4242 holds two locks that become three assertions, in lock order: "sleep:idle"
    // splits in two, and 'block' gives level 255 where 'delay' gives 0. "shutdown" has no
    // assertion name of its own and passes through unchanged.
    PowerAssertionsByProcess expected {
        {PropertyValue(4242),
            PropertyValue(PropertyArray {on("PreventSystemSleep", 255), on("PreventUserIdleSystemSleep", 255),
                on("PreventSystemSleep", 0)})},
        {PropertyValue(77), PropertyValue(PropertyArray {on("shutdown", 255)})},
    };
    EXPECT_EQ(*assertions, expected);
}

TEST_F(BusReaders, noLogindAndAHungLogindAreUnreadableNotEmpty)
{
    // Nothing owns the logind name on this bus yet.
    EXPECT_FALSE(readPowerAssertionsByProcess(location()).has_value());

    startLogind("import time; time.sleep(3); ret = []");
    auto started = Clock::now();
    EXPECT_FALSE(readPowerAssertionsByProcess(location()).has_value());
    // It waited for the reply, then gave up at its own deadline, far below the stand-in's 3 s.
    auto waited = Clock::now() - started;
    // The lower bound, with 50 ms of slack, rules out a quick error reply as the cause of the
    // failure.
    EXPECT_GE(waited, powerBusBudget - std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(BusReaders, lowPowerModeFollowsTheProfileDaemonThenTheAcpiProfile)
{
    auto profileFile = std::filesystem::path(::testing::TempDir()) / "platform_profile_bus";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // reader opens it.
    std::ofstream(profileFile) << "low-power\n";
    // Without the daemon the ACPI profile decides.
    EXPECT_TRUE(lowPowerModeEnabled(profileFile, location()));
    EXPECT_FALSE(lowPowerModeEnabled("/nonexistent/platform_profile", location()));

    ASSERT_TRUE(bus_.startMock({"--template", "power_profiles_daemon"}, "net.hadess.PowerProfiles"));
    // With the ACPI path missing, the daemon alone can turn the result true, so the change below
    // is seen through the bus.
    EXPECT_FALSE(lowPowerModeEnabled("/nonexistent/platform_profile", location()));
    ASSERT_TRUE(bus_.send({"--dest=net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
        "org.freedesktop.DBus.Properties.Set", "string:net.hadess.PowerProfiles", "string:ActiveProfile",
        "variant:string:power-saver"}));
    EXPECT_TRUE(lowPowerModeEnabled("/nonexistent/platform_profile", location()));
    std::filesystem::remove(profileFile);
}

TEST(BusReadersWithoutABus, aMissingOrSilentBusNeverStalls)
{
    EXPECT_FALSE(listInhibitorLocks(BusLocation::atAddress("unix:path=/nonexistent/bus")).has_value());

    // A socket that accepts connections into its backlog but never answers, as a stopped daemon does.
    auto path = std::filesystem::path(::testing::TempDir()) / "silent_bus";
    // A socket file left by an earlier run would make bind fail.
    std::filesystem::remove(path);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    auto silent = BusLocation::atAddress("unix:path=" + path.string());

    auto started = Clock::now();
    EXPECT_FALSE(listInhibitorLocks(silent).has_value());
    EXPECT_FALSE(lowPowerModeEnabled("/nonexistent/platform_profile", silent));
    auto waited = Clock::now() - started;
    // Two readers ran, so each must have used its own budget, while both together stay under the
    // limit below.
    EXPECT_GE(waited, 2 * (powerBusBudget - std::chrono::milliseconds(50)));
    EXPECT_LT(waited, std::chrono::seconds(2));
    ::close(listener);
    std::filesystem::remove(path);
}

TEST(PowerState, acpiPlatformProfile)
{
    auto file = std::filesystem::path(::testing::TempDir()) / "platform_profile";
    struct Case {
        const char* content;
        bool lowPower;
    };
    // The match is on the whole word after the line end is dropped: "low-power\n" counts,
    // "low-power-ish\n" does not, and an empty file means false.
    for (auto [content, lowPower] : {Case {"low-power\n", true}, Case {"balanced\n", false}, Case {"", false},
             Case {"low-power-ish\n", false}}) {
        // Opening for output truncates, so each case replaces the content of the one before.
        std::ofstream(file) << content;
        EXPECT_EQ(lowPowerModeEnabled(file, false), lowPower) << content;
    }
    EXPECT_FALSE(lowPowerModeEnabled("/nonexistent/platform_profile", false));
    std::filesystem::remove(file);
}

} // namespace
} // namespace jm::platform
