// Over five simulated weeks, with sleeps, restarts, clock changes forward and back and process churn,
// through the sampling engine and the save path into a real history file: nothing under 30 days
// old may go, nothing past it and what the clocks' errors allow may stay, and descriptors and the
// file must level off. A
// capture every half hour keeps it to seconds; the full cadence, and memory, are measured by the
// soak benchmark.

#include "SoakRun.h"
#include "store/StoreFixture.h"

#include <gtest/gtest.h>

namespace jm::testing {
namespace {

TEST(SoakTest, weeksOfUseKeepThirtyDaysAndLevelOff)
{
    TemporaryFolder folder;
    bench::SoakOptions options;
    options.databasePath = folder / "Joulemarks.sqlite";
    options.days = bench::settledDay + 4;
    options.spacing = 1800;
    auto days = bench::runSoak(options);
    ASSERT_EQ(days.size(), std::size_t(options.days));

    for (const auto& day : days) {
        EXPECT_GT(day.captures, 0) << "day " << day.day;
        EXPECT_EQ(day.lost, 0) << "day " << day.day;
        EXPECT_EQ(day.stale, 0) << "day " << day.day;
        EXPECT_EQ(day.unexpected, 0) << "day " << day.day;
        EXPECT_FALSE(day.protectionPending) << "day " << day.day;
    }
    const auto& settled = days[bench::settledDay - 1];
    const auto& last = days.back();
    EXPECT_GT(last.oldestAgeDays, 29.9) << "a full 30 days stay";
    EXPECT_LE(last.oldestAgeDays * 86400, bench::staleAfterSeconds);
    EXPECT_EQ(last.descriptors, days.front().descriptors);
    EXPECT_EQ(last.descriptors, settled.descriptors);
    // What is kept may vary by as much as the clocks let the history keep past 30 days.
    double allowance = (bench::staleAfterSeconds - 30 * 86400.0) / (30 * 86400.0);
    EXPECT_NEAR(double(last.samples), double(settled.samples), allowance * double(settled.samples));
    EXPECT_LE(last.historyMiB, 1.10 * settled.historyMiB);
    EXPECT_GT(last.processesStarted, 1000) << "the churn ran";
    EXPECT_GT(last.applicationsStarted, 100);
}

} // namespace
} // namespace jm::testing
