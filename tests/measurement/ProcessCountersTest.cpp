/*
 * Checks the process reader against real processes: the test itself, children that sleep until
 * killed, and pids that have already been reaped. A child's constructor returns only once the
 * child is named or its program has been started, so a reading taken afterwards does not race with
 * the setup. The last test runs two readers side by side and compares their CPU times.
 */
#include "measurement/ProcessCounters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace jm {
namespace {

namespace fs = std::filesystem;

// A child that sleeps until it is killed, named `name` when one is given; killed and reaped on
// destruction.
class SleepingChild {
public:
    // Returns when the read below ends: with a byte from a child that stays in this program, or
    // with end of file when exec closes the pipe or the child exits with 127. A failed exec is
    // therefore not reported here; callers see it in what they read about the pid.
    explicit SleepingChild(const std::string& executable = {}, const char* name = nullptr)
    {
        int ready[2];
        // The pipe closes on a successful exec, which is the sign that the new program runs.
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            if (name)
                prctl(PR_SET_NAME, name, 0, 0, 0);
            if (executable.empty()) {
                (void)!write(ready[1], "r", 1);
                pause();
                // Leaves without running the exit handlers or flushing the buffers that fork
                // copied from the test program.
                _exit(0);
            }
            execl(executable.c_str(), executable.c_str(), "1000", nullptr);
            _exit(127);
        }
        // While the parent held its own write end, the read could never see end of file and would
        // hang after a successful exec.
        close(ready[1]);
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
    }
    ~SleepingChild()
    {
        // A failed pipe or fork leaves pid_ at -1, and kill with -1 would signal every process the
        // user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The pid of a child that has ended. Without the wait it would remain a zombie, which still has an
// entry in /proc.
pid_t reapedPid()
{
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ProcessCounters, ReadsItsOwnProcess)
{
    auto self = readProcess(getpid());
    ASSERT_TRUE(self);
    auto executable = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(self->executablePath, executable);
    EXPECT_EQ(self->name, fs::path(executable).filename().string());
    EXPECT_EQ(self->parentPID, getppid());
    EXPECT_EQ(self->uid, geteuid());
    EXPECT_GT(self->userNanoseconds + self->systemNanoseconds, 0u);
    EXPECT_GT(self->residentBytes, 0u);
    // Linux has none of these per process; nothing may stand in for them.
    EXPECT_EQ(self->energyNanojoules, 0u);
    EXPECT_EQ(self->instructions, 0u);
    EXPECT_EQ(self->cycles, 0u);

    auto startTimes = processStartTimes(std::vector<std::int32_t> {getpid()});
    // Both ways of reading must give the same start time, or a pid could not be matched between
    // them.
    EXPECT_EQ(
        startTimes, (std::unordered_map<std::int32_t, std::uint64_t> {{getpid(), self->startAbsoluteTime}}));
    EXPECT_EQ(processExecutablePath(getpid()), executable);
}

TEST(ProcessCounters, DisplayNames)
{
    // The name has 9 bytes, within the 15 the kernel keeps, so the repaired form can be compared
    // whole.
    SleepingChild named({}, "bad\xff name");
    auto gone = reapedPid();
    struct Case {
        const char* what;
        std::int32_t pid;
        std::optional<std::string> path;
        std::string expected;
    } cases[] = {
        {"the path's last component", named.pid(), "/opt/Alpha.app/Contents/Linux/Alpha", "Alpha"},
        {"the kernel's name, repaired", named.pid(), std::nullopt, "bad\xEF\xBF\xBD name"},
        {"an empty path counts as none", named.pid(), "", "bad\xEF\xBF\xBD name"},
        {"neither", gone, std::nullopt, "Process " + std::to_string(gone)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(processDisplayName(test.pid, test.path), test.expected);
    }
}

TEST(ProcessCounters, InvalidUtf8InAPathIsRepaired)
{
    char pattern[] = "/tmp/jm-counters-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    std::string folder = pattern;
    auto copy = folder + "/sleep\xff";
    fs::copy_file("/bin/sleep", copy);
    {
        // The inner scope ends the child before the folder is removed below.
        SleepingChild child(copy);
        auto process = readProcess(child.pid());
        // A folder mounted without execute permission makes exec fail, so the child is gone or
        // shows no such path; that says nothing about the repair, and the test is skipped.
        if (!process || !process->executablePath
            || process->executablePath->find("sleep") == std::string::npos) {
            fs::remove_all(folder);
            GTEST_SKIP() << "cannot run a program from " << folder;
        }
        EXPECT_EQ(process->executablePath, folder + "/sleep\xEF\xBF\xBD");
        EXPECT_EQ(process->name, "sleep\xEF\xBF\xBD");
    }
    fs::remove_all(folder);
}

TEST(ProcessCounters, StartTimes)
{
    SleepingChild child;
    auto gone = reapedPid();
    EXPECT_TRUE(processStartTimes(std::vector<std::int32_t> {}).empty());
    // The reaped pid, zero and the negative pid are left out without an error, and the repeated
    // pid gives one entry. An empty list above means no processes, while the call without
    // arguments below means all of them.
    auto startTimes = processStartTimes(std::vector<std::int32_t> {child.pid(), gone, 0, -5, child.pid()});
    ASSERT_EQ(startTimes.size(), 1u);
    EXPECT_EQ(startTimes.at(child.pid()), readProcess(child.pid())->startAbsoluteTime);

    auto everyone = processStartTimes();
    EXPECT_TRUE(everyone.contains(getpid()));
    EXPECT_TRUE(everyone.contains(child.pid()));
}

TEST(ProcessCounters, ReadingsMayOverlap)
{
    // Two callers at once share the one reader: neither may see its own process go backwards or
    // drop out of a reading.
    std::atomic<int> failures = 0;
    auto reader = [&] {
        std::uint64_t lastCpu = 0;
        for (int i = 0; i < 10; ++i) {
            auto reading = readAllProcesses();
            auto self = std::find_if(reading.processes.begin(), reading.processes.end(),
                [](const ProcessCumulative& process) { return process.pid == getpid(); });
            auto single = readProcess(getpid());
            if (self == reading.processes.end() || !single
                || reading.listedCount < std::ssize(reading.processes)) {
                // Counted rather than asserted on the spot; the skip also keeps the missing entry
                // from being dereferenced below.
                ++failures;
                continue;
            }
            auto cpu = self->userNanoseconds + self->systemNanoseconds;
            // The readings are taken in a fixed order, so CPU time must not fall along it: last
            // round's single reading, this round's full one, then this round's single one.
            if (cpu < lastCpu || single->userNanoseconds + single->systemNanoseconds < cpu)
                ++failures;
            lastCpu = single->userNanoseconds + single->systemNanoseconds;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    first.join();
    second.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace jm
