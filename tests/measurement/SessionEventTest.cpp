/*
 * Checks which session events a capture reports and when it starts its deltas afresh. The first
 * tests call the derivation and the gap threshold directly with hand-made readings; the others run
 * whole captures of an engine over a simulated machine. An engine compares each capture with its
 * previous reading, which may be restored from an earlier run, and combines the derived event with
 * boundaries recorded in the meantime. Order matters in these tests: restoring has an effect only
 * before the first capture, and events are compared in the order they are reported.
 */
#include "Fixtures.h"
#include "measurement/SamplingEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

using testing::onAC;
using testing::onBattery;
using Type = SessionEventType;

// A fixed instant, so the tables do not depend on the real clock.
const Date t0 = Date::fromReferenceSeconds(800'000'000);
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct DerivationCase {
    const char* name;
    PreviousReading previous;
    // Whether the previous reading was saved by an earlier run. A resumed reading is allowed a
    // longer pause before it counts as a gap.
    bool resumed;
    Date now;
    BatterySnapshot battery;
    // How many processes could be read at this capture; zero means that access to them was lost.
    std::int64_t readable;
    double uptime;
    double expectedInterval;
    // Empty when no event is expected, in which case the detail is not compared.
    std::optional<Type> type;
    std::string detail;
};

PreviousReading previousAt(Date when, double uptime, BatterySnapshot battery = onBattery(),
    std::optional<std::int64_t> readable = 50)
{
    return {when, uptime, battery, readable, std::nullopt};
}

