// Between two samples nothing of the program runs: every thread of it sleeps until the next
// sample's deadline wakes the main thread. Counted as each thread's voluntary context switches
// across a quiet stretch in the middle of the wait.

#include "base/Text.h"
#include "model/collection/CollectionFixture.h"
#include "platform/Files.h"

#include <charconv>
#include <map>

namespace jm::testing {
namespace {

// Voluntary context switches of every thread of this process, by thread id.
std::map<std::string, std::int64_t> voluntarySwitches()
{
    std::map<std::string, std::int64_t> switches;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        auto status = platform::readSmallFile((task.path() / "status").string(), 1 << 16);
        if (!status)
            continue;
        auto at = status->find("voluntary_ctxt_switches:");
        if (at == std::string::npos || (at > 0 && (*status)[at - 1] != '\n'))
            at = status->find("\nvoluntary_ctxt_switches:");
        if (at == std::string::npos)
            continue;
        auto begin = status->find_first_of("0123456789", at);
        std::int64_t value = 0;
        std::from_chars(status->data() + begin, status->data() + status->size(), value);
        switches[task.path().filename().string()] = value;
    }
    return switches;
}

// A thread's name, for the report.
std::string threadName(const std::string& thread)
{
    auto name = platform::readSmallFile("/proc/self/task/" + thread + "/comm", 64);
    return name ? std::string(trimAsciiWhitespace(*name)) : std::string("?");
}

TEST_F(CollectionTest, noThreadWakesBetweenTwoSamples)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP()
        << "skipped: the thread sanitizer's runtime runs a thread of its own that wakes periodically";
#endif
    // Sleeps in real time, 1/80 of their length: 240 s inactive on mains becomes 3 s.
    clock->realScale = 1.0 / 80;
    std::string mainThread = std::to_string(::gettid());
    std::map<std::string, std::int64_t> atStart, atEnd;
    bool measured = false;
    QEventLoop loop;
    clock->onSleepStarted = [&] {
        // The second wait: the start-up is over. Let the sample's last announcements settle first.
        if (clock->requests.size() == 2)
            QTimer::singleShot(600, [&] { atStart = voluntarySwitches(); });
    };
    clock->onSleepEnded = [&] {
        if (clock->requests.size() == 2 && !atStart.empty()) {
            atEnd = voluntarySwitches();
            measured = true;
            loop.quit();
        }
    };
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    makeModel().startCollection();
    loop.exec();
    ASSERT_TRUE(measured);
    ASSERT_GE(clock->requests.at(1) * *clock->realScale, 1.0);

    std::size_t workers = 0;
    for (const auto& [thread, count] : atStart) {
        if (!atEnd.contains(thread))
            continue;
        std::int64_t woke = atEnd[thread] - count;
        std::cout << "thread " << thread << " " << threadName(thread)
                  << (thread == mainThread ? " (main)" : "") << ": " << woke
                  << " wakeups across the quiet stretch\n";
        if (thread == mainThread) {
            // Its one sleep in the event loop, which the deadline ends.
            EXPECT_LE(woke, 1);
        } else {
            ++workers;
            EXPECT_EQ(woke, 0) << "thread " << thread;
        }
    }
    // The engine's and the store's executors at least.
    EXPECT_GE(workers, 2u);
    for (const auto& [thread, count] : atEnd)
        EXPECT_TRUE(atStart.contains(thread)) << "thread " << thread << " started in the quiet stretch";
}

} // namespace
} // namespace jm::testing
