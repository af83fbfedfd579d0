/*
 * Compares ProcessReader with the running kernel: against a helper program that reports its own
 * resource usage, against threads and other users' processes, and while processes come and go. The
 * helper is driven in steps, each acknowledged before the next reading, so a reading is known to
 * fall after a given piece of work. The comparisons allow tolerances, since the two sides are
 * measured by different counters at slightly different moments. Some tests skip themselves where
 * the file system keeps no disk accounting or the user cannot be switched.
 */
#include "Workload.h"
#include "platform/Clock.h"
#include "platform/processes/ProcessReader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;
using testing::Workload;

const std::string scratch = PROCESS_SCRATCH_FOLDER;

// The kernel's own figures for the workload, from getrusage in the workload itself.
struct KernelFigures {
    double cpuNanoseconds = 0;
    double userNanoseconds = 0;
    double voluntarySwitches = 0;
    double bytesRead = 0;
    double bytesWritten = 0;
};

std::optional<KernelFigures> parseReport(const std::optional<std::string>& line)
{
    KernelFigures figures;
    // A missing line becomes an empty string, so no reply and a malformed reply both fail the
    // extraction and give no figures.
    std::istringstream stream(line.value_or(""));
    if (!(stream >> figures.cpuNanoseconds >> figures.userNanoseconds >> figures.voluntarySwitches
            >> figures.bytesRead >> figures.bytesWritten))
        return std::nullopt;
    return figures;
}

// The process's own `io` figure, which the reader must not use.
std::uint64_t processOwnWriteBytes(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    // Each line reads "key: value" and extraction splits at white space, so the colon stays part
    // of the key.
    while (io >> key >> value) {
        if (key == "write_bytes:")
            return value;
    }
    return 0;
}

// `truth` must not be 0; the workload test checks minimum figures before it divides by them.
double relativeError(double measured, double truth)
{
    return std::fabs(measured - truth) / truth;
}

TEST(ProcessReaderLive, MeasuresAKnownWorkloadFromOutside)
{
    Workload workload({PROCESS_WORKLOAD, scratch, "work"});
    // The workload announces itself before the first reading, so its set-up is complete by then.
    ASSERT_EQ(workload.readLine(), "ready");
    auto reader = ProcessReader::live();
    auto working = reader.read(workload.pid());
    ASSERT_TRUE(working);

    ASSERT_EQ(workload.ask("end-thread"), "ended");
    auto afterThreadExit = reader.read(workload.pid());
    ASSERT_TRUE(afterThreadExit);

    // The process's own figure is taken right before and after the child, so the difference is the
    // child's share.
    auto ownBeforeChild = processOwnWriteBytes(workload.pid());
    ASSERT_EQ(workload.ask("child"), "reaped");
    auto ownAfterChild = processOwnWriteBytes(workload.pid());
    auto afterChild = reader.read(workload.pid());
    ASSERT_TRUE(afterChild);

    auto kernel = parseReport(workload.ask("report"));
    // The report and this reading follow each other directly, so both cover the same work.
    auto last = reader.read(workload.pid());
    ASSERT_TRUE(kernel);
    ASSERT_TRUE(last);
    if (kernel->bytesWritten == 0)
        GTEST_SKIP() << "the file system under " << scratch << " reports no disk accounting (a tmpfs?)";

    // The workload did what it says, by the kernel's own count.
    ASSERT_GE(kernel->cpuNanoseconds, 4 * 100e6);
    ASSERT_GE(kernel->voluntarySwitches, 4 * 200);
    ASSERT_GE(kernel->bytesWritten, 4 << 20);
    ASSERT_GE(kernel->bytesRead, 4 << 20);

    double cpu = static_cast<double>(last->userNanoseconds + last->systemNanoseconds);
    EXPECT_LE(relativeError(cpu, kernel->cpuNanoseconds), 0.02)
        << cpu << " ns against " << kernel->cpuNanoseconds;
    // The error in user time is measured against the whole CPU time, so a small user share does
    // not blow up the ratio.
    EXPECT_LE(std::fabs(static_cast<double>(last->userNanoseconds) - kernel->userNanoseconds)
            / kernel->cpuNanoseconds,
        0.05);
    EXPECT_LE(relativeError(static_cast<double>(last->voluntarySwitches), kernel->voluntarySwitches), 0.10)
        << last->voluntarySwitches << " against " << kernel->voluntarySwitches;
    ASSERT_TRUE(last->bytesWritten && last->bytesRead);
    EXPECT_LE(relativeError(static_cast<double>(*last->bytesWritten), kernel->bytesWritten), 0.10)
        << *last->bytesWritten << " against " << kernel->bytesWritten;
    EXPECT_LE(relativeError(static_cast<double>(*last->bytesRead), kernel->bytesRead), 0.10)
        << *last->bytesRead << " against " << kernel->bytesRead;

    // The writing thread's work stays once it has exited.
    EXPECT_GE(afterThreadExit->bytesWritten.value_or(0), working->bytesWritten.value_or(0));
    EXPECT_GE(afterThreadExit->bytesWritten.value_or(0), 4u << 20);
    EXPECT_GE(afterThreadExit->voluntarySwitches, working->voluntarySwitches);

    // The reaped child's 2 MiB went into the process's own figure, and not into the reading.
    ASSERT_GE(ownAfterChild - ownBeforeChild, 2u << 20);
    // Had the child been counted, the reading would have grown by at least 2 MiB; 256 KiB leaves
    // room for small writes of the workload itself.
    EXPECT_LT(afterChild->bytesWritten.value_or(0) - afterThreadExit->bytesWritten.value_or(0), 256u << 10);
}

