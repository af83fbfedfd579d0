#include "SamplerFixtures.h"
#include "TestBus.h"
#include "enhanced/SigningRequirement.h"
#include "helper/TelemetryHelper.h"
#include "helper/TelemetryProtocol.h"
#include "platform/Files.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace jm::helper {
namespace {

using jm::testing::FixtureFolder;
using jm::testing::plistDocument;
using jm::testing::TestBusClient;
using Clock = std::chrono::steady_clock;

// The helper on a bus of the test's own, with the installed helper's checks: the caller's user
// must have a root-owned approval record and its program must meet the application's requirement.
// This test program carries the application's identity note, so it is such a caller when it lies
// where only root can write.
class HelperOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: needs root, for approval records only root can write";
        if (bus.address().empty())
            GTEST_SKIP() << "skipped: needs dbus-daemon";
        if (!platform::isProtectedFromUsers(approvals.path()))
            GTEST_SKIP() << "skipped: the build folder is not protected from users";
        if (auto self = platform::checkRunningCode(::getpid(), appSigningRequirement()); !self)
            GTEST_SKIP() << "skipped: this test program does not meet the application's requirement: "
                         << self.failure;
        approve();
    }
    void TearDown() override { stopHelper(); }

    void approve() { approvals.file("0", "approved\n"); }
    void revoke() { std::filesystem::remove(approvals.at("0")); }

    // A sampler that counts its runs and takes `seconds`.
    std::string tool(const std::string& seconds = "0.3")
    {
        return tools.script("tool",
            "echo run >> '" + tools.at("runs") + "'; sleep " + seconds + "; printf '%s\\000' '"
                + plistDocument() + "'");
    }
    int runs() { return jm::testing::countLines(tools.at("runs")); }

    // `anyProgram` serves every program of an approved user, for callers that are test tools
    // without the application's identity.
    void startHelper(const std::string& samplerPath, bool anyProgram = false)
    {
        auto settings = TelemetryHelperSettings::installed(
            "/opt/Joulemarks.app/Contents/Library/HelperTools/JoulemarksTelemetryHelper");
        ASSERT_EQ(settings.samplerPath, "/opt/Joulemarks.app/Contents/Library/HelperTools/JoulemarksSampler");
        settings.bus = platform::BusLocation::atAddress(bus.address());
        settings.samplerPath = samplerPath;
        settings.approvalFolder = approvals.path();
        settings.watchTermination = false;
        if (anyProgram)
            settings.callerMeetsRequirement = [](pid_t) { return true; };
        helper = TelemetryHelper::start(std::move(settings));
        ASSERT_TRUE(helper);
        started = Clock::now();
        running = std::async(std::launch::async, [this] { return helper->run(); });
    }
    // Waits for the helper to end by itself; the moment it did, or none.
    std::optional<Clock::time_point> awaitExit(std::chrono::seconds patience = std::chrono::seconds(8))
    {
        if (running.wait_for(patience) != std::future_status::ready)
            return std::nullopt;
        EXPECT_EQ(running.get(), 0);
        return Clock::now();
    }
    bool isServing()
    {
        return running.valid() && running.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    void stopHelper()
    {
        if (isServing())
            helper->requestStop();
        if (running.valid())
            running.wait();
        helper.reset();
    }

    FixtureFolder tools;
    jm::testing::PrivateBusDaemon bus {tools.path()};
    FixtureFolder approvals;
    std::unique_ptr<TelemetryHelper> helper;
    std::future<int> running;
    Clock::time_point started;
};

bool isDictionary(const std::string& sample)
{
    auto parsed = readPropertyList(sample);
    return parsed.value && parsed.value->dictionary();
}

