/*
 * Runs ProcessReader on a stored imitation of /proc, so that every expected figure is known
 * exactly. The first tests read the fixture as it stands; the ChangingFixture tests copy it to a
 * temporary folder and edit process 100 between readings. Those depend on state the reader keeps
 * from one reading to the next, so each uses a single reader throughout. The reader looks at the
 * thread files again only when the CPU ticks or the start in `stat` have changed, which is why
 * edits to threads are normally followed by setStat.
 */
#include "platform/processes/ProcessReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

const std::string fixture = JOULEMARKS_TEST_DATA_DIR "/processes/proc";
// `stat` wraps the name in parentheses and separates fields with spaces, so a name holding ") ", a
// newline and a byte that is not valid UTF-8 breaks a parser that stops at the first closing
// parenthesis or expects one line of text.
const std::string hostileName = "a) b\n\xff(c) ";
// `stat` counts resident memory in pages, so the expected bytes depend on the machine running the
// test.
const std::uint64_t pageSize = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));

// The pointer refers into `listing`, so it is valid only while that listing lives unchanged; null
// means the PID was not read.
const ProcessSample* find(const ProcessListing& listing, std::int32_t pid)
{
    auto found = std::find_if(listing.processes.begin(), listing.processes.end(),
        [pid](const ProcessSample& sample) { return sample.pid == pid; });
    return found == listing.processes.end() ? nullptr : &*found;
}

TEST(ProcessReaderFixture, ReadsWhatTheFolderHolds)
{
    ProcessReader reader(fixture);
    auto pids = reader.listProcesses();
    std::sort(pids.begin(), pids.end());
    // "0500" is not how the kernel writes PID 500, and "sys" is no PID.
    EXPECT_EQ(pids, (std::vector<std::int32_t> {2, 100, 300, 401, 402, 403, 404, 405, 406}));

    auto listing = reader.readAll();
    // The count covers all nine PIDs in the folder, including the six whose `stat` cannot be
    // parsed.
    EXPECT_EQ(listing.listedCount, 9);
    ASSERT_EQ(listing.processes.size(), 3u) << "the garbled stat lines of 401 to 406 are unreadable";

    const auto* user = find(listing, 100);
    ASSERT_TRUE(user);
    ProcessSample expected;
    expected.pid = 100;
    expected.parentPid = 1;
    expected.uid = 1001; // the effective user
    // 12345 ticks of 10 ms each, in nanoseconds.
    expected.startTime = 123'450'000'000;
    expected.shortName = hostileName;
    expected.executablePath = "/opt/Fixture/fixture-app";
    expected.userNanoseconds = 3'000'000'000;
    expected.systemNanoseconds = 1'000'000'000;
    // Switches and disk bytes are sums over threads: thread 100 gives 3 switches and thread 101
    // gives 40.
    expected.voluntarySwitches = 3 + 40;
    // The threads' own figures, not the process's, which holds reaped children's.
    expected.bytesRead = 4096 + 1000;
    expected.bytesWritten = 8192 + 2000;
    expected.residentBytes = 2560 * pageSize;
    expected.threadCount = 2;
    EXPECT_EQ(*user, expected);

    const auto* kernel = find(listing, 2);
    ASSERT_TRUE(kernel);
    EXPECT_TRUE(kernel->isKernelThread);
    EXPECT_FALSE(user->isKernelThread);
    EXPECT_EQ(kernel->startTime, 1u) << "a start in the first tick is still not 0";
    EXPECT_FALSE(kernel->executablePath);
    EXPECT_EQ(kernel->shortName, "kthreadd");
    EXPECT_EQ(kernel->userNanoseconds, 0u);
    EXPECT_EQ(kernel->systemNanoseconds, 120'000'000u);
    EXPECT_EQ(kernel->voluntarySwitches, 500u);
    EXPECT_EQ(kernel->bytesWritten, 0u);

    const auto* other = find(listing, 300);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->bytesRead) << "unreadable io is absent, not 0";
    EXPECT_FALSE(other->bytesWritten);
    EXPECT_EQ(other->voluntarySwitches, 9u);
    EXPECT_EQ(other->uid, 33u);
    EXPECT_EQ(other->executablePath, "/usr/bin/other");
}

