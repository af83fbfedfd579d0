/*
 * Checks the sidebar's ordering, search, counting and keyboard-move rules as plain functions,
 * without building a widget. Small builders make applications and current readings, and
 * rankedApps() returns pointers that keys() turns into a list of keys to compare. Time is a fixed
 * uptime in seconds, so the age of a reading is exact. The same 300-second limit on age runs
 * through both the "Now" order and the test for recent scores.
 */
#include "ui/main/SidebarRanking.h"

#include "ui/common/DisplayFormatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

// The version defaults to 6, which counts as current here; passing 5 makes an earlier estimate.
AppSummary app(std::string key, std::string name, double share, int version = 6)
{
    AppSummary summary;
    summary.key = std::move(key);
    summary.name = std::move(name);
    summary.attributedShare = share;
    summary.modelVersion = version;
    return summary;
}

AppCurrentEvidence reading(double impact, double stampedAt)
{
    AppCurrentEvidence evidence;
    evidence.energyImpact = impact;
    evidence.energyUptime = stampedAt;
    return evidence;
}

// Copies the keys out, so a failed comparison prints readable names in place of addresses.
std::vector<std::string> keys(const std::vector<const AppSummary*>& ranked)
{
    std::vector<std::string> out;
    for (const auto* summary : ranked)
        out.push_back(summary->key);
    return out;
}

constexpr double now = 50'000;

TEST(SidebarRanking, NowOrderPutsReadingsFirstThenShareThenKey)
{
    // D has the largest share but no reading, and C the smallest share but the highest reading, so
    // each ordering rule gives a different result.
    std::vector<AppSummary> apps {
        app("A", "A", 0.1), app("B", "B", 0.2), app("C", "C", 0.05), app("D", "D", 0.3)};
    EvidenceByKey evidence {{"A", reading(12, now - 10)}, {"C", reading(40, now - 10)}};
    EXPECT_EQ(keys(rankedApps(apps, "", "Now", evidence, true, now)),
        (std::vector<std::string> {"C", "A", "D", "B"}));
    // The window order is the snapshot's own.
    EXPECT_EQ(keys(rankedApps(apps, "", "Window", evidence, true, now)),
        (std::vector<std::string> {"A", "B", "C", "D"}));
    // Without enhanced detail every reading counts as missing: share, then key.
    EXPECT_EQ(keys(rankedApps(apps, "", "Now", evidence, false, now)),
        (std::vector<std::string> {"D", "B", "A", "C"}));
}

TEST(SidebarRanking, NowOrderTiesAndReadingsOutsideTheirTime)
{
    // Shares are all equal, which leaves only the readings and the keys to decide.
    std::vector<AppSummary> apps {app("alpha", "a", 0.2), app("Zed", "z", 0.2), app("old", "o", 0.2),
        app("future", "f", 0.2), app("edge", "e", 0.2)};
    // The two readings of 99 would come first if they counted, so their place at the end shows
    // that both were rejected. "edge" has the lowest valid reading and still precedes them.
    EvidenceByKey evidence {{"alpha", reading(5, now - 1)}, {"Zed", reading(5, now - 1)},
        {"old", reading(99, now - 301)}, {"future", reading(99, now + 1)}, {"edge", reading(1, now - 300)}};
    // Equal readings and shares: key order, capitals first; 301 s old and future stamps are missing;
    // exactly 300 s old still counts.
    EXPECT_EQ(keys(rankedApps(apps, "", "Now", evidence, true, now)),
        (std::vector<std::string> {"Zed", "alpha", "edge", "future", "old"}));
    EXPECT_TRUE(precedesInNowOrder(apps[1], apps[0], now, evidence, true));
    // An element must not precede itself: std::sort requires a strict order, and its behaviour is
    // undefined without one.
    EXPECT_FALSE(precedesInNowOrder(apps[0], apps[0], now, evidence, true));
}

TEST(SidebarRanking, NowOrderStaysStrictWithSharesThatAreNotNumbers)
{
    // Comparisons with NaN are false, so a plain "greater than" would make NaN equal to every
    // number while the numbers differ among themselves, which is not a valid sort order.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<AppSummary> apps;
    // Every third share is NaN, 67 of the 200. The other 133 are distinct, from 0.005 up to 0.995.
    for (int i = 0; i < 200; ++i)
        apps.push_back(app("k" + std::to_string(i), "n", i % 3 == 0 ? nan : i / 200.0));
    auto ranked = rankedApps(apps, "", "Now", {}, true, now);
    ASSERT_EQ(ranked.size(), apps.size());
    // Numbers in descending order, then every share that is not a number.
    bool seenNaN = false;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (std::isnan(ranked[i]->attributedShare)) {
            seenNaN = true;
            continue;
        }
        EXPECT_FALSE(seenNaN) << "a number after a share that is not one, at " << i;
        // Reached only for a number. If no NaN has been seen, the previous entry is a number too
        // and the two can be compared.
        if (i > 0) {
            EXPECT_GE(ranked[i - 1]->attributedShare, ranked[i]->attributedShare);
        }
    }
}

