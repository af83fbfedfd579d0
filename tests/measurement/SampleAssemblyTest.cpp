/*
 * Drives a SamplingEngine over a simulated machine and checks how two successive captures become
 * per-process intervals. A test fills the machine's process list, captures once for a baseline,
 * advances the machine, changes counters and captures again; the rows it reads then hold the
 * growth in between. The machine state is shared with the engine's source, so a change made by the
 * test is what the next sample sees. The last tests cover optional enhanced telemetry: when a
 * snapshot is recent enough to use, and how its coalitions give processes an owner.
 */
#include "Fixtures.h"
#include "measurement/EnhancedIdentityResolver.h"
#include "measurement/SamplingEngine.h"

#include <gtest/gtest.h>

namespace jm {
namespace {

using testing::onBattery;
using Type = SessionEventType;

constexpr const char* alphaBundle = "/Applications/Alpha.app";
constexpr const char* alphaExecutable = "/Applications/Alpha.app/Contents/MacOS/Alpha";

// One engine over a machine the test drives capture by capture. Processes inside Alpha.app are
// attributed to Alpha, so their intervals can be read back from its row.
class Capture : public ::testing::Test {
protected:
    // Declared before the engine, whose source works on this same state: members are built in this
    // order and destroyed in reverse, so the state outlives its reader.
    testing::FixedMachineSource::State machine;
    SamplingEngine engine {std::make_unique<testing::FixedMachineSource>(machine)};

    void SetUp() override
    {
        machine.battery = onBattery();
        // An empty set means the sleep preventers were read and there are none. Leaving the
        // optional unset would mean they could not be read.
        machine.sleepers = std::unordered_set<std::int32_t> {};
        machine.catalog.addApp(alphaBundle, "com.example.alpha", "Alpha");
    }

    // The reference points into a vector, so a later add may invalidate it. Finish with it first,
    // or look the process up again with reading(). Passing std::nullopt as the executable makes a
    // process with no path to attribute it by.
    ProcessCumulative& add(
        std::int32_t pid, std::uint64_t start, std::optional<std::string> executable = alphaExecutable)
    {
        machine.processes.processes.push_back(
            testing::process(pid, start, "p" + std::to_string(pid), executable));
        // Kept equal to the list's size, so the machine never claims more processes than it
        // returns.
        machine.processes.listedCount = std::int64_t(machine.processes.processes.size());
        return machine.processes.processes.back();
    }
    ProcessCumulative& reading(std::int32_t pid)
    {
        for (auto& process : machine.processes.processes) {
            if (process.pid == pid)
                return process;
        }
        // Throwing ends the test with a failure, where a mistyped PID would otherwise need a null
        // check at every call.
        throw std::runtime_error("no such process");
    }

    SystemInterval capture(std::optional<EnhancedTelemetrySnapshot> enhanced = std::nullopt)
    {
        SamplingEngine::SampleInput input;
        input.enhanced = std::move(enhanced);
        // Matches the 30 s by which the tests advance the machine, so an ordinary step does not
        // count as a pause in sampling.
        input.expectedInterval = 30;
        return engine.sample(input);
    }

    // The result points into the given interval, so the caller must keep that interval in a
    // variable. Null means the process has no row, which some tests expect.
    static const ProcessInterval* intervalOf(const SystemInterval& interval, std::int32_t pid)
    {
        for (const auto& app : interval.apps) {
            for (const auto& process : app.processes) {
                if (process.key.pid == pid)
                    return &process;
            }
        }
        return nullptr;
    }
};

TEST_F(Capture, FirstCaptureOnlySeedsTheNext)
{
    // These 7 s were used before collection began. They must not show up in any interval: the
    // second capture reads 10 s and reports 10 - 7 = 3.
    add(10, 5).userNanoseconds = 7'000'000'000;
    auto first = capture();
    EXPECT_EQ(first.duration, 0);
    EXPECT_TRUE(first.apps.empty());
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->type, Type::launch);
    EXPECT_EQ(first.event->detail, "Collection started");
    EXPECT_TRUE(first.laterEvents.empty());
    EXPECT_TRUE(first.sleepPreventionAvailable);

