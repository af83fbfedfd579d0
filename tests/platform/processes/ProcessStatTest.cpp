/*
 * Feeds fixed text in the layout of Linux's /proc stat, status and io files to the parsers, so no
 * live process is needed. Other checks turn clock ticks into nanoseconds and divide a CPU time
 * total into user and system parts. The parsers return an empty result for text they reject, so
 * the tests assert a result before looking inside it.
 */
#include "platform/processes/ProcessStat.h"
#include "platform/processes/CpuTimeSplit.h"
#include "platform/processes/TaskStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace jm::platform {
namespace {

// The fields after the name, from the state to the resident pages, then the rest of a real line.
std::string statLine(const std::string& head, const std::string& name, const std::string& tail = "")
{
    // The head stands where the pid goes, so a case can pass an empty or negative one.
    return head + " (" + name + ") S 1 7 7 0 -1 4194560 10 0 0 0 30 10 0 0 20 0 3 0 4242 1000 77"
        + (tail.empty() ? " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 3 0 0\n" : tail);
}

TEST(ProcessStat, NameEndsAtTheLastParenthesis)
{
    struct Case {
        std::string name;
    } cases[] = {
        {"plain"}, {"with space"}, {"a) S 1 2 3 ("}, // looks like the start of the numbers
        {")"}, {""}, {"line\nend"}, {"\xff\xfe(bad utf-8)"},
        {"kworker/u8:2-events_unbound"}, // longer than a user process's name can be
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // For the third name the line begins "7 (a) S 1 2 3 () S 1 7 7". Stopping at the first
        // closing parenthesis would give the name "a" and shift the numbers after it.
        auto stat = parseProcessStat(statLine("7", test.name));
        ASSERT_TRUE(stat);
        EXPECT_EQ(stat->name, test.name);
        EXPECT_EQ(stat->pid, 7);
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->parentPid, 1);
        EXPECT_EQ(stat->userTicks, 30u);
        EXPECT_EQ(stat->systemTicks, 10u);
        EXPECT_EQ(stat->threadCount, 3u);
        EXPECT_EQ(stat->startTicks, 4242u);
        EXPECT_EQ(stat->residentPages, 77u);
        EXPECT_FALSE(stat->isKernelThread());
    }
}