TEST(ProcessReaderLive, HostileNamesAndDeletedExecutables)
{
    const std::string name = "a) b\n\xff(c) ";
    struct Case {
        const char* file;
        // Linux appends " (deleted)" to the `exe` link of a removed file. The reader has to drop
        // that suffix in the first case and keep it in the second, where it belongs to the file's
        // name.
        bool deleteIt;
    } cases[] = {
        {"workload copy", true}, {"workload (deleted)", false}, // a file really named so
    };
    auto reader = ProcessReader::live();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.file);
        auto path = scratch + "/" + test.file;
        // The test runs a copy, so deleting it leaves the built workload in place.
        fs::copy_file(PROCESS_WORKLOAD, path, fs::copy_options::overwrite_existing);
        // The two clock readings bracket the start. A process started at 1.234 s is reported as
        // 1.23 s, possibly before this reading, hence the 10 ms added in the lower check.
        auto beforeStart = boottimeNanoseconds();
        Workload workload({path, scratch, "idle", name});
        ASSERT_EQ(workload.readLine(), "ready");
        auto afterStart = boottimeNanoseconds();
        if (test.deleteIt)
            fs::remove(path);

        auto sample = reader.read(workload.pid());
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->shortName, name);
        EXPECT_EQ(sample->executablePath, path);
        EXPECT_EQ(sample->parentPid, getpid());
        EXPECT_EQ(sample->uid, geteuid());
        EXPECT_EQ(sample->startTime, reader.startTime(workload.pid()));
        // On the machine's tick clock, truncated to `stat`'s 10 ms.
        EXPECT_GE(sample->startTime + 10'000'000, beforeStart);
        EXPECT_LE(sample->startTime, afterStart);
        EXPECT_EQ(reader.executablePath(workload.pid()), path);
        fs::remove(path);
    }
}

TEST(ProcessReaderLive, AThreadIdIsNoProcess)
{
    // /proc answers for thread ids too, though it never lists them.
    std::promise<pid_t> threadId;
    std::promise<void> done;
    // The thread reports its id and then blocks, which keeps the id alive in /proc while it is
    // read.
    std::thread thread([&] {
        threadId.set_value(gettid());
        done.get_future().wait();
    });
    auto tid = threadId.get_future().get();
    auto reader = ProcessReader::live();
    EXPECT_FALSE(reader.read(tid));
    EXPECT_TRUE(reader.read(getpid()));
    // The thread waits for this value, so joining before setting it would block forever.
    done.set_value();
    thread.join();
}