    machine.advance(30);
    reading(10).userNanoseconds += 3'000'000'000;
    auto second = capture();
    EXPECT_EQ(second.duration, 30);
    EXPECT_FALSE(second.event);
    const auto* interval = intervalOf(second, 10);
    ASSERT_TRUE(interval);
    EXPECT_DOUBLE_EQ(interval->cpuSeconds, 3);
    // Active time is the length of the interval in which the process did work, not its CPU time:
    // 30 s here against 3 s of CPU.
    EXPECT_EQ(interval->activeSeconds, 30);
    EXPECT_EQ(second.apps.front().key, "com.example.alpha");
}

// The wall clock counts as exact only when the kernel held it synchronized on both sides of its
// reading: a clock set by hand or stepped by network time in between is not.
TEST_F(Capture, KeepsWhetherTheWallClockWasSynchronized)
{
    struct Case {
        const char* what;
        // What the kernel replies about synchronization, in order. Two differing entries make the
        // two sides of one reading disagree, and an empty list gives no answer, which counts as
        // not synchronized.
        std::vector<std::optional<bool>> answers;
        bool synchronized;
    };
    const Case cases[] = {
        {"synchronized", {true}, true},
        {"not synchronized", {false}, false},
        {"the kernel cannot tell", {}, false},
        {"set by hand during the reading", {true, false}, false},
        {"stepped by network time during the reading", {false, true}, false},
    };
    for (const auto& testCase : cases) {
        machine.clockStatus = testCase.answers;
        // Each case starts at the beginning of its own list of answers.
        machine.clockStatusRead = 0;
        machine.advance(30);
        EXPECT_EQ(capture().clockSynchronized, testCase.synchronized) << testCase.what;
    }
}

// A counter that falls counts as zero growth without spoiling the others. User time falls by 1 ms
// and system time grows by 2 ms, so the CPU time is 2 ms; subtracting their sums would give 1 ms.
// One byte fewer written gives 0, not a huge unsigned number.
TEST_F(Capture, EachCounterGrowsOnItsOwn)
{
    auto& process = add(10, 5);
    process.userNanoseconds = 10'000'000;
    process.systemNanoseconds = 10'000'000;
    process.bytesWritten = 4096;
    capture();
    machine.advance(30);
    reading(10).userNanoseconds -= 1'000'000;
    reading(10).systemNanoseconds += 2'000'000;
    reading(10).bytesWritten -= 1;
    reading(10).wakeups += 12;
    auto interval = capture();
    const auto* grown = intervalOf(interval, 10);
    ASSERT_TRUE(grown);
    EXPECT_DOUBLE_EQ(grown->cpuSeconds, 0.002);
    EXPECT_EQ(grown->bytesWritten, 0u);
    EXPECT_EQ(grown->wakeups, 12u);
}

// The limit is exclusive: 500,000 ns leaves the process inactive, 501,000 ns makes it active for
// all 30 s. A million instructions without CPU time do not make it active, though it still has a
// row.
TEST_F(Capture, ActivityNeedsMoreThanHalfAMillisecondOrOtherWork)
{
    struct Case {
        const char* name;
        std::uint64_t userNanoseconds, instructions;
        double activeSeconds;
    } cases[] = {
        {"exactly the threshold", 500'000, 0, 0},
        {"just above it", 501'000, 0, 30},
        {"instructions alone", 0, 1'000'000, 0},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        machine.processes = {};
        add(10, 5);
        // A new engine per case, so that its first sample is a baseline for this case's process
        // and nothing carries over from the case before.
        SamplingEngine fresh {std::make_unique<testing::FixedMachineSource>(machine)};
        SamplingEngine::SampleInput input;
        input.expectedInterval = 30;
        fresh.sample(input);
        machine.advance(30);
        reading(10).userNanoseconds += example.userNanoseconds;
        reading(10).instructions += example.instructions;
        auto interval = fresh.sample(input);
        const auto* process = intervalOf(interval, 10);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->activeSeconds, example.activeSeconds);
    }
}

TEST_F(Capture, AReusedPIDIsANewInstanceOnlyWhenItStartedSinceThePreviousCapture)
{
    add(10, 5);
    add(11, 6);
    capture();
    // Copied before advancing, because the new instance's start time is set relative to the
    // previous capture.
    std::uint64_t previousCapture = machine.ticks;
    machine.advance(30);
    machine.processes = {};
    // PID 10 ended and was reused 10 s before this capture; PID 12 was not readable before.
    auto& reused = add(10, previousCapture + 20'000'000'000);
    // The whole count belongs to this interval, since the instance began within it: 2 s of CPU
    // without any baseline.
    reused.userNanoseconds = 2'000'000'000;
    add(12, 7).userNanoseconds = 9'000'000'000;
    add(11, 6);
    auto interval = capture();

    const auto* newInstance = intervalOf(interval, 10);
    ASSERT_TRUE(newInstance);
    EXPECT_EQ(newInstance->key.startAbsoluteTime, previousCapture + 20'000'000'000);
    EXPECT_DOUBLE_EQ(newInstance->cpuSeconds, 2);
    // Counted from the start of the instance, not from the previous capture: it began 20 s into a
    // 30 s interval, which leaves 10 s.
    EXPECT_NEAR(newInstance->activeSeconds, 10, 1e-9);
    // PID 12 started long before the previous capture but has no baseline. Nothing tells how much
    // of its 9 s fell into this interval, so it gets no row.
    EXPECT_FALSE(intervalOf(interval, 12));
    EXPECT_TRUE(intervalOf(interval, 11));
}

TEST_F(Capture, SleepPreventersAreVerifiedAgainstTheInstance)
{
    add(10, 5);
    add(11, 6);
    capture();
    machine.advance(30);
    reading(10).wakeups += 1;
    reading(11).wakeups += 1;
    machine.sleepers = std::unordered_set<std::int32_t> {10, 11};
    // The start time found when the preventers are checked must equal the one in the process list.
    // PID 11 was listed with 6 and now answers 999, so the flag belongs to another process.
    machine.startTimes = {{10, 5}, {11, 999}}; // PID 11 was reused after the process read
    auto interval = capture();
    EXPECT_TRUE(intervalOf(interval, 10)->preventsSleep);
    EXPECT_FALSE(intervalOf(interval, 11)->preventsSleep);

    machine.advance(30);
    machine.sleepers.reset();
    reading(10).wakeups += 1;
    auto unreadable = capture();
    // False on a process then means unknown, so the interval says separately that the preventers
    // could not be read.
    EXPECT_FALSE(unreadable.sleepPreventionAvailable);
    EXPECT_FALSE(intervalOf(unreadable, 10)->preventsSleep);
}

// The edges differ: an age of exactly 300 s is accepted, a capture at the very moment of the
// previous one is refused, and one at the very moment of the boundary is accepted. The two age
// cases pass no previous capture, since now - 300 lies before now - 60 and would be refused for
// that instead.
TEST(EnhancedAcceptance, RefusesStaleFutureAndCrossBoundaryCaptures)
{
    const Date now = Date::fromReferenceSeconds(800'000'000);
    const Date previous = now - 60;
    SessionEvent wake {Type::wake, now - 20, 100, "Wake"};
    struct Case {
        const char* name;
        Date capture;
        std::optional<Date> previous;
        std::optional<SessionEvent> boundary;
        bool accepted;
    } cases[] = {
        {"fresh", now - 10, previous, std::nullopt, true},
        {"300 s old", now - 300, std::nullopt, std::nullopt, true},
        {"301 s old", now - 301, std::nullopt, std::nullopt, false},
        {"from the future", now + 1, previous, std::nullopt, false},
        {"before the previous capture", previous - 1, previous, std::nullopt, false},
        {"at the previous capture", previous, previous, std::nullopt, false},
        {"before a wake", now - 30, previous, wake, false},
        {"at the wake", now - 20, previous, wake, true},
        {"not finite", Date::fromReferenceSeconds(std::numeric_limits<double>::infinity()), previous,
            std::nullopt, false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(isAcceptableEnhancedCapture(example.capture, now, example.previous, example.boundary),
            example.accepted);
    }
}

TEST_F(Capture, ACoalitionWithAKnownOwnerAdoptsAMemberWithoutABundle)
{
    add(10, 5);
    // With no executable and a parent that is not in the list, PID 11 has nothing of its own that
    // leads to Alpha.
    add(11, 6, std::nullopt).parentPID = 99;
    capture();
    machine.advance(30);
    reading(10).wakeups += 3;
    reading(11).wakeups += 3;

    EnhancedTelemetrySnapshot snapshot;
    // Later than the previous capture, 30 s ago, and not in the future, so the snapshot is
    // accepted.
    snapshot.timestamp = machine.now - 5;
    snapshot.elapsedNanoseconds = 1'000'000'000;
    for (std::int32_t pid : {10, 11}) {
        EnhancedProcessRecord record;
        record.pid = pid;
        record.coalitionID = 5;
        // Zero stands for no known responsible process and comes out as an empty optional.
        record.responsiblePID = pid == 10 ? 10 : 0;
        record.name = "p" + std::to_string(pid);
        record.cpuNanoseconds = 1000;
        snapshot.processes.push_back(record);
        // Ties each record to the instance in the process list by its start time, as a PID alone
        // could have been reused.
        snapshot.verifiedProcessStarts[pid] = reading(pid).startAbsoluteTime;
    }
    EnhancedProcessRecord total;
    total.name = "Alpha coalition";
    total.coalitionID = 5;
    total.isCoalitionAggregate = true;
    total.cpuNanoseconds = 5000;
    snapshot.processes.push_back(total);

    auto interval = capture(snapshot);
    ASSERT_TRUE(interval.enhanced);
    const auto* member = intervalOf(interval, 11);
    ASSERT_TRUE(member);
    EXPECT_EQ(member->app.key, "com.example.alpha");
    EXPECT_DOUBLE_EQ(member->app.confidence, 0.72);
    EXPECT_FALSE(member->responsiblePID);
    EXPECT_EQ(intervalOf(interval, 10)->responsiblePID, 10);
    // The record's 1000 ns are taken as they are, not scaled from the snapshot's 1 s to the 30 s
    // interval.
    EXPECT_DOUBLE_EQ(*intervalOf(interval, 10)->enhancedCPUSeconds, 1e-6);
    EXPECT_EQ(engine.enhancedIdentities().coalitions.at(5).known->key, "com.example.alpha");

    // The coalition total names no process: it gets a synthetic PID from its coalition and joins
    // the coalition's owner.
    const auto* aggregate = intervalOf(interval, -6);
    ASSERT_TRUE(aggregate);
    // The start-time half of the key carries the coalition's ID, and the negative PID (-6 for
    // coalition 5) cannot match a real process.
    EXPECT_EQ(aggregate->key.startAbsoluteTime, 5u);
    EXPECT_TRUE(aggregate->isCoalitionAggregate);
    // Active for the whole interval although 5000 ns is far below the half millisecond asked of an
    // ordinary process.
    EXPECT_EQ(aggregate->activeSeconds, 30);
    // The total has a row under Alpha but is not counted as a process: PIDs 10 and 11 make two.
    EXPECT_EQ(interval.apps.front().processCount, 2);
}

TEST_F(Capture, ARefusedSnapshotIsNotKept)
{
    add(10, 5);
    capture();
    machine.advance(30);
    EnhancedTelemetrySnapshot stale;
    // Over the 300 s age limit, and also before the previous capture. The interval is still made,
    // just without enhanced data.
    stale.timestamp = machine.now - 301;
    auto interval = capture(stale);
    EXPECT_FALSE(interval.enhanced);
}

} // namespace
} // namespace jm