TEST(ProcessReaderFixture, SingleReads)
{
    ProcessReader reader(fixture);
    EXPECT_EQ(reader.startTime(100), 123'450'000'000u);
    EXPECT_EQ(reader.startTime(2), 1u);
    EXPECT_EQ(reader.shortName(100), hostileName);
    EXPECT_EQ(reader.executablePath(100), "/opt/Fixture/fixture-app");
    EXPECT_FALSE(reader.executablePath(2));
    // -1 and 0 are no process IDs, 401 and 404 have garbled `stat` lines, and 500 and 9999 are not
    // among the listed PIDs.
    for (std::int32_t pid : {-1, 0, 401, 404, 500, 9999}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(reader.startTime(pid));
        EXPECT_FALSE(reader.shortName(pid));
        EXPECT_FALSE(reader.read(pid));
    }
    EXPECT_TRUE(reader.read(100));

    ProcessReader missing(fixture + "/no such folder");
    EXPECT_TRUE(missing.listProcesses().empty());
    EXPECT_EQ(missing.readAll().listedCount, 0);
    EXPECT_FALSE(missing.read(100));
}

// A copy of the fixture that a test changes between readings.
class ChangingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/jm-process-fixture-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        // Links are copied as links; following them would copy their targets, or fail where this
        // machine has no such target.
        fs::copy(fixture, root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        std::ofstream(root_ + "/" + path, std::ios::binary | std::ios::trunc) << text;
    }
    // Process 100's stat line with other CPU ticks or another start: any change of the ticks shows
    // that the process ran.
    void setStat(std::uint64_t userTicks, std::uint64_t systemTicks, std::uint64_t startTicks = 12345)
    {
        // The order is that of /proc's `stat`: user and system ticks are fields 14 and 15 and the
        // start is field 22. The thread count stays at 2 even when a test removes a task folder.
        write("100/stat",
            "100 (" + hostileName + ") S 1 100 100 0 -1 4194560 1000 0 5 0 " + std::to_string(userTicks) + " "
                + std::to_string(systemTicks) + " 0 0 20 0 2 0 " + std::to_string(startTicks)
                + " 104857600 2560\n");
    }
    // This leaves `stat` alone, so a reader that already knows the process does not notice the new
    // figures until setStat changes the ticks.
    void setThread(int tid, std::uint64_t switches, std::uint64_t read, std::uint64_t written)
    {
        write("100/task/" + std::to_string(tid) + "/status",
            "Name:\tx\nUid:\t1000\t1001\t1000\t1000\nvoluntary_ctxt_switches:\t" + std::to_string(switches)
                + "\n");
        write("100/task/" + std::to_string(tid) + "/io",
            "read_bytes: " + std::to_string(read) + "\nwrite_bytes: " + std::to_string(written) + "\n");
    }
    ProcessSample read(ProcessReader& reader)
    {
        // An ASSERT cannot be used in a function that returns a value, so a failed reading is
        // recorded and an empty sample is returned.
        auto sample = reader.read(100);
        EXPECT_TRUE(sample);
        return sample.value_or(ProcessSample {});
    }

    std::string root_;
};

