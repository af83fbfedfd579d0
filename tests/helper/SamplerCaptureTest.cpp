#include "helper/SamplerCapture.h"
#include "SamplerFixtures.h"
#include "base/UniqueFd.h"
#include "helper/ActiveSampler.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <future>
#include <thread>

namespace jm::helper {
namespace {

using jm::testing::FixtureFolder;
using jm::testing::Leftovers;
using jm::testing::plistDocument;
using Clock = std::chrono::steady_clock;

// The client gives up after 12 seconds; a capture must have answered by then, whatever the tool.
constexpr auto clientPatience = std::chrono::seconds(12);

class SamplerCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        jm::testing::becomeSubreaper();
        // The thread sanitizer's runtime starts a thread of its own with the first thread a program
        // makes; make one before counting, so that the counts are of the capture's alone.
        std::thread([] {}).join();
    }

    FixtureFolder tools;
};

struct ToolCase {
    const char* name;
    std::string body; // the script; DOC stands for a good document
    bool accepted;
    std::chrono::seconds atLeast {0};
};

std::string withDocument(std::string body)
{
    auto at = body.find("DOC");
    if (at != std::string::npos)
        body.replace(at, 3, "'" + plistDocument() + "'");
    return body;
}

TEST_F(SamplerCapture, EachToolGivesItsOutcomeInTimeAndLeavesNothingBehind)
{
    const std::vector<ToolCase> cases {
        {"good document and NUL", "printf '%s\\000' DOC", true},
        {"good document, no NUL, status 0", "printf '%s' DOC", true},
        {"document, NUL, then keeps running", "printf '%s\\000' DOC; exec sleep 60", true},
        {"two documents: only the first counts", "printf '%s\\000rubbish\\000' DOC", true},
        // Without a NUL the document is complete only at the end of the stream, once the tool has
        // ended, so its status is always judged. (With a NUL, whether the tool ended before the
        // document was seen is a race the capture rightly does not try to settle.)
        {"document without a NUL, then status 1", "printf '%s' DOC; exit 1", false},
        {"document without a NUL, output closed, status 1 a second later",
            "printf '%s' DOC; exec >&-; sleep 1; exit 1", false, std::chrono::seconds(1)},
        {"no output, status 3", "exit 3", false},
        {"rubbish", "printf 'not a property list\\000'", false},
        {"output that begins with a NUL", "printf '\\000%s' DOC", false},
        {"a property-list array",
            "printf '%s\\000' '<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>'", false},
        {"floods without a NUL", "exec yes aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"hangs", "exec sleep 60", false, std::chrono::seconds(8)},
        {"ignores the terminate request, with children", "trap '' TERM; while :; do sleep 1; done", false,
            std::chrono::seconds(9)},
    };
    for (const auto& tool : cases) {
        SCOPED_TRACE(tool.name);
        auto path = tools.script("tool", withDocument(tool.body));
        auto before = Leftovers::now();
        auto start = Clock::now();
        auto sample = capturePowermetricsSample(path);
        auto took = Clock::now() - start;

        EXPECT_EQ(sample.has_value(), tool.accepted);
        if (sample && tool.accepted) {
            EXPECT_EQ(*sample, plistDocument());
        }
        EXPECT_LT(took, clientPatience);
        EXPECT_GE(took, tool.atLeast) << "the deadline or the grace was cut short";
        EXPECT_EQ(Leftovers::settledAt(before), before)
            << "descriptors, threads or processes were left behind";
    }
}

TEST_F(SamplerCapture, DocumentsUpToTheLargestSampleAreAcceptedAndLongerOnesOverflow)
{
    // A dictionary padded with a string to an exact size.
    auto documentOfSize = [](std::size_t size) {
        std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                           "version=\"1.0\"><dict><key>pad</key><string>";
        std::string tail = "</string></dict></plist>\n";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    for (std::size_t size : {std::size_t(16777216), std::size_t(16777217)}) {
        SCOPED_TRACE(size);
        auto document = tools.file("document", documentOfSize(size));
        auto path = tools.script("tool", "cat '" + document + "'; printf '\\000'; cat '" + document + "'");
        auto before = Leftovers::now();
        auto sample = capturePowermetricsSample(path);
        ASSERT_EQ(sample.has_value(), size == 16777216);
        if (sample) {
            EXPECT_EQ(sample->size(), size);
        }
        EXPECT_EQ(Leftovers::settledAt(before), before);
    }
}

// A child that leaves the tool's process group survives the sweep and keeps the output open; the
// reader is then stopped rather than left waiting for an end that never comes.
TEST_F(SamplerCapture, OutputHeldOpenByAnEscapedChildStillEndsTheCaptureInTime)
{
    auto pidFile = tools.at("escaped");
    auto path = tools.script("tool",
        "setsid sh -c 'echo $$ > " + pidFile
            + "; exec sleep 60' &\n"
              "while [ ! -s "
            + pidFile + " ]; do sleep 0.01; done\nprintf '%s\\000' '" + plistDocument() + "'");
    auto before = Leftovers::now();
    auto start = Clock::now();
    auto sample = capturePowermetricsSample(path);
    auto took = Clock::now() - start;
    EXPECT_FALSE(sample) << "the output never ended, so the reader could not finish";
    EXPECT_LT(took, clientPatience);

    // The escaped child is the tool's doing, not the capture's: end it, then count.
    pid_t escaped = 0;
    std::ifstream(pidFile) >> escaped;
    ASSERT_GT(escaped, 0);
    ::kill(escaped, SIGKILL);
    for (int i = 0; i < 100 && jm::testing::liveChildren() > before.children; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Leftovers::settledAt(before), before);
}

TEST_F(SamplerCapture, AToolThatCannotStartFails)
{
    auto before = Leftovers::now();
    EXPECT_FALSE(capturePowermetricsSample(tools.at("missing")));
    EXPECT_FALSE(capturePowermetricsSample(tools.file("not-executable", "#!/bin/sh\nexit 0\n", 0644)));
    EXPECT_EQ(Leftovers::settledAt(before), before);
}

TEST_F(SamplerCapture, TheToolStartsWithTheFixedCommandLineAndNothingOfTheHelpers)
{
    // Whatever the helper holds must not reach the tool: a blocked or ignored signal, an open file.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
    UniqueFd stray(::open("/dev/null", O_RDONLY)); // without close-on-exec

    auto sample = capturePowermetricsSample(SAMPLER_PROBE, 1001);

    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::signal(SIGPIPE, previousPipe);
    ASSERT_TRUE(sample);
    auto report = readPropertyList(*sample);
    ASSERT_TRUE(report) << report.error;

    PropertyArray arguments;
    for (const auto& argument : SamplerRun::arguments(1001))
        arguments.emplace_back(argument);
    EXPECT_EQ(*report.value->find("arguments"), PropertyValue(arguments));
    ASSERT_EQ(arguments.size(), 14u);
    EXPECT_EQ(arguments[12], PropertyValue("--requester-uid"));
    EXPECT_EQ(arguments[13], PropertyValue("1001"));
    EXPECT_EQ(SamplerRun::arguments().size(), 12u);
    EXPECT_EQ(*report.value->find("environment"),
        PropertyValue(PropertyArray {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"}));
    EXPECT_EQ(*report.value->find("workingFolder")->string(), "/");
    EXPECT_EQ(*report.value->find("descriptors"), PropertyValue(PropertyArray {0, 1, 2}));
    EXPECT_EQ(*report.value->find("blockedSignals")->string(), "\t0000000000000000");
    // The C library itself leaves its two reserved signals (32 and 33, below SIGRTMIN) ignored in a
    // spawned child; no program can use them, and its own library takes them back as it needs them.
    auto ignored = std::stoull(*report.value->find("ignoredSignals")->string(), nullptr, 16);
    std::uint64_t reserved = (1ull << 31) | (1ull << 32);
    EXPECT_EQ(ignored & ~reserved, 0u) << "a signal the helper ignores stayed ignored in the tool";
    EXPECT_EQ(*report.value->find("ownGroup"), PropertyValue(true));
    EXPECT_EQ(*report.value->find("inputIsNull"), PropertyValue(true));
    EXPECT_EQ(*report.value->find("errorIsNull"), PropertyValue(true));
}

// The termination path: the helper stops the run in progress before it exits.
TEST_F(SamplerCapture, TerminatingTheActiveSamplerEndsTheRun)
{
    struct Case {
        const char* name;
        const char* beforeStarting; // done before the tool says it has started
        std::chrono::milliseconds atLeast;
    };
    for (const auto& tool : {Case {"obeys", "", std::chrono::milliseconds(0)},
             Case {"ignores the request", "trap '' TERM; ", std::chrono::milliseconds(1000)}}) {
        SCOPED_TRACE(tool.name);
        auto started = tools.at("started");
        std::filesystem::remove(started);
        auto path = tools.script(
            "tool", std::string(tool.beforeStarting) + "touch '" + started + "'; exec sleep 60");
        auto capture = std::async(std::launch::async, [&] { return capturePowermetricsSample(path); });
        for (int i = 0; i < 500 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(started));

        auto start = Clock::now();
        ActiveSampler::shared().terminateActiveProcess();
        auto took = Clock::now() - start;
        EXPECT_GE(took, tool.atLeast);
        EXPECT_LT(took, std::chrono::milliseconds(1900));
        ASSERT_EQ(capture.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_FALSE(capture.get());
    }
    // With nothing running it returns at once.
    auto start = Clock::now();
    ActiveSampler::shared().terminateActiveProcess();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

} // namespace
} // namespace jm::helper
