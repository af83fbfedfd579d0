/*
 * Checks how stored application rows become one summary per application over a time range. Each
 * test writes samples, hangs application rows on them, runs the history query and compares the
 * merged result. The cases cover weighting by overlap with the range, merging of rows within and
 * across samples, choice of identity, CPU trend, listing order, leading driver and rejection of
 * bad values. Application rows need the ID of their sample, so the sample is always written before
 * them.
 */
#include "store/ApplicationHistory.h"

#include "store/TelemetryStoreError.h"
#include "store/dashboard/HistoryRows.h"

#include <functional>
#include <gtest/gtest.h>

namespace jm::testing {
namespace {

class ApplicationHistoryTest : public HistoryTest {
protected:
    // The timestamp is the end of the interval, not its start: sample(baseTime) covers the 60
    // seconds up to baseTime.
    std::int64_t sample(double timestamp, double duration = 60)
    {
        return insertSample(database(), {.timestamp = timestamp, .duration = duration});
    }

    std::vector<AppSummary> history(double start, double end)
    {
        return applicationHistory(database(), Date::fromUnixSeconds(start), Date::fromUnixSeconds(end));
    }

    // The result points into the vector passed in, so callers keep that vector in a named variable
    // for as long as they use the pointer. A missing key gives nullptr, which the tests assert
    // against before reading.
    const AppSummary* find(const std::vector<AppSummary>& apps, const std::string& key)
    {
        for (const auto& app : apps) {
            if (app.key == key)
                return &app;
        }
        return nullptr;
    }