// What a reader running as an unprivileged user makes of `pid`, another user's process:
// 0 readable with its disk bytes and path absent, 1 unreadable, 2 readable with figures it cannot
// have had, 3 no way to switch users.
int readAsAnotherUser(pid_t pid)
{
    if (geteuid() != 0)
        return 3;
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first: once the user ID is dropped, the process may no longer
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        // The reader is created after the switch, so its file accesses are made with the
        // unprivileged user's rights.
        auto sample = ProcessReader::live().read(pid);
        if (!sample)
            _exit(1);
        // The process being read is the parent, which runs as root, hence the expected uid of 0.
        bool plausible = !sample->bytesWritten && !sample->executablePath && sample->uid == 0
            && sample->userNanoseconds + sample->systemNanoseconds > 0 && sample->voluntarySwitches > 0;
        // _exit ends the forked child without running the exit handlers or flushing the buffers it
        // inherited from the test program.
        _exit(plausible ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 4, which the caller treats as a failure, not as a reason to
    // skip.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

TEST(ProcessReaderLive, AnotherUsersProcessIsReadableWithoutItsPrivateFigures)
{
    int result = readAsAnotherUser(getpid());
    if (result == 3)
        GTEST_SKIP() << "needs root to read as another user";
    EXPECT_EQ(result, 0);
}

// Processes start and exit all the time while the system is read: every process read is whole,
// and nothing a reading gives for a process instance is below what an earlier one gave.
TEST(ProcessReaderLive, ProcessesComingAndGoingDuringReadings)
{
    std::atomic<bool> stop = false;
    std::atomic<int> started = 0;
    std::thread churn([&] {
        while (!stop) {
            pid_t child = fork();
            if (child == 0) {
                // The first child exits without waiting for its own, so the grandchild gets a new
                // parent, possibly in the middle of a reading.
                if (fork() == 0) // an orphan, reparented while it is read
                    _exit(0);
                _exit(0);
            }
            if (child > 0) {
                // Reaping each child keeps zombies from piling up and using up process IDs.
                waitpid(child, nullptr, 0);
                ++started;
            }
        }
    });

    auto reader = ProcessReader::live();
    // The start time is part of the key because a PID may be reused between readings, and a new
    // process rightly starts from lower figures.
    std::map<std::pair<std::int32_t, std::uint64_t>, ProcessSample> seen;
    int decreases = 0;
    for (int reading = 0; reading < 30; ++reading) {
        auto listing = reader.readAll();
        // A process may exit after it was listed and before it was read, so fewer may be read than
        // listed.
        EXPECT_GE(listing.listedCount, static_cast<std::int64_t>(listing.processes.size()));
        for (const auto& sample : listing.processes) {
            ASSERT_GT(sample.pid, 0);
            ASSERT_NE(sample.startTime, 0u);
            // The first sighting inserts a default sample with PID 0, which the condition below
            // uses to skip the comparison.
            auto& earlier = seen[{sample.pid, sample.startTime}];
            // An absent byte count stands for 0 here, so a figure that was positive and then
            // becomes unreadable also counts as a decrease.
            if (earlier.pid != 0
                && (sample.userNanoseconds < earlier.userNanoseconds
                    || sample.systemNanoseconds < earlier.systemNanoseconds
                    || sample.voluntarySwitches < earlier.voluntarySwitches
                    || sample.bytesRead.value_or(0) < earlier.bytesRead.value_or(0)
                    || sample.bytesWritten.value_or(0) < earlier.bytesWritten.value_or(0))) {
                ++decreases;
                ADD_FAILURE() << "process " << sample.pid << " went backwards";
            }
            earlier = sample;
        }
    }
    // The churn loop ends only on this flag, so it must be set before the join.
    stop = true;
    churn.join();
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(decreases, 0);
    EXPECT_TRUE(seen.count({getpid(), *reader.startTime(getpid())}))
        << "the test's own process is always readable";
}

} // namespace
} // namespace jm::platform
