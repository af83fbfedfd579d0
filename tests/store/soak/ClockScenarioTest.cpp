// Machines whose clocks and boots misbehave (bench/ClockScenarios.h) through the engine and the
// save path into a real history file, each once with its boots' identifiers readable and once
// with none readable. By true time, nothing under 30 days old may go (a minute's tolerance);
// nothing may stay past 30 days, the prune's margin and the longest time off that no fact tells,
// so the history levels off; and readings may be held back only as long as that time off.

#include "ClockScenarios.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>

namespace jm::testing {
namespace {

constexpr double day = 86400;

TEST(ClockScenarioTest, noMachineLosesASampleUnderThirtyDaysOrKeepsOnePastWhatItsFactsTell)
{
    TemporaryFolder folder;
    for (bool identifierReadable : {true, false}) {
        for (const auto& scenario : bench::clockScenarios()) {
            auto result
                = bench::runClockScenario(scenario, folder / "Joulemarks.sqlite", 1800, identifierReadable);
            std::string name = scenario.name + (identifierReadable ? "" : ", no boot identifier");
            EXPECT_EQ(result.lost, 0) << name << ": youngest deleted " << result.youngestDeletedDays << " d";
            EXPECT_GE(result.youngestDeletedDays, 30 - 60 / day) << name << ": something must have gone";
            EXPECT_EQ(result.keptPastBound, 0) << name << ": bound " << result.boundDays() << " d";
            EXPECT_LE(result.oldestKeptDays, result.boundDays()) << name;
            EXPECT_LT(result.newestKeptDays, 0.1) << name;
            EXPECT_FALSE(result.heldBackAtEnd) << name;
            EXPECT_LE(result.longestHeldBackHours, 2 + result.unknownStretchDays * 24) << name;
        }
    }
}

} // namespace
} // namespace jm::testing