    std::vector<std::string> keys(const std::vector<AppSummary>& apps)
    {
        std::vector<std::string> result;
        for (const auto& app : apps)
            result.push_back(app.key);
        return result;
    }
};

// The key doubles as name and bundle identifier, and the path lies under /Applications so that the
// row passes as an application. Fields not set here keep the defaults of AppRow, and tests
// overwrite just what they examine.
AppRow app(std::string key, double share, double impact)
{
    AppRow row;
    row.key = key;
    row.name = key;
    row.bundleID = key;
    row.bundlePath = "/Applications/" + key + ".app";
    row.share = share;
    row.impact = impact;
    return row;
}

TEST_F(ApplicationHistoryTest, IntervalHalfInsideTheRangeContributesHalfItsWork)
{
    // Range (base − 30, base + 90]: the first interval lies half inside, the second wholly.
    auto straddling = sample(baseTime);
    auto inside = sample(baseTime + 60);
    auto editor = app("editor", 0.4, 10);
    editor.cpu = 6;
    editor.energy = 1000;
    editor.active = 40;
    insertApp(database(), straddling, editor);
    insertApp(database(), inside, app("viewer", 0.3, 2));

    auto apps = history(baseTime - 30, baseTime + 90);

    // Order follows the weighted share, not the impact score: viewer has 0.3 × 60 / 90 = 0.2 and
    // leads editor with 0.4 × 30 / 90 ≈ 0.13, although editor scores 5 against 2.
    ASSERT_EQ(keys(apps), (std::vector<std::string> {"viewer", "editor"}));
    const auto& half = apps[1];
    EXPECT_DOUBLE_EQ(half.impactScore, 5);
    EXPECT_DOUBLE_EQ(half.cpuSeconds, 3);
    EXPECT_EQ(half.energyNanojoules, 500u);
    EXPECT_DOUBLE_EQ(half.activeSeconds, 20);
    // Shares are weighted by the seconds inside the range: 30 of the 90 observed.
    EXPECT_DOUBLE_EQ(half.attributedShare, 0.4 * 30 / 90);
    EXPECT_DOUBLE_EQ(apps[0].attributedShare, 0.3 * 60 / 90);
}

TEST_F(ApplicationHistoryTest, ParentRowsOfOneSampleAddWorkButNotPresenceTime)
{
    // The newer sample is written first, so insertion order and time order disagree and a result
    // that relied on the former would show.
    auto newer = sample(baseTime);
    auto older = sample(baseTime - 60);
    auto first = app("editor", 0.2, 3);
    first.cpu = 1;
    first.energy = 100;
    first.active = 30;
    first.running = 50;
    first.foreground = 20;
    first.processCount = 2;
    auto second = app("editor", 0.1, 1);
    second.cpu = 2;
    second.energy = 50;
    second.active = 40;
    second.running = 40;
    second.foreground = 10;
    second.processCount = 3;
    insertApp(database(), newer, first);
    insertApp(database(), newer, second);
    auto single = app("editor", 0.1, 1);
    single.active = 10;
    single.running = 10;
    single.processCount = 4;
    insertApp(database(), older, single);

    auto apps = history(baseTime - 120, baseTime);

    ASSERT_EQ(apps.size(), 1u);
    const auto& editor = apps[0];
    // Impact, CPU and energy are plain sums over all three rows: impact is 3 + 1 + 1 = 5.
    EXPECT_DOUBLE_EQ(editor.impactScore, 5);
    EXPECT_DOUBLE_EQ(editor.cpuSeconds, 3);
    EXPECT_EQ(editor.energyNanojoules, 150u);
    // Rows of one sample describe the same stretch of time, so the largest value counts once, and
    // samples are then added: 40 rather than 30 + 40 for the newer one, plus 10 for the older.
    EXPECT_DOUBLE_EQ(editor.activeSeconds, 40 + 10);
    EXPECT_DOUBLE_EQ(editor.runningSeconds, 50 + 10);
    EXPECT_DOUBLE_EQ(editor.foregroundSeconds, 20);
    // Process counts add up within the newer sample, 2 + 3; the older sample's 4 is not added on
    // top.
    EXPECT_EQ(editor.processCount, 5);
    // Unlike times, shares of one sample do add up: 0.2 + 0.1 = 0.3 over 60 seconds, then 0.1 over
    // the other 60, giving 24 / 120 = 0.2.
    EXPECT_DOUBLE_EQ(editor.attributedShare, (0.3 * 60 + 0.1 * 60) / 120);
}

// Samples in which the desktop could not tell the focus add running time and its coverage, and no
// foreground coverage; older files' rows (presence 1) keep both.
TEST_F(ApplicationHistoryTest, ForegroundCoverageLeavesOutSamplesWhoseFocusWasUnknown)
{
    auto known = sample(baseTime);
    auto unknown = sample(baseTime + 60);
    auto notObserved = sample(baseTime + 120);
    // The same row object is changed step by step and stored three times, so each insert carries
    // over whatever was not reset. Its presence value goes from the default to 2 (running known,
    // focus unknown) and then to 0 (neither known).
    auto row = app("editor", 0, 0);
    row.running = 60;
    row.foreground = 40;
    insertApp(database(), known, row);
    row.foreground = 0;
    row.presenceObserved = 2;
    insertApp(database(), unknown, row);
    row.running = 0;
    row.presenceObserved = 0;
    insertApp(database(), notObserved, row);

    auto wholeRange = history(baseTime - 60, baseTime + 120);
    auto both = find(wholeRange, "editor");
    ASSERT_NE(both, nullptr);
    EXPECT_DOUBLE_EQ(both->runningSeconds, 120);
    // The third sample lies in the range but observed no presence, so coverage is 60 + 60 and not
    // 180.
    EXPECT_DOUBLE_EQ(both->presenceCoverageSeconds, 120);
    EXPECT_DOUBLE_EQ(both->foregroundCoverageSeconds, 60);
    EXPECT_EQ(both->observedForegroundSeconds(), 40);

    // The range opens where the first sample's interval ends, so that sample has no seconds inside
    // and the unknown one stands alone.
    auto unknownRange = history(baseTime, baseTime + 60);
    auto onlyUnknown = find(unknownRange, "editor");
    ASSERT_NE(onlyUnknown, nullptr);
    EXPECT_DOUBLE_EQ(onlyUnknown->presenceCoverageSeconds, 60);
    EXPECT_DOUBLE_EQ(onlyUnknown->foregroundCoverageSeconds, 0);
    EXPECT_EQ(onlyUnknown->observedForegroundSeconds(), std::nullopt) << "not a recorded zero";
}

TEST_F(ApplicationHistoryTest, IdentityIsThatOfTheNewestRowThatCarriedOne)
{
    auto old = app("editor", 0.1, 1);
    old.name = "Old Editor";
    old.bundlePath = "/Applications/Old Editor.app";
    insertApp(database(), sample(baseTime - 60), old);
    auto current = app("editor", 0.1, 1);
    current.name = "Editor";
    current.bundleID = "org.example.editor";
    // The newest row has no path, and the result must have none either: identity is taken from one
    // row as a whole, not patched with the path of an older row.
    current.bundlePath = std::nullopt;
    insertApp(database(), sample(baseTime), current);
    // Saved last, but older: it must not replace the newer identity.
    auto stale = app("editor", 0.1, 1);
    stale.name = "Stale Editor";
    insertApp(database(), sample(baseTime - 120), stale);

    auto apps = history(baseTime - 180, baseTime);

    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Editor");
    EXPECT_EQ(apps[0].bundleIdentifier, "org.example.editor");
    EXPECT_EQ(apps[0].bundlePath, std::nullopt);
}

TEST_F(ApplicationHistoryTest, TrendComparesCpuPerObservedSecondOfEachHalf)
{
    struct Case {
        const char* name;
        double laterDuration;
        double earlierCpu;
        double laterCpu;
        std::int64_t earlierVersion;
        std::optional<double> trend;
    };
    // The trend is the later CPU rate divided by the earlier one, minus 1. In the second case 6 s
    // over 30 s is 0.2 against 6 s over 60 s, 0.1, which gives 1.0 although the CPU totals are
    // equal. The last case would give 99 and is held at 3. Without earlier CPU there is nothing to
    // divide by, so there is no trend.
    const Case cases[] = {
        {"twice the rate", 60, 6, 12, 7, 1.0},
        {"same rate over half the coverage", 30, 6, 6, 7, 1.0},
        {"no earlier CPU", 60, 0, 12, 7, std::nullopt},
        {"unverified version", 60, 6, 12, 5, std::nullopt},
        {"limited to three", 60, 1, 100, 7, 3.0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case writes the same key at the same times, so rows left by the previous case
        // would be summed into this one.
        startAfresh();
        auto earlier = app("editor", 0.2, 1);
        earlier.cpu = test.earlierCpu;
        earlier.modelVersion = test.earlierVersion;
        insertApp(database(), sample(baseTime - 60), earlier);
        auto later = app("editor", 0.2, 1);
        later.cpu = test.laterCpu;
        insertApp(database(), sample(baseTime, test.laterDuration), later);

        auto apps = history(baseTime - 120, baseTime);

        ASSERT_EQ(apps.size(), 1u);
        // The fallback of −99 lies far from every expected trend, so a missing value fails the
        // comparison instead of throwing.
        if (test.trend)
            EXPECT_NEAR(apps[0].trend.value_or(-99), *test.trend, 1e-12);
        else
            EXPECT_EQ(apps[0].trend, std::nullopt);
        // One row of version 5 is enough to make the application's whole CPU time unverified, even
        // though the later row is newer. Share and confidence do not depend on this and stay
        // filled in.
        EXPECT_EQ(apps[0].hasVerifiedCPUTime(), test.earlierVersion > 5);
        EXPECT_GT(apps[0].attributedShare, 0);
        EXPECT_DOUBLE_EQ(apps[0].confidenceScore, 0.9);
    }
}

TEST_F(ApplicationHistoryTest, ListsImpactRowsThenPresenceRowsOfApplicationsOnly)
{
    auto id = sample(baseTime);
    insertApp(database(), id, app("beta", 0.2, 1));
    insertApp(database(), id, app("Beta", 0.2, 1));
    insertApp(database(), id, app("leader", 0.3, 1));

    auto present = [](std::string key, std::string name, double running, double foreground) {
        auto row = app(key, 0, 0);
        row.name = name;
        row.running = running;
        row.foreground = foreground;
        return row;
    };
    // Banana is stored before apple with equal times, and its capital B would also sort first by
    // bytes, so apple leading shows that names are compared without regard to case.
    insertApp(database(), id, present("banana", "Banana", 30, 0));
    insertApp(database(), id, present("apple", "apple", 30, 0));
    insertApp(database(), id, present("front", "front", 20, 10));
    // Neither scored nor present.
    auto idle = app("idle", 0, 0);
    idle.presenceObserved = false;
    insertApp(database(), id, idle);

    // These rows tie on share and score and differ in path and version, which decide whether they
    // are listed. The daemon outside /Applications is dropped, and so is a row without a path at
    // version 2, while version 3 is kept. The program's own identifier is kept despite its path,
    // as is the tool with recorded running and foreground time.
    auto tool = [](std::string key, std::optional<std::string> path, std::int64_t version) {
        auto row = app(key, 0.01, 1);
        row.bundleID = key;
        row.bundlePath = path;
        row.modelVersion = version;
        return row;
    };
    insertApp(database(), id, tool("daemon", "/usr/lib/example/daemon", 7));
    insertApp(database(), id, tool("old-tool", std::nullopt, 2));
    insertApp(database(), id, tool("new-tool", std::nullopt, 3));
    insertApp(database(), id, tool(JOULEMARKS_BUNDLE_IDENTIFIER, "/opt/Joulemarks", 7));
    auto focused = tool("focused", "/usr/lib/example/focused", 7);
    focused.running = 5;
    focused.foreground = 5;
    insertApp(database(), id, focused);

    auto apps = history(baseTime - 60, baseTime);

    // Equal shares and scores fall back to the key's bytes ("B" before "b"); presence-only rows
    // follow by foreground, running time, then name ignoring case.
    EXPECT_EQ(keys(apps),
        (std::vector<std::string> {"leader", "Beta", "beta", JOULEMARKS_BUNDLE_IDENTIFIER, "focused",
            "new-tool", "front", "apple", "banana"}));
}

TEST_F(ApplicationHistoryTest, LeadingDriverFromStoredWeightsOrEvidence)
{
    struct Case {
        const char* name;
        double cpuShare;
        double diskShare;
        double cpuSeconds;
        std::int64_t wakeups;
        ImpactDriver expected;
    };
    // With stored shares, the runner-up is measured against the leader: 0.3 / 0.5 is 60 % and
    // leaves CPU in front, 0.36 / 0.5 is 72 % and gives mixed. When both shares are 0, CPU seconds
    // and wakeups decide instead. The limit lies somewhere between 60 % and 72 %; these cases do
    // not pin it down further.
    const Case cases[] = {
        {"clear leader", 0.5, 0.3, 0, 0, ImpactDriver::cpu},
        {"second at 72 %", 0.5, 0.36, 0, 0, ImpactDriver::mixed},
        {"evidence: CPU", 0, 0, 10, 0, ImpactDriver::cpu},
        {"evidence: CPU and wakeups close", 0, 0, 10, 160000, ImpactDriver::mixed},
        {"no evidence", 0, 0, 0, 0, ImpactDriver::unavailable},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        startAfresh();
        auto cpuRow = app("editor", test.cpuShare, 1);
        cpuRow.cpu = test.cpuSeconds;
        cpuRow.wakeups = test.wakeups;
        insertApp(database(), sample(baseTime), cpuRow);
        auto diskRow = app("editor", test.diskShare, 1);
        diskRow.driver = "Disk activity";
        insertApp(database(), sample(baseTime - 60), diskRow);

        auto apps = history(baseTime - 120, baseTime);

        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].dominantDriver, test.expected);
    }
}

TEST_F(ApplicationHistoryTest, UnusableStoredValuesFailTheWholeList)
{
    struct Case {
        const char* name;
        std::function<void(AppRow&)> spoil;
        const char* action;
    };
    // Each case spoils one field of an otherwise valid row, and the action text tells which check
    // refused it. 2147483648 is one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {"negative CPU", [](AppRow& row) { row.cpu = -1; }, "validate private history values"},
        {"negative impact", [](AppRow& row) { row.impact = -2; }, "validate private history values"},
        {"model version 0", [](AppRow& row) { row.modelVersion = 0; },
            "validate historical attribution versions"},
        {"model version past 32 bits", [](AppRow& row) { row.modelVersion = 2147483648; },
            "validate historical attribution versions"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        startAfresh();
        auto id = sample(baseTime);
        // A valid row goes in beside the spoiled one: the query must throw rather than return the
        // part of the list that is usable.
        insertApp(database(), id, app("fine", 0.1, 1));
        auto spoiled = app("spoiled", 0.1, 1);
        test.spoil(spoiled);
        insertApp(database(), id, spoiled);
        try {
            history(baseTime - 60, baseTime);
            ADD_FAILURE() << "no error";
        } catch (const TelemetryStoreError& error) {
            EXPECT_EQ(error.action(), test.action);
        }
    }
}

TEST_F(ApplicationHistoryTest, IntervalsWithoutPositiveDurationContributeNothing)
{
    // The instant row would lead the list with its share of 0.5, and its timestamp is inside the
    // range, but an interval of zero length has no seconds to weigh it by.
    insertApp(database(), sample(baseTime - 10, 0), app("instant", 0.5, 5));
    insertApp(database(), sample(baseTime), app("editor", 0.2, 1));

    auto apps = history(baseTime - 60, baseTime);

    EXPECT_EQ(keys(apps), (std::vector<std::string> {"editor"}));
}

} // namespace
} // namespace jm::testing
