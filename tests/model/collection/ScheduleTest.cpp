// The sampling loop's rhythm: the first sample at once, then the interval the schedule gives for
// the application's state and the battery the last sample read; resumes that sample or not.

#include "model/SamplingSchedule.h"
#include "model/collection/CollectionFixture.h"

namespace jm::testing {
namespace {

BatterySnapshot battery(std::string_view source, bool charging, bool lowPower)
{
    BatterySnapshot snapshot;
    snapshot.powerSource = std::string(source);
    snapshot.isCharging = charging;
    snapshot.lowPowerMode = lowPower;
    return snapshot;
}

TEST(SamplingSchedule, followsActivityPowerSourceChargingAndLowPowerMode)
{
    struct Case {
        std::string_view source;
        bool charging, lowPower;
        double active, inactive;
    };
    const Case cases[] = {
        {batteryPowerSource, false, false, 30, 120},
        {batteryPowerSource, true, false, 60, 240},
        {acPowerSource, false, false, 60, 240},
        {acPowerSource, true, false, 60, 240},
        // Before the first sample the battery is the placeholder: another power source.
        {unavailablePowerSource, false, false, 60, 240},
        {"battery power", false, false, 60, 240},
        {batteryPowerSource, false, true, 60, 240},
        {batteryPowerSource, true, true, 120, 480},
        {unavailablePowerSource, false, true, 120, 480},
    };
    for (const auto& item : cases) {
        auto snapshot = battery(item.source, item.charging, item.lowPower);
        EXPECT_EQ(samplingInterval(true, snapshot), item.active)
            << item.source << item.charging << item.lowPower;
        EXPECT_EQ(samplingInterval(false, snapshot), item.inactive)
            << item.source << item.charging << item.lowPower;
    }
}

// The battery of the newest saved sample, as the loop saw it.
BatterySnapshot lastSavedBattery(const HistoryReader& history)
{
    BatterySnapshot snapshot;
    snapshot.powerSource
        = history.count("SELECT power_source = 'Battery Power' FROM system_samples ORDER BY id DESC LIMIT 1")
            == 1
        ? std::string(batteryPowerSource)
        : std::string(acPowerSource);
    snapshot.isCharging
        = history.count("SELECT is_charging FROM system_samples ORDER BY id DESC LIMIT 1") == 1;
    snapshot.lowPowerMode
        = history.count("SELECT low_power_mode FROM system_samples ORDER BY id DESC LIMIT 1") == 1;
    return snapshot;
}

TEST_F(CollectionTest, samplesAtOnceThenSleepsTheScheduledInterval)
{
    auto& collecting = makeModel();
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    EXPECT_EQ(history().sampleCount(), 1);
    // The first capture only sets the baselines: until a sample measures time, collection is starting.
    EXPECT_EQ(history().samples().back().duration, 0);
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    EXPECT_EQ(clock->requests.at(0), samplingInterval(false, lastSavedBattery(history())));

    environment->active = true;
    clock->wake();
    ASSERT_TRUE(awaitSleeps(2));
    EXPECT_EQ(history().sampleCount(), 2);
    EXPECT_GT(history().samples().back().duration, 0);
    EXPECT_EQ(shown().collectionState, CollectionState::collecting());
    EXPECT_EQ(clock->requests.at(1), samplingInterval(true, lastSavedBattery(history())));

    // A second start changes nothing: still one loop, asleep.
    collecting.startCollection();
    spinFor(0.3);
    EXPECT_EQ(history().sampleCount(), 2);
    EXPECT_EQ(clock->requests.size(), 2u);
}

TEST_F(CollectionTest, aResumeSamplesOnlyWhenNoFreshSampleIsThere)
{
    auto& collecting = makeModel();
    // Before collection starts an event is neither applied nor recorded.
    collecting.handleSessionEvent(SessionEventType::clockChange, "before the start");
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));

    // Under 5 seconds after a standard capture a resume only refreshes the dashboard.
    collecting.resumeCollection();
    spinFor(0.3);
    EXPECT_EQ(history().sampleCount(), 1);
    EXPECT_EQ(clock->requests.size(), 1u);

    // Asleep, the loop keeps its rhythm and its passes sample nothing.
    collecting.handleSessionEvent(SessionEventType::sleep, "Mac entered sleep");
    EXPECT_EQ(shown().collectionState, CollectionState::paused("The Mac is sleeping"));
    clock->wake();
    ASSERT_TRUE(awaitSleeps(2));
    EXPECT_EQ(history().sampleCount(), 1);

    // The wake cleared the last capture's time, so the resume samples at once.
    collecting.handleSessionEvent(SessionEventType::wake, "Mac woke from sleep");
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    collecting.resumeCollection();
    ASSERT_TRUE(spinUntil([&] { return history().sampleCount() == 2 && clock->isSleeping(); }));
    auto types = history().eventTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "clockChange"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "sleep"), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), "wake"), 1);
    // The wake's sample measures nothing, so collection is starting again until the next one.
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    clock->wake();
    ASSERT_TRUE(awaitSleeps(4));
    EXPECT_EQ(history().sampleCount(), 3);
    EXPECT_EQ(shown().collectionState, CollectionState::collecting());
}

} // namespace
} // namespace jm::testing
