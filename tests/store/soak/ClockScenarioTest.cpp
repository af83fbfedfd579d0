// Machines whose clocks and boots misbehave (bench/ClockScenarios.h) through the engine and the
// save path into a real history file, each once with its boots' identifiers readable and once
// with none readable. By true time, nothing under 30 days old may go; nothing may stay past 30
// days, the prune's margin and the machine's largest single clock error, however many boots it
// had; and readings may be held back only briefly.

#include "ClockScenarios.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>

namespace jm::testing {
namespace {

constexpr double day = 86400;

TEST(ClockScenarioTest, noMachineLosesASampleUnderThirtyDaysOrKeepsOnePastItsClockError)
{
    TemporaryFolder folder;
    for (bool identifierReadable : {true, false}) {
        for (const auto& scenario : bench::clockScenarios()) {
            auto result
                = bench::runClockScenario(scenario, folder / "Joulemarks.sqlite", 1800, identifierReadable);
            std::string name = scenario.name + (identifierReadable ? "" : ", no boot identifier");
            double bound = 30 + (bench::keptPastMargin + scenario.largestClockError()) / day;
            EXPECT_EQ(result.lost, 0) << name << ": youngest deleted " << result.youngestDeletedDays << " d";
            EXPECT_GE(result.youngestDeletedDays, 30) << name;
            EXPECT_LE(result.oldestKeptDays, bound) << name;
            EXPECT_EQ(result.keptPastBound, 0) << name;
            EXPECT_GT(result.oldestKeptDays, 29.9) << name << ": a full 30 days stay";
            EXPECT_LT(result.newestKeptDays, 0.1) << name;
            EXPECT_FALSE(result.heldBackAtEnd) << name;
            EXPECT_LE(result.longestHeldBackHours, 1) << name;
        }
    }
}

} // namespace
} // namespace jm::testing
