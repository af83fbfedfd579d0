#include "helper/TelemetryCaptureService.h"
#include "SamplerFixtures.h"
#include "helper/ConnectionLifetime.h"
#include "helper/TelemetryProtocol.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

namespace jm::helper {
namespace {

using jm::testing::FixtureFolder;
using jm::testing::plistDocument;

TEST(ConnectionLifetime, OnlyTheTimerOfTheLastIdleMomentEndsTheHelper)
{
    std::vector<std::uint64_t> armed;
    ConnectionLifetime lifetime([&](std::uint64_t generation) { armed.push_back(generation); });
    int exits = 0;
    auto exitProcess = [&] { ++exits; };

    lifetime.connectionEnded(); // start-up: arms the first idle exit
    ASSERT_EQ(armed.size(), 1u);
    lifetime.activityStarted(); // a connection within the 3 seconds
    EXPECT_FALSE(lifetime.exitIfIdle(armed[0], exitProcess));
    lifetime.activityStarted(); // its capture
    lifetime.connectionEnded(); // the capture ends, the connection is still open
    EXPECT_EQ(armed.size(), 1u);
    lifetime.connectionEnded(); // the connection goes
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_FALSE(lifetime.exitIfIdle(armed[0], exitProcess)) << "a stale timer ended the helper";
    EXPECT_TRUE(lifetime.exitIfIdle(armed[1], exitProcess));
    EXPECT_EQ(exits, 1);

    // An extra end never takes the count below zero: one start is enough to keep it alive.
    lifetime.connectionEnded();
    lifetime.activityStarted();
    EXPECT_FALSE(lifetime.exitIfIdle(armed.back(), exitProcess));
}

// Replies collected from whatever thread answers.
class Replies {
public:
    CaptureReply collector()
    {
        return [this](std::optional<std::string> sample, std::optional<std::string> error) {
            std::lock_guard guard(lock_);
            (sample ? samples_ : texts_).push_back(sample ? *sample : *error);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(
            guard, std::chrono::seconds(15), [&] { return samples_.size() + texts_.size() >= count; });
    }
    std::vector<std::string> samples()
    {
        std::lock_guard guard(lock_);
        return samples_;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard guard(lock_);
        return texts_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> samples_;
    std::vector<std::string> texts_;
};

class CaptureService : public ::testing::Test {
protected:
    // A tool that counts its runs and takes a moment, so that requests overlap.
    std::string countingTool()
    {
        return tools.script("tool",
            "echo run >> '" + tools.at("runs") + "'; sleep 0.3; printf '%s\\000' '" + plistDocument() + "'");
    }
    int runs() { return jm::testing::countLines(tools.at("runs")); }

    FixtureFolder tools;
    std::mutex armedLock;
    std::condition_variable armedChanged;
    std::vector<std::uint64_t> armed;
    ConnectionLifetime lifetime {[this](std::uint64_t generation) {
        std::lock_guard guard(armedLock);
        armed.push_back(generation);
        armedChanged.notify_all();
    }};
};

TEST_F(CaptureService, TwelveRequestsAtOnceGiveOneCaptureAndElevenBusyReplies)
{
    TelemetryCaptureService service(lifetime, countingTool());
    Replies replies;
    std::latch together(12);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 12; ++i) {
        callers.emplace_back([&] {
            together.arrive_and_wait();
            service.captureTelemetry(std::nullopt, replies.collector());
        });
    }
    ASSERT_TRUE(replies.waitFor(12));
    EXPECT_EQ(replies.samples(), std::vector<std::string> {plistDocument()});
    EXPECT_EQ(replies.texts(), std::vector<std::string>(11, busyText));
    EXPECT_EQ(runs(), 1);

    // The capture's end leaves the helper idle: its timer, the latest, may end it. The timer is
    // armed on the capture's thread just after the answer goes out.
    std::unique_lock guard(armedLock);
    ASSERT_TRUE(armedChanged.wait_for(guard, std::chrono::seconds(15), [&] { return !armed.empty(); }));
    EXPECT_TRUE(lifetime.exitIfIdle(armed.back(), [] {}));
}

TEST_F(CaptureService, AClientThatAsksAgainAsSoonAsItHasItsAnswerIsServed)
{
    TelemetryCaptureService service(lifetime, countingTool());
    Replies again;
    Replies first;
    auto collectFirst = first.collector();
    service.captureTelemetry(
        std::nullopt, [&](std::optional<std::string> sample, std::optional<std::string> error) {
            collectFirst(std::move(sample), std::move(error));
            service.captureTelemetry(std::nullopt, again.collector()); // at once, from the reply itself
        });
    ASSERT_TRUE(again.waitFor(1));
    EXPECT_EQ(first.samples().size(), 1u);
    EXPECT_EQ(again.samples().size(), 1u) << "an idle helper answered busy";
    EXPECT_EQ(runs(), 2);
}

TEST_F(CaptureService, AFailedCaptureAnswersTheFailureTextAndFreesTheService)
{
    TelemetryCaptureService service(lifetime, tools.script("tool", "exit 1"));
    Replies replies;
    service.captureTelemetry(std::nullopt, replies.collector());
    ASSERT_TRUE(replies.waitFor(1));
    service.captureTelemetry(std::nullopt, replies.collector());
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.texts(), std::vector<std::string>(2, failureText));
}

} // namespace
} // namespace jm::helper