TEST(SidebarRanking, SearchIgnoresCaseAndAccentsAndTrimsSpaces)
{
    // The accent and the case differ between query and name in both directions: "cafe" finds
    // "Café", and "école" finds "ÉCOLE".
    std::vector<AppSummary> apps {app("1", "Café", 0.1), app("2", "Terminal", 0.2), app("3", "ÉCOLE", 0.3)};
    EXPECT_EQ(keys(rankedApps(apps, "cafe", "Window", {}, false, now)), (std::vector<std::string> {"1"}));
    EXPECT_EQ(
        keys(rankedApps(apps, "  école\n", "Window", {}, false, now)), (std::vector<std::string> {"3"}));
    EXPECT_EQ(keys(rankedApps(apps, "   ", "Window", {}, false, now)).size(), 3u);
    EXPECT_TRUE(rankedApps(apps, "xyz", "Window", {}, false, now).empty());

    EXPECT_EQ(sectionCountText(false, "   ", 3, 3), "3");
    // The expected text uses integerText() for the total, so it holds whatever digit grouping is
    // in force.
    EXPECT_EQ(sectionCountText(false, "xyz", 0, 1234), "0 of " + integerText(1234));
    EXPECT_EQ(sectionCountText(true, "", 3, 3), "\u2014");
}

TEST(SidebarRanking, RecentScoresAndEarlierEstimates)
{
    // One recent reading is enough: B alone has one in the second check. Switching enhanced detail
    // off discards it again.
    std::vector<AppSummary> apps {app("A", "A", 0.1), app("B", "B", 0.2)};
    EXPECT_FALSE(hasRecentNowScores(apps, {{"A", reading(3, now - 301)}}, true, now));
    EXPECT_TRUE(hasRecentNowScores(apps, {{"B", reading(3, now - 2)}}, true, now));
    EXPECT_FALSE(hasRecentNowScores(apps, {{"B", reading(3, now - 2)}}, false, now));

    EXPECT_FALSE(hasEarlierAppEstimates(apps, false));
    auto earlier = app("C", "C", 0.1, 5);
    apps.push_back(earlier);
    EXPECT_TRUE(hasEarlierAppEstimates(apps, false));
    EXPECT_FALSE(hasEarlierAppEstimates(apps, true));
    apps.back().modelVersion = 6;
    // The current version is 6 again, but the list still contains a 5, so an estimate built partly
    // on the earlier model also counts as earlier.
    apps.back().attributionModelVersions = {6, 5};
    EXPECT_TRUE(hasEarlierAppEstimates(apps, false));
}

TEST(SidebarRanking, MoveTargets)
{
    std::vector<AppSummary> apps {app("A", "A", 0.1), app("B", "B", 0.2)};
    // These point into the vector above, which must therefore not grow or be destroyed while the
    // cases run.
    std::vector<const AppSummary*> ranked {&apps[0], &apps[1]};
    using Item = SidebarItem;
    // The items form one line, System Energy first and then the rows, and a move stops at either
    // end. With A and B listed, down from a selected A gives B, while down from B stays on B.
    struct Case {
        MoveDirection direction;
        std::optional<Item> focused;
        std::optional<std::string> selected;
        std::vector<const AppSummary*> rows;
        Item expected;
    };
    const Case cases[] = {
        {MoveDirection::up, Item::system(), std::nullopt, ranked, Item::system()},
        {MoveDirection::down, Item::system(), std::nullopt, ranked, Item::application("A")},
        {MoveDirection::down, Item::application("B"), std::nullopt, ranked, Item::application("B")},
        {MoveDirection::up, Item::application("B"), std::nullopt, ranked, Item::application("A")},
        // No focused row: from the selection; a selection not listed counts as the first item.
        {MoveDirection::down, std::nullopt, "A", ranked, Item::application("B")},
        {MoveDirection::down, std::nullopt, "gone", ranked, Item::application("A")},
        {MoveDirection::down, std::nullopt, std::nullopt, {}, Item::system()},
        {MoveDirection::up, std::nullopt, std::nullopt, {}, Item::system()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moveTarget(c.direction, c.focused, c.selected, c.rows), c.expected);
}

TEST(SidebarRanking, SystemEnergyValuesWhenTheWindowFailed)
{
    // Both calls get the same empty snapshot, so the flag alone separates a window that failed to
    // load from one without a power reading.
    auto values = systemEnergyValues(DashboardSnapshot::empty(), true);
    EXPECT_EQ(values, (SystemEnergyValues {"\u2014", "\u2014", "Selected window unavailable"}));
    EXPECT_EQ(systemEnergyValues(DashboardSnapshot::empty(), false).powerScope, "No recent power reading");
}

} // namespace
} // namespace jm
