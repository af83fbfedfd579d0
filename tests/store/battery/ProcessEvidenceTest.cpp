/*
 * Checks how the process rows stored with each sample are combined into one summary per process
 * instance, and how application rows become activity over time. interval() writes a sample with
 * its optional application row and its processes; page() and activity() read a range back, with
 * times given as offsets from baseTime. A row counts by the share of its interval that lies inside
 * the range. The application row's model version decides whether CPU time counts as verified,
 * which in turn affects the order of processes and the CPU percentage.
 */
#include "store/ProcessEvidence.h"

#include "store/battery/ProcessRows.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace jm::testing {
namespace {

const std::string editor = "org.example.editor";

class ProcessEvidenceTest : public HistoryTest {
protected:
    // A saved interval of `duration` seconds ending at baseTime + end, with one application row of
    // the given model version (none: no parent row) and its processes.
    std::int64_t interval(double end, double duration, std::optional<std::int64_t> modelVersion,
        const std::vector<ProcessRow>& processes = {})
    {
        SampleRow sample;
        sample.timestamp = baseTime + end;
        sample.duration = duration;
        auto id = insertSample(database(), sample);
        if (modelVersion) {
            AppRow app;
            app.modelVersion = *modelVersion;
            insertApp(database(), id, app);
        }
        for (const auto& process : processes)
            insertProcess(database(), id, process);
        return id;
    }

    ProcessSummaryPage page(double start, double end, std::int64_t limit = 100, std::int64_t offset = 0)
    {
        return store().processEvidence(editor, at(baseTime + start), at(baseTime + end), limit, offset);
    }

    std::vector<AppActivityPoint> activity(double start, double end, const std::string& key = editor)
    {
        return store().appActivityHistory(key, at(baseTime + start), at(baseTime + end));
    }
};

// An instance is identified by PID and start time together, so a different startAbs with the same
// PID stands for a reused PID.
ProcessRow process(std::int64_t pid, std::int64_t startAbs = 5000)
{
    ProcessRow row;
    row.pid = pid;
    row.startAbs = startAbs;
    return row;
}

TEST_F(ProcessEvidenceTest, InstancesAreWeightedByTheirShareOfTheRange)
{
    auto first = process(100);
    first.cpu = 10;
    first.wakeups = 40;
    first.resident = 1000;
    first.responsiblePID = 90;
    auto reused = process(100, 7000);
    reused.cpu = 2;
    reused.name = std::string("edit\xFFor");
    reused.path = std::nullopt;
    reused.coalitionID = -2; // stored by its bit pattern
    auto later = process(100);
    later.cpu = 4;
    later.resident = 3000;
    later.preventsSleep = true;
    // Straddles the range start: half of it counts.
    interval(30, 60, 7, {first, reused});
    interval(90, 60, 7, {later});
    // Wholly after the range.
    interval(200, 60, 7, {process(300)});

    auto result = page(0, 100);
    EXPECT_EQ(result.totalCount, 2);
    ASSERT_EQ(result.items.size(), 2u);
    const auto& main = result.items[0];
    EXPECT_EQ(main.id(), "100:5000");
    // CPU time and wakeups are scaled by the share: 10 × 0.5 + 4 = 9, and 40 × 0.5 = 20. Peak
    // memory is the largest value seen, unscaled, and preventsSleep holds if one row sets it. The
    // responsible PID comes from the first row, as the later one sets none.
    EXPECT_DOUBLE_EQ(main.cpuSeconds, 10 * 0.5 + 4);
    EXPECT_EQ(main.wakeups, 20u);
    EXPECT_EQ(main.peakResidentBytes, 3000u);
    EXPECT_TRUE(main.preventsSleep);
    EXPECT_EQ(main.responsiblePID, 90);
    EXPECT_TRUE(main.hasVerifiedCPUTime);
    const auto& other = result.items[1];
    EXPECT_EQ(other.id(), "100:7000");
    EXPECT_DOUBLE_EQ(other.cpuSeconds, 1);
    // The byte FF is not valid UTF-8 and comes back as the replacement character U+FFFD.
    EXPECT_EQ(other.name, "edit\xEF\xBF\xBDor");
    EXPECT_EQ(other.executablePath, std::nullopt);
    // The signed -2 read as an unsigned 64-bit number is 2^64 - 2, one below the maximum.
    EXPECT_EQ(other.coalitionID, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(other.responsiblePID, std::nullopt);
}

TEST_F(ProcessEvidenceTest, CPUProvenanceTakesTheOldestParentOncePerSample)
{
    auto merged = process(100);
    merged.cpu = 6;
    merged.wakeups = 10;
    auto id = interval(60, 60, 7, {merged});
    // A second parent row of the same application in the same sample, as merging aliases leaves.
    AppRow alias;
    alias.modelVersion = 5;
    insertApp(database(), id, alias);
    auto orphan = process(200);
    orphan.cpu = 1;
    orphan.appKey = editor;
    interval(120, 60, std::nullopt, {orphan});
    auto verified = process(300);
    verified.cpu = 1;
    interval(180, 60, 6, {verified});

    auto result = page(0, 200);
    ASSERT_EQ(result.items.size(), 3u);
    std::map<std::int32_t, ProcessSummary> byPID;
    for (const auto& item : result.items)
        byPID[item.pid] = item;
    // With two parent rows for the sample, a plain join would return the process twice and report
    // 12 s and 20 wakeups.
    EXPECT_DOUBLE_EQ(byPID[100].cpuSeconds, 6);
    EXPECT_EQ(byPID[100].wakeups, 10u);
    // The parents have versions 7 and 5, and the lower one decides. A process with no parent row
    // is unverified too, while version 6 is enough to be verified.
    EXPECT_FALSE(byPID[100].hasVerifiedCPUTime);
    EXPECT_FALSE(byPID[200].hasVerifiedCPUTime);
    EXPECT_TRUE(byPID[300].hasVerifiedCPUTime);
}

TEST_F(ProcessEvidenceTest, OrderLeadsWithEnergyAndNeverWithUnverifiedCPUTime)
{
    auto quiet = process(10);
    auto busyUnverified = process(20);
    busyUnverified.cpu = 50;
    auto disk = process(30);
    disk.bytesRead = 500;
    // Version 5 makes the CPU time of all three processes unverified; the second interval uses 7,
    // so its single CPU second outranks the 50 s of PID 20.
    interval(60, 60, 5, {quiet, busyUnverified, disk});
    auto energetic = process(40);
    energetic.enhancedEnergy = 3;
    auto busyVerified = process(50);
    busyVerified.cpu = 1;
    interval(120, 60, 7, {energetic, busyVerified});

    auto result = page(0, 200);
    std::vector<std::int32_t> order;
    for (const auto& item : result.items)
        order.push_back(item.pid);
    // Energy Impact first, then verified CPU, then disk and wakeups, then the PID; the unverified CPU
    // time of PID 20 decides nothing.
    EXPECT_EQ(order, (std::vector<std::int32_t> {40, 50, 30, 10, 20}));
}

TEST_F(ProcessEvidenceTest, PageBoundsAndTotalCount)
{
    database().writeTransaction("write test rows", [&] {
        std::vector<ProcessRow> processes;
        for (std::int64_t pid = 1; pid <= 30; ++pid)
            processes.push_back(process(pid));
        interval(60, 60, 7, processes);
    });
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        std::size_t count;
        std::int32_t firstPID;
    };
    // Limits below 1 act as 1 and negative offsets as 0. The processes are equal apart from their
    // PIDs, so they come in PID order and the first one is offset + 1: offset 25 starts at 26 and
    // leaves 5. At or past offset 30 the page is empty, yet the total stays 30; firstPID is not
    // checked there.
    const Case cases[] = {{0, 0, 1, 1}, {20, 0, 20, 1}, {20, -5, 20, 1}, {20, 25, 5, 26}, {20, 30, 0, 0},
        {20, 400, 0, 0}, {-3, 2, 1, 3}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << entry.limit << " offset " << entry.offset);
        auto result = page(0, 60, entry.limit, entry.offset);
        EXPECT_EQ(result.totalCount, 30);
        ASSERT_EQ(result.items.size(), entry.count);
        if (entry.count > 0) {
            EXPECT_EQ(result.items.front().pid, entry.firstPID);
        }
    }
}