TEST(ProcessStat, GarbledLinesAreRejected)
{
    // The offsets found here fit the copies changed below because statLine builds the same text
    // again. Each replacement alters one spot, so nothing else can cause the rejection. The large
    // pid is 2^32 + 7, which would pass as 7 if cut to 32 bits; the large start time is 2^64.
    const std::string good = statLine("7", "x");
    struct Case {
        const char* what;
        std::string line;
    } cases[] = {
        {"empty", ""},
        {"no parentheses", "7 x S 1 7 7 0 -1 4194560 10 0 0 0 30 10 0 0 20 0 3 0 4242 1000 77\n"},
        {"no closing parenthesis", "7 (x S 1 7 7 0 -1 4194560 10 0 0 0 30 10 0 0 20 0 3 0 4242 1000 77\n"},
        {"cut before the resident pages", "7 (x) S 1 7 7 0 -1 4194560 10 0 0 0 30 10 0 0 20 0 3 0 4242 1000"},
        {"cut after the name", "7 (x)"},
        {"a field that is no number", statLine("7", "x").replace(good.find(" 30 "), 4, " 3a ")},
        {"a negative time", statLine("7", "x").replace(good.find(" 30 "), 4, " -3 ")},
        {"two spaces", statLine("7", "x").replace(good.find(" 30 "), 4, "  30 ")},
        {"a long state", statLine("7", "x").replace(good.find(") S "), 4, ") SS ")},
        {"no pid", statLine("", "x")},
        {"pid 0", statLine("0", "x")},
        {"negative pid", statLine("-7", "x")},
        {"pid above 32 bits", statLine("4294967303", "x")},
        {"start time above 64 bits",
            statLine("7", "x").replace(good.find(" 4242 "), 6, " 18446744073709551616 ")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_FALSE(parseProcessStat(test.line));
    }
    // A line without the trailing fields still has all that is needed.
    EXPECT_TRUE(parseProcessStat("7 (x) S 1 7 7 0 -1 4194560 10 0 0 0 30 10 0 0 20 0 3 0 4242 1000 77"));
}

TEST(ProcessStat, KernelThreadFlag)
{
    // The ninth field holds the flags: 2129984 has bit 0x200000 set, while the 4194560 in statLine
    // does not.
    auto stat = parseProcessStat("2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 12 0 0 20 0 1 0 0 0 0\n");
    ASSERT_TRUE(stat);
    EXPECT_TRUE(stat->isKernelThread());
    EXPECT_EQ(stat->parentPid, 0);
}

TEST(ProcessStat, StartTimesAreBoottimeNanosecondsAndNeverZero)
{
    ASSERT_EQ(statTicksPerSecond(), 100u) << "the tick length below assumes USER_HZ 100";
    // Zero ticks become 1 ns, so a start time of 0 cannot come from a real reading.
    EXPECT_EQ(processStartTimeFromTicks(0), 1u);
    EXPECT_EQ(processStartTimeFromTicks(1), 10'000'000u);
    EXPECT_EQ(processStartTimeFromTicks(4242), 42'420'000'000u);
    // A product too large for 64 bits stops at the maximum instead of wrapping round to an early
    // time.
    EXPECT_EQ(processStartTimeFromTicks(UINT64_MAX), UINT64_MAX);
    // The result, 18446744073 whole seconds, fits in 64 bits, but multiplying the ticks by
    // 1'000'000'000 before dividing by 100 would overflow.
    EXPECT_EQ(
        statTicksToNanoseconds(UINT64_MAX / 1'000'000'000 * 100), UINT64_MAX / 1'000'000'000 * 1'000'000'000);
}

TEST(TaskStatus, VoluntarySwitchesAndEffectiveUser)
{
    // The name holds a backslash and an "n", not a line end, so the count of 1 is still part of
    // the name. The key must match from the start of a line, since "nonvoluntary_ctxt_switches"
    // contains it too. The second Uid column is the effective user.
    auto status
        = parseTaskStatus("Name:\tx\\nvoluntary_ctxt_switches:\t1\nTgid:\t77\nUid:\t1000\t1001\t1000\t1000\n"
                          "voluntary_ctxt_switches:\t42\nnonvoluntary_ctxt_switches:\t9\n");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->voluntarySwitches, 42u);
    EXPECT_EQ(status->effectiveUid, 1001u);
    EXPECT_EQ(status->threadGroup, 77);

    EXPECT_FALSE(parseTaskStatus("Name:\tx\nnonvoluntary_ctxt_switches:\t9\n"));
    EXPECT_FALSE(parseTaskStatus("voluntary_ctxt_switches:\tmany\n"));
    auto withoutUid = parseTaskStatus("voluntary_ctxt_switches:\t3");
    ASSERT_TRUE(withoutUid);
    EXPECT_FALSE(withoutUid->effectiveUid);
}

TEST(TaskStatus, DiskBytes)
{
    // "cancelled_write_bytes" ends in the wanted key and must not be taken for it. Its value is
    // not subtracted either: 8192 - 12288 would wrap round.
    auto io = parseTaskIo(
        "rchar: 5\nwchar: 6\nread_bytes: 4096\nwrite_bytes: 8192\ncancelled_write_bytes: 12288\n");
    ASSERT_TRUE(io);
    EXPECT_EQ(io->bytesRead, 4096u);
    EXPECT_EQ(io->bytesWritten, 8192u);
    EXPECT_FALSE(parseTaskIo("rchar: 5\nread_bytes: 4096\ncancelled_write_bytes: 12288\n"));
    EXPECT_FALSE(parseTaskIo(""));
}

TEST(CpuTimeSplit, BothPartsNeverFall)
{
    // A part keeps its previous value when the tick ratio would lower it, and the other part takes
    // the rest of the total. For 2000 with 19 to 1 ticks the ratio gives 1900 and 100; system
    // stays at 250, so user becomes 1750. A total below the previous sum returns the previous
    // split. In the last row both the tick sum and total times ticks exceed 64 bits.
    struct Case {
        const char* what;
        CpuTimeSplit previous;
        std::uint64_t total, userTicks, systemTicks;
        bool kernelThread;
        CpuTimeSplit expected;
    } cases[] = {
        {"first reading by the ratio", {}, 1000, 3, 1, false, {750, 250}},
        {"ratio moves toward user", {750, 250}, 2000, 19, 1, false, {1750, 250}},
        {"ratio moves toward system", {750, 250}, 1200, 1, 9, false, {750, 450}},
        {"no growth, new ratio", {750, 250}, 1000, 0, 1, false, {750, 250}},
        {"clock behind", {750, 250}, 900, 1, 1, false, {750, 250}},
        {"no ticks: user", {10, 20}, 100, 0, 0, false, {80, 20}},
        {"no ticks: kernel thread", {10, 20}, 100, 0, 0, true, {10, 90}},
        {"huge values", {0, 0}, UINT64_MAX, UINT64_MAX, UINT64_MAX, false,
            {UINT64_MAX / 2, UINT64_MAX - UINT64_MAX / 2}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto split
            = splitCpuTime(test.previous, test.total, test.userTicks, test.systemTicks, test.kernelThread);
        EXPECT_GE(split.user, test.previous.user);
        EXPECT_GE(split.system, test.previous.system);
        EXPECT_EQ(split, test.expected);
    }
}

} // namespace
} // namespace jm::platform
