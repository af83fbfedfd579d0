// Machines whose clocks and boots misbehave (bench/ClockScenarios.h) through the engine and the
// save path into a real history file: a dual-boot machine whose every boot starts hours behind,
// several such boots a day, the clock moved forward or back while the application is closed,
// restarts with a correct clock, and a clock change in the capture that unplugs or plugs in. By
// true time, nothing under 30 days old may go, nothing past 30 days and the margin may stay, and
// readings may be held back only briefly.

#include "ClockScenarios.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>

namespace jm::testing {
namespace {

TEST(ClockScenarioTest, everyMachineKeepsExactlyThirtyDaysOfTrueTime)
{
    TemporaryFolder folder;
    for (const auto& scenario : bench::clockScenarios()) {
        auto result = bench::runClockScenario(scenario, folder / "Joulemarks.sqlite", 1800);
        EXPECT_EQ(result.lost, 0) << scenario.name;
        EXPECT_EQ(result.keptPast, 0) << scenario.name;
        EXPECT_FALSE(result.heldBackAtEnd) << scenario.name;
        EXPECT_EQ(result.longestHeldBackHours, 0) << scenario.name;
        EXPECT_GT(result.oldestKeptDays, 29.9) << scenario.name << ": a full 30 days stay";
        EXPECT_LT(result.newestKeptDays, 0.1) << scenario.name;
    }
}

} // namespace
} // namespace jm::testing