TEST_F(ProcessEvidenceTest, LargeRequestsAreGatheredPageByPage)
{
    database().writeTransaction("write test rows", [&] {
        std::vector<ProcessRow> processes;
        for (std::int64_t pid = 1; pid <= 20000; ++pid)
            processes.push_back(process(pid));
        interval(60, 60, 7, processes);
    });
    auto& connection = database();
    // The function taking a connection is run inside a read transaction, so everything it gathers
    // comes from one snapshot. The store's method further down is called without one.
    auto details = connection.readTransaction(
        [&] { return processEvidencePage(connection, editor, at(baseTime), at(baseTime + 60), 12000, 0); });
    EXPECT_EQ(details.totalCount, 20000);
    ASSERT_EQ(details.items.size(), 12000u);
    for (std::size_t index = 0; index < details.items.size(); ++index)
        ASSERT_EQ(details.items[index].pid, std::int32_t(index + 1)) << index;
    // The one interval covers the whole range, so every bucket is observed.
    EXPECT_EQ(details.activity.size(), 120u);

    auto tail = store().processEvidencePage(editor, at(baseTime), at(baseTime + 60), 100, 19990);
    ASSERT_EQ(tail.items.size(), 10u);
    EXPECT_EQ(tail.items.front().pid, 19991);
    EXPECT_FALSE(database().isInTransaction());
}

