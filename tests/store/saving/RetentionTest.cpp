#include "store/Retention.h"

#include "base/Cancellation.h"
#include "store/StoreFixture.h"
#include "store/saving/Captures.h"

#include <gtest/gtest.h>
#include <limits>
#include <stop_token>

namespace jm::testing {
namespace {

constexpr double hour = 3600;
constexpr std::uint32_t bootA = 0xa;
constexpr std::uint32_t bootB = 0xb;
constexpr double year2000 = 946'684'800;

// A sample's timing as the save path stores it.
StoredSampleTime sampleAt(double wall, double uptime, std::optional<std::uint32_t> boot = std::nullopt,
    bool synchronized = true, bool continuesRun = false)
{
    static std::int64_t nextID = 0;
    return {++nextID, wall, uptime, boot, synchronized, continuesRun};
}

struct Leads {
    double least;
    double greatest;
};

// The leads of the oldest sample's boot over the present one.
Leads leadsOfFirstBoot(const std::vector<StoredSampleTime>& samples)
{
    auto boots = dateBoots(samples);
    return {boots.front().leastLead, boots.front().greatestLead};
}

// Each case: how much earlier than the newest sample's boot the oldest sample's boot can have
// started, at least and at most, and into how many boots the samples fall.
TEST(DateBootsTest, datesEachBootByWhatTheMachineKnows)
{
    constexpr double t = fixtureNow;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<StoredSampleTime> samples;
        std::size_t boots;
        Leads expected;
    };
    const Case cases[] = {
        {"two synchronized boots are exact", {sampleAt(t, 100, bootA), sampleAt(t + 5 * hour, 50, bootB)}, 2,
            {5 * hour - 50 + 100, 5 * hour + 50}},
        {"one boot whose clock was set two days forward: the uptime dates both samples",
            {sampleAt(t, 100, bootA), sampleAt(t + 2 * dayLength + 60, 160, bootA)}, 1, {0, 0}},
        {"no identifier, the same run of the program: one boot whatever the wall clock did",
            {sampleAt(t, 100, {}, false), sampleAt(t + 40 * dayLength, 160, {}, false, true)}, 1, {0, 0}},
        {"no identifier, another run, the wall clock moved with the uptime: one boot",
            {sampleAt(t, 100, {}, false), sampleAt(t + dayLength, dayLength + 100, {}, false)}, 1, {0, 0}},
        // The same boot with the clock set forward, or a new boot 40 days later: nothing proves
        // the first sample old, and the present can have started as early as it.
        {"no identifier, another run, the wall clock 40 days on: either one boot or two",
            {sampleAt(t, 100, {}, false), sampleAt(t + 40 * dayLength, 160, {}, false)}, 2, {0, 0}},
        {"nothing synchronized: each boot's wall clock is the user's setting",
            {sampleAt(t, 5000, {}, false), sampleAt(t + 2 * dayLength, 30, {}, false)}, 2,
            {2 * dayLength - 30 + 5000, 2 * dayLength - 30 + 5000}},
        {"nothing synchronized, a boot whose clock is behind starts after the one before it",
            {sampleAt(t, 5000, bootA, false), sampleAt(year2000 + 30, 30, bootB, false)}, 2, {5000, 5000}},
        // A boot that never reached network time, between two that did: it started after the first
        // one's last sample and ended before the third one started.
        {"an offline boot with a dead clock battery, between synchronized boots",
            {sampleAt(t + 50, 50, bootA), sampleAt(year2000 + 3600, 3600, bootB, false),
                sampleAt(t + dayLength + 60, 60, 0xc)},
            3, {dayLength, dayLength}},
        // Before network time the present boot can only be after the last one: the samples of
        // the boot before wait, and its wall clock 25 years behind tells nothing.
        {"the present boot before network time, its clock in 2000",
            {sampleAt(t, 7200, bootA), sampleAt(year2000 + 20, 20, bootB, false)}, 2, {7200, 7200}},
    };
    for (const auto& testCase : cases) {
        auto boots = dateBoots(testCase.samples);
        EXPECT_EQ(boots.size(), testCase.boots) << testCase.what;
        auto leads = leadsOfFirstBoot(testCase.samples);
        EXPECT_DOUBLE_EQ(leads.least, testCase.expected.least) << testCase.what;
        EXPECT_DOUBLE_EQ(leads.greatest, testCase.expected.greatest) << testCase.what;
        EXPECT_LT(leads.greatest, infinity) << testCase.what;
    }
}

// The middle boot never reached network time: it started after the first boot's last sample and
// ended before the third began, so its latest start is the third's less its own last uptime.
TEST(DateBootsTest, aBootThatNeverSynchronizedIsBoundedByItsNeighbours)
{
    constexpr double t = fixtureNow;
    std::vector<StoredSampleTime> samples {sampleAt(t + 50, 50, bootA),
        sampleAt(year2000 + 600, 600, bootB, false), sampleAt(year2000 + 3600, 3600, bootB, false),
        sampleAt(t + 3 * dayLength + 60, 60, 0xc)};
    auto boots = dateBoots(samples);
    ASSERT_EQ(boots.size(), 3U);
    // Latest start: (t + 3 days) - 3600; earliest: t + 50.
    EXPECT_DOUBLE_EQ(boots[1].leastLead, 3600);
    EXPECT_DOUBLE_EQ(boots[1].greatestLead, 3 * dayLength - 50);
    // Before network time in the present boot, nothing bounds the latest the present can be.
    samples.back().synchronized = false;
    boots = dateBoots(samples);
    EXPECT_DOUBLE_EQ(boots[0].leastLead, 50 + 3600);
}

class RetentionTest : public StoreTest {
protected:
    Database& database() { return store().database(); }
    std::int64_t count(const std::string& table, const std::string& where = "1")
    {
        return countOf(database(), table, where);
    }
    // A sample as the save path writes it, with an application and a process row.
    std::int64_t addSample(
        double wall, double uptime, std::optional<std::uint32_t> boot = bootA, bool synchronized = true)
    {
        auto id = insertSampleRow(database(), wall, uptime);
        database()
            .query("UPDATE system_samples SET boot_fingerprint = ?, clock_synchronized = ? WHERE id = ?;",
                "test", boot ? std::optional(std::int64_t(*boot)) : std::nullopt, synchronized, id)
            .run();
        return id;
    }
    void addEvent(double wall, double uptime, std::optional<std::int64_t> sampleID)
    {
        auto id = insertEventRow(database(), wall, uptime);
        database().query("UPDATE session_events SET sample_id = ? WHERE id = ?;", "test", sampleID, id).run();
    }
};

TEST_F(RetentionTest, deletesWhatIsProvenOlderThanThirtyDaysWithItsRowsAndEvents)
{
    // One boot: 600 samples older than 30 days by its uptime, one just inside, the newest now.
    double start = fixtureNow - 40 * dayLength;
    for (int i = 0; i < 600; ++i)
        addSample(start + i, i);
    auto inside = addSample(fixtureNow - 29.9 * dayLength, 10.1 * dayLength);
    auto newest = addSample(fixtureNow, 40 * dayLength);
    addEvent(start, 0, 1);
    addEvent(fixtureNow, 40 * dayLength, newest);
    addEvent(fixtureNow - 31 * dayLength, 9 * dayLength, std::nullopt);
    addEvent(fixtureNow - 29 * dayLength, 11 * dayLength, std::nullopt);

    auto outcome = pruneOldHistory(database());
    EXPECT_FALSE(outcome.incomplete);
    EXPECT_FALSE(outcome.heldBack);
    EXPECT_EQ(count("system_samples"), 2);
    EXPECT_EQ(
        count("system_samples", "id IN (" + std::to_string(inside) + ", " + std::to_string(newest) + ")"), 2);
    EXPECT_EQ(count("app_samples"), 2);
    EXPECT_EQ(count("process_samples"), 2);
    EXPECT_EQ(count("session_events"), 2)
        << "the newest sample's event, and the recent one of an older history";
    EXPECT_EQ(count("session_events", "sample_id = " + std::to_string(newest)), 1);
}

TEST_F(RetentionTest, aPruneOutOfTimeCommitsWhatItDeletedAndLeavesEventsForTheNextRun)
{
    for (int i = 0; i < 600; ++i)
        addEvent(fixtureNow - 31 * dayLength, 0, addSample(fixtureNow - 31 * dayLength + i, i));
    addSample(fixtureNow, 31 * dayLength);

    EXPECT_TRUE(pruneOldHistory(database(), std::chrono::nanoseconds(0)).incomplete);
    reopen();
    EXPECT_EQ(count("system_samples"), 601 - pruneBatchSize) << "one batch, committed";
    EXPECT_EQ(count("session_events"), 600);

    EXPECT_FALSE(pruneOldHistory(database()).incomplete);
    EXPECT_EQ(count("system_samples"), 1);
    EXPECT_EQ(count("session_events"), 0);
}

// A boot that never reached network time, its clock in 2000: it lies between a boot that ended
// 33 days ago and one that began two days later, so its samples go once that later boot's start is
// 30 days old, and until then they are held back.
TEST_F(RetentionTest, anOfflineBootIsKeptUntilTheLatestItCanBeIsThirtyDaysOld)
{
    double first = fixtureNow - 33 * dayLength;
    addSample(first, 1000, bootA);
    auto offline = addSample(year2000 + 500, 500, bootB, false);
    double third = first + 2 * dayLength;
    addSample(third, 60, 0xc);
    auto present = [&](double daysAfterThird) {
        return addSample(third + daysAfterThird * dayLength, 60 + daysAfterThird * dayLength, 0xc);
    };

    present(29.9);
    auto outcome = pruneOldHistory(database());
    EXPECT_EQ(count("system_samples", "id = 1"), 0) << "the first boot's sample is 31.9 days old";
    EXPECT_EQ(count("system_samples", "id = " + std::to_string(offline)), 1);
    EXPECT_TRUE(outcome.heldBack) << "it may be almost 31.9 days old";

    present(30.1);
    outcome = pruneOldHistory(database());
    EXPECT_EQ(count("system_samples", "id = " + std::to_string(offline)), 0);
    EXPECT_FALSE(outcome.heldBack);
}

TEST_F(RetentionTest, aFailedPruneDeletesNothing)
{
    addSample(fixtureNow - 31 * dayLength, 10);
    addSample(fixtureNow, 31 * dayLength);
    std::stop_source source;
    source.request_stop();
    {
        CurrentTask::Scope scope(source.get_token());
        EXPECT_THROW(pruneOldHistory(database()), CancellationError);
    }
    EXPECT_EQ(count("system_samples"), 2);
    EXPECT_FALSE(database().isInTransaction());
}

} // namespace
} // namespace jm::testing