TEST_F(ChangingFixture, AnExitedThreadStaysInTheSums)
{
    ProcessReader reader(root_);
    auto first = read(reader);
    ASSERT_EQ(first.voluntarySwitches, 43u);

    fs::remove_all(root_ + "/100/task/101");
    // One more user tick than the fixture's 300 makes the reader go through the threads again and
    // find 101 gone.
    setStat(301, 100);
    auto afterExit = read(reader);
    EXPECT_EQ(afterExit.voluntarySwitches, 43u);
    EXPECT_EQ(afterExit.bytesRead, first.bytesRead);
    EXPECT_EQ(afterExit.bytesWritten, first.bytesWritten);

    // A later thread with the same id starts from 0 and adds to what the first one did.
    setThread(101, 2, 10, 20);
    // The reader must still hold the 40 switches of the first thread 101: 3 + 40 + 2 = 45.
    setStat(302, 100);
    auto reused = read(reader);
    EXPECT_EQ(reused.voluntarySwitches, 45u);
    EXPECT_EQ(reused.bytesWritten, 8192u + 2000 + 20);

    // The same happens when the id is reused between two readings, without ever missing.
    setThread(101, 1, 0, 5);
    // Thread 101 now shows 1 switch where it showed 2. A counter that falls means a new thread, so
    // its figures are added in full: 45 + 1 = 46, and 5 more bytes written.
    setStat(303, 100);
    auto reusedAgain = read(reader);
    EXPECT_EQ(reusedAgain.voluntarySwitches, 46u);
    EXPECT_EQ(reusedAgain.bytesWritten, 8192u + 2000 + 20 + 5);

    // A thread whose io stops being readable keeps its last figures.
    fs::remove(root_ + "/100/task/100/io");
    setStat(304, 100);
    EXPECT_EQ(read(reader).bytesWritten, reusedAgain.bytesWritten);
}

TEST_F(ChangingFixture, NeitherCpuPartFalls)
{
    ProcessReader reader(root_);
    auto previous = read(reader);
    struct Step {
        // The total rises at every step, from 400 ticks to 800, 1000, 1100 and 2000, while single
        // parts drop. In the second step the system ticks go from 500 to 100; if 500 is kept, the
        // user part gets the other 500 of the 1000, not the 900 in the file.
        std::uint64_t userTicks, systemTicks;
    } steps[] = {{300, 500}, {900, 100}, {100, 1000}, {1000, 1000}};
    for (auto step : steps) {
        SCOPED_TRACE(step.userTicks);
        setStat(step.userTicks, step.systemTicks);
        auto sample = read(reader);
        EXPECT_GE(sample.userNanoseconds, previous.userNanoseconds);
        EXPECT_GE(sample.systemNanoseconds, previous.systemNanoseconds);
        // Holding one part up must not inflate the sum, which stays exactly the file's total at 10
        // ms a tick.
        EXPECT_EQ(sample.userNanoseconds + sample.systemNanoseconds,
            (step.userTicks + step.systemTicks) * 10'000'000);
        previous = sample;
    }
}

TEST_F(ChangingFixture, AProcessThatDidNotRunIsNotReadAgain)
{
    ProcessReader reader(root_);
    auto first = read(reader);
    // The ticks are left as they were, so the reader repeats its earlier figures although the
    // files now hold others.
    setThread(100, 1000, 1 << 20, 1 << 20);
    auto idle = read(reader);
    EXPECT_EQ(idle.voluntarySwitches, first.voluntarySwitches);
    EXPECT_EQ(idle.bytesRead, first.bytesRead);

    // A single extra system tick is enough to have the new figures read.
    setStat(300, 101);
    auto ran = read(reader);
    EXPECT_EQ(ran.voluntarySwitches, 1000u + 40);
    EXPECT_EQ(ran.bytesRead, (1u << 20) + 1000);
}

TEST_F(ChangingFixture, AnotherStartIsAnotherInstance)
{
    ProcessReader reader(root_);
    // This first reading gives the reader totals for PID 100 that could wrongly carry over.
    read(reader);
    setThread(100, 1, 1, 1);
    fs::remove_all(root_ + "/100/task/101");
    // The new start time marks a reused PID. Every figure is now lower than before, so holding on
    // to earlier maxima or sums would show in the checks below.
    setStat(1, 1, 99999);
    auto later = read(reader);
    EXPECT_EQ(later.startTime, 999'990'000'000u);
    EXPECT_EQ(later.voluntarySwitches, 1u) << "nothing of the earlier process may carry over";
    EXPECT_EQ(later.bytesRead, 1u);
    EXPECT_EQ(later.userNanoseconds, 10'000'000u);
}

} // namespace
} // namespace jm::platform