TEST_F(ProcessEvidenceTest, UnusableStoredValuesStopThePage)
{
    struct Case {
        const char* why;
        ProcessRow row;
        const char* action;
    };
    // 2^31 is one more than a signed 32-bit PID can hold. The responsible PID -2^32 would become 0
    // if simply narrowed, and so look like a valid value.
    auto widePID = process(std::int64_t(1) << 31);
    auto wideResponsible = process(100);
    wideResponsible.responsiblePID = -(std::int64_t(1) << 32);
    auto negativeCPU = process(100);
    negativeCPU.cpu = -1;
    auto infiniteGPU = process(100);
    infiniteGPU.gpu = INFINITY;
    const Case cases[] = {
        {"PID past 32 bits", widePID, "validate process history identifiers"},
        {"responsible PID past 32 bits", wideResponsible, "validate process history identifiers"},
        {"negative CPU time", negativeCPU, "validate private history values"},
        {"infinite GPU time", infiniteGPU, "validate private history values"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.why);
        startAfresh();
        interval(60, 60, 7, {entry.row});
        expectFailure([&] { page(0, 60); }, entry.action);
        EXPECT_FALSE(database().isInTransaction());
    }
}

TEST_F(ProcessEvidenceTest, InvalidRangesFailBeforeAnyRead)
{
    struct Case {
        double start;
        double end;
    };
    // In turn: the end before the start, a NaN start, an infinite end, and a start that is finite
    // and in order but too far in the past.
    const Case cases[] = {
        {baseTime + 10, baseTime}, {double(NAN), baseTime}, {baseTime, double(INFINITY)}, {-1e12, baseTime}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::Message() << entry.start << "..." << entry.end);
        expectFailure([&] { store().processEvidence(editor, at(entry.start), at(entry.end), 10, 0); },
            "read a valid history range");
        expectFailure([&] { store().appActivityHistory(editor, at(entry.start), at(entry.end)); },
            "read a valid history range");
    }
}

TEST_F(ProcessEvidenceTest, ZeroDurationIntervalsContributeNothing)
{
    auto seeded = process(100);
    seeded.cpu = 5;
    // An interval of no length has no share to compute, as that would divide by zero; its 5 s of
    // CPU time must not surface as a process or as activity.
    interval(60, 0, 7, {seeded});
    EXPECT_EQ(page(0, 120).totalCount, 0);
    EXPECT_TRUE(activity(0, 120).empty());
}

TEST_F(ProcessEvidenceTest, ActivityIsSpreadOverEqualBucketsByObservedSeconds)
{
    // A 1200 s range: buckets of 10 s. This interval covers 5...15 s, half in each of the first two.
    interval(15, 10, 7);
    // The update has no WHERE clause, so it must run before the second interval is inserted;
    // otherwise that one would have work as well.
    database().execute(
        "UPDATE app_samples SET cpu_seconds = 10, read_bytes = 300, write_bytes = 100, wakeups = 40;");
    interval(600, 10, 7); // no work, still observed
    auto points = activity(0, 1200);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].start, at(baseTime));
    EXPECT_EQ(points[0].end, at(baseTime + 10));
    EXPECT_DOUBLE_EQ(points[0].observedSeconds, 5);
    ASSERT_TRUE(points[0].cpuPercent);
    // Rates are taken over the 5 observed seconds, not the 10 s width of the bucket. Half the work
    // falls here: 5 s of CPU in 5 s is 100 %, (300 + 100) / 2 / 5 = 40 bytes per second, and 20 /
    // 5 = 4 wakeups per second.
    EXPECT_DOUBLE_EQ(*points[0].cpuPercent, 100);
    EXPECT_DOUBLE_EQ(points[0].diskBytesPerSecond, 40);
    EXPECT_DOUBLE_EQ(points[0].wakeupsPerSecond, 4);
    EXPECT_EQ(points[1].start, at(baseTime + 10));
    EXPECT_DOUBLE_EQ(points[1].observedSeconds, 5);
    EXPECT_DOUBLE_EQ(*points[1].cpuPercent, 100);
    EXPECT_EQ(points[2].start, at(baseTime + 590));
    // Zero, not absent: the application was observed and did nothing. This interval fills exactly
    // the bucket from 590 to 600, so none begins at 600.
    EXPECT_EQ(points[2].cpuPercent, 0);
    EXPECT_EQ(points.back().end, at(baseTime + 600));

    // Unobserved stretches and unknown applications give no points, and nor does an empty range.
    EXPECT_TRUE(activity(0, 1200, "no-such-app").empty());
    EXPECT_TRUE(activity(15, 15).empty());
}

TEST_F(ProcessEvidenceTest, ABucketMixingUnverifiedCPUTimeKeepsItsOtherRates)
{
    // Both intervals fall into the bucket from 0 to 10, the first unverified and the second
    // verified. One unverified part withholds the CPU percentage, while wakeups still use both: 20
    // in 10 s is 2 per second.
    interval(5, 5, 5);
    interval(10, 5, 6);
    database().execute("UPDATE app_samples SET cpu_seconds = 1, wakeups = 10;");
    auto points = activity(0, 1200);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FALSE(points[0].hasVerifiedCPUTime);
    EXPECT_EQ(points[0].cpuPercent, std::nullopt);
    EXPECT_DOUBLE_EQ(points[0].wakeupsPerSecond, 2);
    EXPECT_DOUBLE_EQ(points[0].observedSeconds, 10);

    startAfresh();
    interval(5, 5, 7);
    database().execute("UPDATE app_samples SET cpu_seconds = -1;");
    expectFailure([&] { activity(0, 1200); }, "validate private history values");
}

} // namespace
} // namespace jm::testing