// Elapsed time is seen twice, by the wall clock and by uptime. In "clock moved 6 s" the wall clock
// gains 36 s while uptime goes from 100 to 130, a difference of 6 s, which is reported; a
// difference of 5 s is not. When both agree, their step is held against the gap threshold: with
// 120 s expected that is 300 s, so 290 passes and 310 is a pause.
TEST(SessionEvent, DerivesAtMostOneEventInTheFixedOrder)
{
    // Some neighbours differ in one input. After a relaunch 500 s away is no gap but 700 s is,
    // though 30 s are expected between captures. Mains power without charging still gives a
    // charging event, and charging that stops on mains gives the same type with another detail. A
    // previous reading without a process count cannot show a loss, so a count of zero now reports
    // nothing.
    const DerivationCase cases[] = {
        {"timing unusable", previousAt(t0, 100), false, t0 + 30, onBattery(), 50, nan, 30, Type::telemetryGap,
            "Collection timing unavailable"},
        {"negative uptime", previousAt(t0, 100), false, t0 + 30, onBattery(), 50, -1, 30, Type::telemetryGap,
            "Collection timing unavailable"},
        {"first reading", {}, false, t0, onBattery(), 50, 100, 30, Type::launch, "Collection started"},
        {"timing recovered", previousAt(Date::fromReferenceSeconds(nan), 100), false, t0, onBattery(), 50,
            130, 30, Type::telemetryGap, "Collection timing recovered"},
        {"uptime ran back", previousAt(t0, 500), false, t0 + 30, onBattery(), 50, 20, 30, Type::reboot,
            "System uptime restarted"},
        {"resumed after a restart", previousAt(t0, 5000), true, t0 + 100, onBattery(), 50, 50, 30,
            Type::reboot, "System uptime restarted"},
        {"quick relaunch", previousAt(t0, 100), true, t0 + 10, onBattery(), 50, 110, 30, std::nullopt, ""},
        {"relaunch after 700 s", previousAt(t0, 100), true, t0 + 700, onBattery(), 50, 800, 30,
            Type::telemetryGap, "Sampling paused"},
        {"relaunch after 500 s", previousAt(t0, 100), true, t0 + 500, onBattery(), 50, 600, 30, std::nullopt,
            ""},
        {"plugged in and charging", previousAt(t0, 100), false, t0 + 30, onAC(true), 50, 130, 30,
            Type::charging, "AC Power"},
        {"plugged in at a threshold", previousAt(t0, 100), false, t0 + 30, onAC(false), 50, 130, 30,
            Type::charging, "AC Power"},
        {"unplugged", previousAt(t0, 100, onAC(true)), false, t0 + 30, onBattery(), 50, 130, 30,
            Type::unplugged, "Battery Power"},
        {"charging stopped", previousAt(t0, 100, onAC(true)), false, t0 + 30, onAC(false), 50, 130, 30,
            Type::charging, "Battery charging stopped"},
        {"battery vanished", previousAt(t0, 100), false, t0 + 30, BatterySnapshot {}, 50, 130, 30,
            Type::permissionChange, "Battery telemetry became unavailable"},
        {"processes unreadable", previousAt(t0, 100), false, t0 + 30, onBattery(), 0, 130, 30,
            Type::permissionChange, "Cross-application telemetry became unavailable"},
        {"processes readable again", previousAt(t0, 100, onBattery(), 0), false, t0 + 30, onBattery(), 7, 130,
            30, Type::permissionChange, "Cross-application telemetry became available"},
        {"no count to compare", previousAt(t0, 100, onBattery(), std::nullopt), false, t0 + 30, onBattery(),
            0, 130, 30, std::nullopt, ""},
        {"clock moved 6 s", previousAt(t0, 100), false, t0 + 36, onBattery(), 50, 130, 30, Type::clockChange,
            "Wall clock changed"},
        {"clock moved 5 s", previousAt(t0, 100), false, t0 + 35, onBattery(), 50, 130, 30, std::nullopt, ""},
        {"step below the threshold", previousAt(t0, 100), false, t0 + 290, onBattery(), 50, 390, 120,
            std::nullopt, ""},
        {"step above the threshold", previousAt(t0, 100), false, t0 + 310, onBattery(), 50, 410, 120,
            Type::telemetryGap, "Sampling paused"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        auto event = deriveSessionEvent(example.previous, example.resumed, example.now, example.battery,
            example.readable, example.uptime, example.expectedInterval);
        // An assertion rather than an expectation: a mismatch ends the test here, so the optionals
        // dereferenced below both hold a value.
        ASSERT_EQ(event.has_value(), example.type.has_value());
        if (!event)
            continue;
        EXPECT_EQ(event->type, *example.type);
        EXPECT_EQ(event->detail, example.detail);
    }
}

// The threshold is 2.5 times the expected interval: 30 gives 75 and 240 gives 600. It does not go
// below 45, so 10 gives 45 and not 25. An interval of zero, below zero or not a number is treated
// as 30. So is the largest double, whose product would overflow to infinity and let no pause ever
// count as a gap.
TEST(SessionEvent, GapThresholdFollowsTheExpectedInterval)
{
    EXPECT_EQ(gapThreshold(30), 75);
    EXPECT_EQ(gapThreshold(120), 300);
    EXPECT_EQ(gapThreshold(10), 45);
    EXPECT_EQ(gapThreshold(0), 75);
    EXPECT_EQ(gapThreshold(-5), 75);
    EXPECT_EQ(gapThreshold(nan), 75);
    EXPECT_EQ(gapThreshold(std::numeric_limits<double>::max()), 75);
    EXPECT_EQ(gapThreshold(240), 600);
}

class EngineClassification : public ::testing::Test {
protected:
    // Each test sets the battery itself before its first capture. Further engines built on this
    // state see the same machine, which is how a relaunch is played.
    testing::FixedMachineSource::State machine;
    SamplingEngine engine {std::make_unique<testing::FixedMachineSource>(machine)};

    std::vector<Type> types(const std::vector<SessionEvent>& events)
    {
        std::vector<Type> result;
        for (const auto& event : events)
            result.push_back(event.type);
        return result;
    }
    // One whole capture, as classification sees it: its events, and whether it reset the deltas.
    SamplingEngine::Classification classify(SamplingEngine& which)
    {
        SamplingEngine::SampleInput input;
        input.expectedInterval = 30;
        auto interval = which.sample(input);
        SamplingEngine::Classification result;
        if (interval.event)
            result.events.push_back(*interval.event);
        // The first event and the later ones form one list in reporting order, so a test can
        // compare the whole sequence.
        result.events.insert(result.events.end(), interval.laterEvents.begin(), interval.laterEvents.end());
        // A duration of zero is how an interval shows that it measured nothing. The machine must
        // therefore advance between two captures before a false here can be expected.
        result.resetDeltas = interval.duration == 0;
        return result;
    }
    SamplingEngine::Classification classify() { return classify(engine); }
};

TEST_F(EngineClassification, NewEngineLaunchesAndResetsDeltas)
{
    machine.battery = onBattery();
    auto first = classify();
    EXPECT_EQ(types(first.events), std::vector {Type::launch});
    EXPECT_TRUE(first.resetDeltas);

    // Without this step the second capture would also last 0 s and look like a reset.
    machine.advance(30);
    auto second = classify();
    EXPECT_TRUE(second.events.empty());
    EXPECT_FALSE(second.resetDeltas);
}

// The first restored reading stays: the second call would set the uptime to 1, yet it remains 10 s
// below the machine's. After a capture the engine has a reading of its own, and a restore no
// longer replaces it.
TEST_F(EngineClassification, RestoreOnlyBeforeTheFirstCapture)
{
    machine.battery = onBattery();
    engine.restore({machine.now - 10, machine.uptime - 10, onBattery(), std::nullopt});
    engine.restore({machine.now - 5000, 1, onAC(true), std::nullopt});
    EXPECT_EQ(engine.previous().uptime, machine.uptime - 10);
    auto first = classify();
    EXPECT_EQ(types(first.events), std::vector {Type::launch});
    // A restored reading serves to find events, not to measure: counters are not compared across a
    // relaunch, so the first capture still resets.
    EXPECT_TRUE(first.resetDeltas);

    engine.restore({machine.now - 5000, 1, onAC(true), std::nullopt});
    EXPECT_EQ(engine.previous().uptime, machine.uptime);
}

TEST_F(EngineClassification, ResumedCaptureReportsWhatHappenedWhileAway)
{
    // The saved reading was on battery, so the charger was connected while the program was closed.
    // That event comes before the launch, and 60 s away is too short to be a gap.
    machine.battery = onAC(true);
    engine.restore({machine.now - 60, machine.uptime - 60, onBattery(), std::nullopt});
    EXPECT_EQ(types(classify().events), (std::vector {Type::charging, Type::launch}));

    SamplingEngine restarted {std::make_unique<testing::FixedMachineSource>(machine)};
    // Saved in an earlier, longer boot: the uptime ran back.
    restarted.restore({machine.now - machine.uptime - 60, machine.uptime + 10, onAC(true), std::nullopt});
    EXPECT_EQ(types(classify(restarted).events), (std::vector {Type::reboot, Type::launch}));

    // By the wall clock the reading was saved 60 s before this boot began, yet its uptime of 10 s
    // is below the present one and so does not show a restart. The two clocks disagree by 70 s:
    // wall time moved by the uptime plus 60, uptime by itself less 10.
    SamplingEngine unsure {std::make_unique<testing::FixedMachineSource>(machine)};
    // Saved in an earlier, shorter boot, or earlier in this one before the clock was set forward:
    // only the wall time tells, so both are reported.
    unsure.restore({machine.now - machine.uptime - 60, 10, onAC(true), std::nullopt});
    EXPECT_EQ(types(classify(unsure).events), (std::vector {Type::clockChange, Type::reboot, Type::launch}));
}

// With the boots of both readings known, a restart is a change of boot and a wall-clock step within
// one boot a clock change, however large against the uptime.
TEST_F(EngineClassification, KnownBootsTellARestartFromAClockChange)
{
    const std::string thisBoot = "6f1c2a34-55d6-4e77-8a99-0b1c2d3e4f50";
    const std::string earlierBoot = "0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e";
    machine.battery = onAC(true);
    // Set before the engines sample, so that every capture below knows its boot and can compare it
    // with the saved one.
    machine.bootIdentity = thisBoot;
    struct Case {
        const char* what;
        // Negative when the saved time lies ahead of the present clock, as after the clock was set
        // back.
        double savedBefore; // seconds of wall time before now
        double savedUptime;
        std::string savedBoot;
        std::vector<Type> expected;
    };
    // In the first case uptime went from 940 to 1000, so 60 s passed, while the wall clock moved
    // two days and 60 s: a clock change. In the second it moved by -3540 s over the same 60 s, a
    // step of one hour back. The last two have a lower saved uptime, which alone would not reveal
    // a restart; the differing boot does, and no clock change is added however far apart the
    // clocks are.
    const Case cases[] = {
        {"clock set two days forward while closed, a boot 1000 s old", 2 * 86400.0 + 60, 940, thisBoot,
            {Type::clockChange, Type::launch}},
        {"clock set an hour back while closed", -3600 + 60, 940, thisBoot, {Type::clockChange, Type::launch}},
        {"another boot, saved a minute ago by its own clock", 60, 500, earlierBoot,
            {Type::reboot, Type::launch}},
        {"another boot whose clock ran hours ahead", -5 * 3600.0, 10, earlierBoot,
            {Type::reboot, Type::launch}},
    };
    for (const auto& testCase : cases) {
        SamplingEngine relaunched {std::make_unique<testing::FixedMachineSource>(machine)};
        // The saved state carries a fingerprint of the boot identity, which the engine can match
        // against the machine's own.
        relaunched.restore({machine.now - testCase.savedBefore, testCase.savedUptime, onAC(true),
            bootFingerprint(testCase.savedBoot)});
        EXPECT_EQ(types(classify(relaunched).events), testCase.expected) << testCase.what;
    }
}

// A battery change takes the derived event's place, yet a clock moved in the same interval is
// reported before it.
TEST_F(EngineClassification, AClockMovedAsTheChargerIsPulledIsReportedToo)
{
    machine.battery = onAC(true);
    classify();
    machine.advance(30);
    // Comes on top of the 30 s step, so the wall clock moves 7230 s while uptime moves 30.
    machine.now = machine.now + 7200;
    machine.battery = onBattery();
    auto events = classify().events;
    // The clock change has to come first, and the assertion also guards the access to events[0].
    ASSERT_EQ(types(events), (std::vector {Type::clockChange, Type::unplugged}));
    EXPECT_EQ(events[0].detail, "Wall clock changed");
}

TEST_F(EngineClassification, RecordedBoundariesAreHeldOnceAndExplainAPause)
{
    machine.battery = onBattery();
    classify();
    engine.record(Type::sleep, "Sleep");
    // A type that is already waiting is not added again, so repeated notices of one sleep leave a
    // single event.
    engine.record(Type::sleep, "Sleep again");
    engine.record(Type::wake, "Wake");
    EXPECT_EQ(types(engine.pendingEvents()), (std::vector {Type::sleep, Type::wake}));
    EXPECT_TRUE(engine.pendingDeltaReset());

    // Far beyond the 75 s threshold for a 30 s interval. The recorded sleep and wake account for
    // the time, so no gap is reported beside them.
    machine.advance(5000);
    auto result = classify();
    EXPECT_EQ(types(result.events), (std::vector {Type::sleep, Type::wake}));
    EXPECT_TRUE(result.resetDeltas);
    // The capture hands over the waiting events and clears the reset request, so the next one does
    // not report them again.
    EXPECT_TRUE(engine.pendingEvents().empty());
    EXPECT_FALSE(engine.pendingDeltaReset());
}

// Changing the power source is enough: 30 s have passed, yet the capture comes back with a
// duration of zero. Use from before and after the change is thus not mixed in one interval.
TEST_F(EngineClassification, AnyEventResetsDeltas)
{
    machine.battery = onBattery();
    classify();
    machine.advance(30);
    machine.battery = onAC(true);
    auto result = classify();
    EXPECT_EQ(types(result.events), std::vector {Type::charging});
    EXPECT_TRUE(result.resetDeltas);
}

} // namespace
} // namespace jm
