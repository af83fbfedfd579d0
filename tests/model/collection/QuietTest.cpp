// Between two samples nothing of the program runs: every thread of it sleeps until the next
// sample's deadline wakes the main thread. Counted as each thread's voluntary context switches
// across a quiet stretch in the middle of the wait. The main thread's own count is taken last when
// the stretch begins and first when it ends, from the kernel's figure for the calling thread:
// reading the other threads' status files can itself block (a lock, an allocation under memory
// pressure), and that would be counted as a wake of the program.

#include "base/Text.h"
#include "model/collection/CollectionFixture.h"
#include "platform/Files.h"

#include <charconv>
#include <map>

#include <sys/resource.h>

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

// The calling thread's voluntary context switches, with no file to read.
std::int64_t ownVoluntarySwitches()
{
    rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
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
    // Timers of this test's own, so that none is left armed to wake a later test.
    QTimer settled;
    settled.setSingleShot(true);
    QObject::connect(&settled, &QTimer::timeout, [&] {
        atStart = voluntarySwitches();
        atStart[mainThread] = ownVoluntarySwitches();
    });
    clock->onSleepStarted = [&] {
        // The second wait: the start-up is over. Let the sample's last announcements settle first.
        if (clock->requests.size() == 2)
            settled.start(600);
    };
    clock->onSleepEnded = [&] {
        if (clock->requests.size() == 2 && !atStart.empty()) {
            std::int64_t mainAtEnd = ownVoluntarySwitches();
            atEnd = voluntarySwitches();
            atEnd[mainThread] = mainAtEnd;
            measured = true;
            loop.quit();
        }
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(60000);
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