TEST_F(HelperOnBus, TwelveRequestsAtOnceGiveOneCaptureAndElevenBusyReplies)
{
    startHelper(tool());
    TestBusClient client(bus.address());
    auto replies = client.call(12);
    int samples = 0, busy = 0;
    for (const auto& reply : replies) {
        EXPECT_TRUE(reply.arrived);
        EXPECT_EQ(reply.errorName, "");
        if (!reply.sample.empty() && reply.text.empty() && isDictionary(reply.sample))
            ++samples;
        if (reply.sample.empty() && reply.text == busyText)
            ++busy;
    }
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(busy, 11);
    // The next request, right after the answer, is served.
    auto next = client.call(1);
    EXPECT_EQ(next[0].sample, plistDocument());
    EXPECT_EQ(runs(), 2);
}

TEST_F(HelperOnBus, TheLargestSampleCrossesTheBusAndAFailureAnswersTheFailureText)
{
    std::string head = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>pad</key><string>";
    std::string tail = "</string></dict></plist>";
    auto document = head + std::string(largestSample - head.size() - tail.size(), 'x') + tail;
    tools.file("document", document);
    // The first run gives the largest document, the second fails.
    startHelper(tools.script("tool",
        "if [ -e '" + tools.at("done") + "' ]; then exit 1; fi; touch '" + tools.at("done") + "'; cat '"
            + tools.at("document") + "'"));
    TestBusClient client(bus.address());
    auto reply = client.call(1)[0];
    EXPECT_EQ(reply.errorName, "");
    EXPECT_EQ(reply.sample.size(), largestSample);
    EXPECT_TRUE(reply.sample == document);
    reply = client.call(1)[0];
    EXPECT_EQ(reply.errorName, "");
    EXPECT_EQ(reply.sample, "");
    EXPECT_EQ(reply.text, failureText);
}

