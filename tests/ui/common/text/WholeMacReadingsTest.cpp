/*
 * Checks how a dashboard snapshot becomes battery and power texts, and when its readings lie too
 * far from the range end to be shown. Two builders make complete snapshots, one on battery and one
 * on external power, and each test shifts a time or removes a field to reach its case. The sample
 * time and the enhanced capture time are separate, with limits of 600 and 720 seconds.
 */
#include "ui/common/WholeMacReadings.h"

#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

class WholeMacReadingsTest : public ::testing::Test {
protected:
    testing::LocaleScope locale {"en_US"};
    Date rangeEnd = Date::fromReferenceSeconds(800'000'000);

    // On battery, 7.25 W measured (-725 mA at 10 V), with a component row of 3400 mW.
    DashboardSnapshot onBattery(double readingOffset) const
    {
        DashboardSnapshot snapshot;
        snapshot.rangeEnd = rangeEnd;
        snapshot.latestSampleAt = rangeEnd + readingOffset;
        snapshot.battery.percent = 0.87;
        snapshot.battery.powerSource = std::string(batteryPowerSource);
        snapshot.battery.currentMilliamps = -725;
        snapshot.battery.voltageMillivolts = 10000;
        snapshot.latestEnhancedAt = rangeEnd - 30;
        snapshot.rawPower
            = {{"cpu_power", "CPU Power", 1200, true}, {"combined_power", "Combined Power", 3400, true}};
        return snapshot;
    }
    // The sample stays exactly on the range end and just the capture time moves. Current times
    // voltage would give 15 W here, but the tests expect the 3.4 W of the component row instead.
    DashboardSnapshot onExternalPower(double captureOffset) const
    {
        DashboardSnapshot snapshot = onBattery(0);
        snapshot.battery.powerSource = std::string(acPowerSource);
        snapshot.battery.currentMilliamps = 1500;
        snapshot.latestEnhancedAt = rangeEnd + captureOffset;
        return snapshot;
    }
};

TEST_F(WholeMacReadingsTest, AReadingCountsWithinTenMinutesOnEitherSideOfTheRangeEnd)
{
    // The limit is inclusive: 600 seconds away counts and 601 does not. A NaN time must not count
    // as near.
    EXPECT_TRUE(isNearRangeEnd(onBattery(-600)));
    EXPECT_TRUE(isNearRangeEnd(onBattery(300)));
    EXPECT_FALSE(isNearRangeEnd(onBattery(-601)));
    EXPECT_FALSE(isNearRangeEnd(onBattery(std::numeric_limits<double>::quiet_NaN())));
    // The enhanced capture is still only 30 seconds from the range end, yet the estimate does not
    // stand in when the sample is stale.
    DashboardSnapshot stale = onBattery(-601);
    EXPECT_EQ(batteryText(stale), "Unavailable");
    EXPECT_EQ(powerText(stale), "Unavailable");
    EXPECT_EQ(powerScopeText(stale), "No recent power reading");
    DashboardSnapshot none = onBattery(0);
    none.latestSampleAt.reset();
    EXPECT_FALSE(isNearRangeEnd(none));
}

TEST_F(WholeMacReadingsTest, MeasuredPowerComesBeforeTheComponentEstimate)
{
    DashboardSnapshot snapshot = onBattery(-600);
    EXPECT_EQ(batteryText(snapshot), "87%");
    EXPECT_EQ(powerText(snapshot), "7.2 W");
    EXPECT_EQ(powerScopeText(snapshot), "Observed · whole Mac");
    // The estimate stays available from its own function even while the power text prefers the
    // measurement: 3400 mW is 3.4 W.
    EXPECT_EQ(chipPower(snapshot), 3.4);
}

TEST_F(WholeMacReadingsTest, TheEstimateCountsWithinTwelveMinutesOfTheRangeEnd)
{
    // 700 seconds is past the ten-minute limit for samples but inside the twelve minutes allowed
    // for the estimate.
    DashboardSnapshot recent = onExternalPower(-700);
    EXPECT_EQ(powerText(recent), "3.4 W");
    EXPECT_EQ(powerScopeText(recent), "Apple estimate · components only");
    EXPECT_EQ(chipPower(onExternalPower(720)), 3.4);
    DashboardSnapshot old = onExternalPower(-721);
    EXPECT_EQ(chipPower(old), std::nullopt);
    EXPECT_EQ(powerText(old), "Unavailable");
    EXPECT_EQ(powerScopeText(old), "No power reading available");
    DashboardSnapshot withoutRow = onExternalPower(0);
    // Removes the combined_power row, the last one; the cpu_power row that remains must not be
    // taken in its place.
    withoutRow.rawPower.pop_back();
    EXPECT_EQ(chipPower(withoutRow), std::nullopt);
}

TEST_F(WholeMacReadingsTest, AMissingLevelIsUnavailableEvenWhenRecent)
{
    DashboardSnapshot snapshot = onBattery(0);
    snapshot.battery.percent.reset();
    EXPECT_EQ(batteryText(snapshot), "Unavailable");
}

} // namespace
} // namespace jm