TEST_F(HelperOnBus, OtherMethodsAndRefusedCallersGetErrorsAndStartNoSampler)
{
    startHelper(tool());
    TestBusClient client(bus.address());
    EXPECT_EQ(client.call(1, "executeCommand")[0].errorName, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_NE(client.call(1, "captureTelemetryWithReply", "com.velm.joulemarks.other")[0].errorName, "");

    // A program without the application's identity, run by an approved user.
    int status = 0;
    auto error = jm::testing::runForErrorOutput(
        {"dbus-send", "--bus=" + bus.address(), "--print-reply", "--dest=com.velm.joulemarks.telemetry",
            "/com/velm/joulemarks/telemetry", "com.velm.joulemarks.telemetry.captureTelemetryWithReply"},
        &status);
    EXPECT_NE(error.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << error;

    // The application itself, for a user whose approval was revoked.
    revoke();
    EXPECT_EQ(client.call(1)[0].errorName, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(runs(), 0);
    approve();
    EXPECT_EQ(client.call(1)[0].sample, plistDocument());
}

TEST_F(HelperOnBus, WithoutCallersItEndsAfterThreeSeconds)
{
    startHelper(tool());
    auto ended = awaitExit();
    ASSERT_TRUE(ended);
    EXPECT_GE(*ended - started, std::chrono::milliseconds(2900));
    EXPECT_LT(*ended - started, std::chrono::milliseconds(4500));
}

TEST_F(HelperOnBus, AConnectionKeepsItAliveUntilItsNameGoes)
{
    startHelper(tool());
    {
        TestBusClient client(bus.address());
        EXPECT_EQ(client.call(1)[0].sample, plistDocument());
        std::this_thread::sleep_for(std::chrono::seconds(4));
        EXPECT_TRUE(isServing()) << "ended while a connection was open";
    }
    auto gone = Clock::now();
    auto ended = awaitExit();
    ASSERT_TRUE(ended);
    EXPECT_GE(*ended - gone, std::chrono::milliseconds(2900));
    EXPECT_LT(*ended - gone, std::chrono::milliseconds(4500));
}

// Anyone may send the helper a signal that looks like the bus daemon's; only the bus daemon's own
// notice ends a connection's count.
TEST_F(HelperOnBus, AForgedDepartureDoesNotEndAConnection)
{
    startHelper(tool());
    TestBusClient client(bus.address());
    EXPECT_EQ(client.call(1)[0].sample, plistDocument());
    TestBusClient forger(bus.address());
    forger.forgeDeparture(client.uniqueName());
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(isServing()) << "ended on a forged departure while the connection was open";
}

// Refused calls count as no connection, but a helper that left while they kept coming would only
// be started again at once for the next of them.
TEST_F(HelperOnBus, RefusedCallsPostponeTheIdleExit)
{
    startHelper(tool());
    Clock::time_point floodGone;
    {
        jm::testing::OtherUsersFlood flood(BUS_FLOOD, bus.address(), 4, 65534);
        ASSERT_TRUE(flood.awaitRefusal(std::chrono::seconds(5))) << "the flood was not refused";
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        EXPECT_TRUE(isServing()) << "ended while refused calls kept coming";
        floodGone = Clock::now();
    }
    auto ended = awaitExit();
    ASSERT_TRUE(ended);
    EXPECT_GE(*ended - floodGone, std::chrono::milliseconds(2900));
    EXPECT_LT(*ended - floodGone, std::chrono::milliseconds(4500));
}

// Another approved user calls back to back on eight connections, asking again as soon as each
// answer comes; a caller who asks meanwhile waits for the next capture, never behind more than the
// one that runs, since a user holds one turn at most. The caller's own second connection, asking
// while the first waits, is told that the helper is busy.
TEST_F(HelperOnBus, UsersTakeTurnsHoweverManyConnectionsTheyOpen)
{
    approvals.file("65534", "approved\n");
    startHelper(tool("0.5"), true);
    jm::testing::OtherUsersFlood eager(BUS_FLOOD, bus.address(), 1, 65534, 8);
    for (int i = 0; i < 500 && runs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(runs(), 0) << "the other user was not served";
    TestBusClient client(bus.address());
    int before = runs();
    for (int capture = 0; capture < 3; ++capture) {
        auto asked = Clock::now();
        auto reply = client.call(1)[0];
        EXPECT_EQ(reply.sample, plistDocument()) << reply.errorName << reply.text;
        // At most the running capture, then its own.
        EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1600));
    }
    // Its three, and the other user's two in between.
    EXPECT_GE(runs() - before, 5);
    client.send();
    auto second = TestBusClient(bus.address()).call(1)[0];
    EXPECT_EQ(second.text, busyText) << second.errorName;
}

TEST_F(HelperOnBus, AClientThatDiesMidCaptureDoesNoHarm)
{
    startHelper(tool("1"));
    {
        TestBusClient doomed(bus.address());
        doomed.send();
        for (int i = 0; i < 200 && runs() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(runs(), 1);
    } // gone while its capture runs
    // The capture still counts: it ends, replies into the void, and the helper serves the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(isServing());
    TestBusClient next(bus.address());
    EXPECT_EQ(next.call(1)[0].sample, plistDocument());
    EXPECT_EQ(runs(), 2);
    next.close();
    EXPECT_TRUE(awaitExit());
}

// A user the helper does not serve keeps 128 calls in flight: each refusal comes back at once and
// the next call follows, so the bus never runs dry. The approved user is served all the same, and
// the helper still ends when asked.
TEST_F(HelperOnBus, ACallerItRefusesHoldsUpNeitherOthersRepliesNorItsEnd)
{
    startHelper(tool());
    jm::testing::OtherUsersFlood flood(BUS_FLOOD, bus.address(), 128, 65534);
    ASSERT_TRUE(flood.awaitRefusal(std::chrono::seconds(5))) << "the flood was not refused";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TestBusClient client(bus.address());
    for (int capture = 0; capture < 2; ++capture) {
        auto asked = Clock::now();
        auto reply = client.call(1)[0];
        EXPECT_EQ(reply.sample, plistDocument()) << reply.errorName << reply.text;
        // The sampler takes 0.3 s; the client gives up after 12.
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    }
    auto asked = Clock::now();
    helper->requestStop();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deaf to the stop";
    EXPECT_EQ(running.get(), 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
}

// Refusals go out at a steady pace, so a flood that leaves behind thousands of calls must not
// leave their answers in the way: those nobody will read are dropped, and the next caller is
// answered as soon as it asks.
TEST_F(HelperOnBus, AnswersLeftForCallersThatHaveGoneHoldUpNobody)
{
    startHelper(tool());
    {
        // 4096 calls in flight: four seconds of refusals at their pace.
        jm::testing::OtherUsersFlood flood(BUS_FLOOD, bus.address(), 128, 65534, 32);
        ASSERT_TRUE(flood.awaitRefusal(std::chrono::seconds(5))) << "the flood was not refused";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    auto asked = Clock::now();
    jm::testing::OtherUsersFlood next(BUS_FLOOD, bus.address(), 1, 65534);
    ASSERT_TRUE(next.awaitRefusal(std::chrono::seconds(10))) << "the next caller was not refused";
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));
}

// A bus daemon slowed by others' traffic reads only a little of the helper's output in each of its
// turns, and whatever the helper wrote before an approved caller's answer is read first. Here the
// bus daemon stands still for two seconds while the caller's capture ends: between the last
// refusals before it stopped and that answer, the refused flood may be told only a handful more,
// not what the helper's pace would have written meanwhile (a thousand a second).
TEST_F(HelperOnBus, AnApprovedAnswerIsNotWrittenBehindRefusalsTheBusHasNotRead)
{
    startHelper(tool("1"));
    jm::testing::OtherUsersFlood flood(BUS_FLOOD, bus.address(), 128, 65534, 32);
    ASSERT_TRUE(flood.awaitRefusal(std::chrono::seconds(5))) << "the flood was not refused";
    auto answer = std::async(std::launch::async, [this] { return TestBusClient(bus.address()).call(1)[0]; });
    auto waited = Clock::now();
    while (runs() == 0 && Clock::now() - waited < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(runs(), 1) << "the capture did not start";
    long before = flood.answers();
    bus.suspend();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bus.resume();
    auto reply = answer.get();
    long after = flood.answers();
    EXPECT_EQ(reply.sample, plistDocument()) << reply.errorName << reply.text;
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 300) << before << " answers before the stop, " << after << " after the answer";
}

// The approval goes while the user's capture runs: the sampler is stopped, the answer is the
// refusal, and the connection left open no longer keeps the helper running.
TEST_F(HelperOnBus, ARevokeDuringACaptureRefusesItsAnswerAndFreesTheHelper)
{
    startHelper(tool("4"));
    TestBusClient client(bus.address());
    auto answer = std::async(std::launch::async, [&] { return client.call(1)[0]; });
    for (int i = 0; i < 300 && runs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(runs(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    revoke();
    auto revoked = Clock::now();
    auto reply = answer.get();
    EXPECT_EQ(reply.errorName, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(reply.sample, "");
    EXPECT_LT(Clock::now() - revoked, std::chrono::milliseconds(2500)) << "the sampler ran on";
    // The client stays connected, but its user is no longer served.
    auto ended = awaitExit();
    ASSERT_TRUE(ended) << "the revoked user's connection kept the helper running";
    EXPECT_GE(*ended - revoked, std::chrono::milliseconds(2900));
    EXPECT_LT(*ended - revoked, std::chrono::milliseconds(6000));
}

// A revoke that lands after the sampler has finished but before the answer leaves is covered by
// the check at the answer; here the record goes between two calls of one connection, and the
// connection stops counting at the refused call even without any notice from the folder.
TEST_F(HelperOnBus, ACallRefusedAfterARevokeEndsItsConnectionsCount)
{
    startHelper(tool());
    TestBusClient client(bus.address());
    EXPECT_EQ(client.call(1)[0].sample, plistDocument());
    // Replaced by a record that does not count (writable by others), which no folder event of a
    // removal announces as gone.
    approvals.file("0", "approved\n", 0666);
    auto refusedAt = Clock::now();
    EXPECT_EQ(client.call(1)[0].errorName, "org.freedesktop.DBus.Error.AccessDenied");
    auto ended = awaitExit();
    ASSERT_TRUE(ended) << "a refused user's connection kept the helper running";
    EXPECT_LT(*ended - refusedAt, std::chrono::milliseconds(6000));
}

} // namespace
} // namespace jm::helper
