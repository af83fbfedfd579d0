#include "store/Retention.h"

#include "base/Cancellation.h"
#include "store/StoreFixture.h"
#include "store/saving/Captures.h"

#include <gtest/gtest.h>
#include <limits>
#include <stop_token>

namespace jm::testing {
namespace {

const Date now = Date::fromUnixSeconds(fixtureNow);
constexpr double expired = fixtureNow - 31 * dayLength;
constexpr double recent = fixtureNow - dayLength;

class RetentionTest : public StoreTest {
protected:
    Database& database() { return store().database(); }
    std::int64_t count(const std::string& table, const std::string& where = "1")
    {
        return countOf(database(), table, where);
    }
    void addMark(std::int64_t sampleID, std::int64_t eventID, double delta)
    {
        database()
            .query("INSERT INTO retention_clock_marks (sample_id, event_id, delta) VALUES (?, ?, ?);", "test",
                sampleID, eventID, delta)
            .run();
    }
    void recordMarks()
    {
        database().writeTransaction("test", [&] { recordClockMarks(database()); });
    }
    struct Protection {
        std::int64_t boundary;
        std::int64_t sample;
        std::int64_t event;
        bool operator==(const Protection&) const = default;
    };
    std::vector<Protection> protections()
    {
        auto query
            = database().prepare("SELECT boundary_sample_id, protected_sample_id, protected_event_id FROM "
                                 "retention_state ORDER BY boundary_sample_id;",
                "test");
        std::vector<Protection> rows;
        while (query.next())
            rows.push_back({query.integer(0), query.integer(1), query.integer(2)});
        return rows;
    }
};

TEST_F(RetentionTest, deletesExpiredSamplesWithTheirRowsThenExpiredEvents)
{
    for (int i = 0; i < 600; ++i)
        insertSampleRow(database(), expired + i, 10 + i);
    auto kept = insertSampleRow(database(), recent, 700);
    for (int i = 0; i < 3; ++i)
        insertEventRow(database(), expired + i, 10 + i);
    insertEventRow(database(), recent, 700);

    EXPECT_FALSE(pruneOldHistory(database(), now));

    EXPECT_EQ(count("system_samples"), 1);
    EXPECT_EQ(count("system_samples", "id = " + std::to_string(kept)), 1);
    EXPECT_EQ(count("app_samples"), 1);
    EXPECT_EQ(count("process_samples"), 1);
    EXPECT_EQ(count("session_events"), 1);
    EXPECT_EQ(count("session_events", "timestamp = " + std::to_string(recent)), 1);
}

TEST_F(RetentionTest, aPruneOutOfTimeCommitsWhatItDeletedAndLeavesEventsForTheNextRun)
{
    for (int i = 0; i < 600; ++i)
        insertSampleRow(database(), expired + i, 10 + i);
    insertEventRow(database(), expired, 10);

    EXPECT_TRUE(pruneOldHistory(database(), now, std::chrono::nanoseconds(0)));
    reopen();
    EXPECT_EQ(count("system_samples"), 600 - pruneBatchSize) << "one batch, committed";
    EXPECT_EQ(count("session_events"), 1);

    EXPECT_FALSE(pruneOldHistory(database(), now));
    EXPECT_EQ(count("system_samples"), 0);
    EXPECT_EQ(count("session_events"), 0);
}

TEST_F(RetentionTest, protectedRowsSurviveWhileNewerExpiredRowsGo)
{
    for (int i = 0; i < 300; ++i)
        insertSampleRow(database(), expired + i, 10 + i);
    for (int i = 0; i < 5; ++i)
        insertEventRow(database(), expired + i, 10 + i);
    protectRetainedHistory(database(), 120, 100, 2);

    EXPECT_FALSE(pruneOldHistory(database(), now));
    EXPECT_EQ(count("system_samples"), 100);
    EXPECT_EQ(count("system_samples", "id > 100"), 0);
    EXPECT_EQ(count("session_events"), 2);
    EXPECT_TRUE(hasRetentionProtection(database()));
}

TEST_F(RetentionTest, aProvenJumpCorrectsTheAgeOfEarlierRows)
{
    struct Case {
        const char* what;
        std::optional<double> delta;
        bool kept;
    };
    const Case cases[] = {
        {"two days forward after it: 29 days old", 2 * dayLength, true},
        {"no mark: 31 days old", std::nullopt, false},
        {"two days back after it: 33 days old", -2 * dayLength, false},
    };
    for (const auto& testCase : cases) {
        database().execute("DELETE FROM system_samples; DELETE FROM retention_clock_marks;");
        auto old = insertSampleRow(database(), expired, 10);
        auto boundary = insertSampleRow(database(), recent, 20);
        // From before the monotonic clock column, so the prune leaves it to the mark given here.
        auto marked = insertEventRow(database(), recent, 15, "clockChange", false);
        if (testCase.delta)
            addMark(boundary, marked, *testCase.delta);
        pruneOldHistory(database(), now);
        EXPECT_EQ(count("system_samples", "id = " + std::to_string(old)), testCase.kept ? 1 : 0)
            << testCase.what;
        EXPECT_EQ(count("system_samples", "id = " + std::to_string(boundary)), 1) << testCase.what;
    }
}

TEST_F(RetentionTest, provesAClockChangeBetweenTwoSamples)
{
    constexpr double jump = 2 * dayLength;
    auto before = insertSampleRow(database(), recent, 1000);
    auto after = insertSampleRow(database(), recent + 30 + jump, 1030);
    auto event = insertEventRow(database(), recent + 20 + jump, 1020, "clockChange");
    protectRetainedHistory(database(), after, before, std::nullopt);

    recordMarks();

    auto marks = readClockMarks(database());
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0], (ClockMark {after, event, jump}));
    EXPECT_TRUE(protections().empty()) << "the proof releases the protection at its boundary";
    EXPECT_FALSE(hasRetentionProtection(database()));
}

TEST_F(RetentionTest, anUnprovableClockChangeProtectsTheHistoryOnce)
{
    struct Case {
        const char* what;
        bool twinSamples;
    };
    const Case cases[] = {{"no sample with the event's offset after it", false},
        {"two samples carry exactly the event's time", true}};
    for (const auto& testCase : cases) {
        database().execute(
            "DELETE FROM system_samples; DELETE FROM session_events; DELETE FROM retention_state;");
        insertSampleRow(database(), recent, 1000);
        std::int64_t newest = insertSampleRow(database(), recent + 30, 1030);
        // The event says the offset moved by an hour, but no later sample shows it.
        double eventTime = recent + 3600 + 20;
        double eventUptime = 1020;
        if (testCase.twinSamples) {
            eventTime = recent + 30;
            eventUptime = 1030;
            newest = insertSampleRow(database(), eventTime, eventUptime);
        }
        auto event = insertEventRow(database(), eventTime, eventUptime, "clockChange");

        recordMarks();
        recordMarks();

        EXPECT_EQ(protections(), (std::vector<Protection> {{newest, newest, event}})) << testCase.what;
        EXPECT_EQ(count("retention_clock_marks"), 0) << testCase.what;
        EXPECT_TRUE(hasRetentionProtection(database())) << testCase.what;
    }
}

// The wall clock jumped an hour ahead during the first boot; the history then went on in a second
// boot, whose samples have another offset. A prune that runs out of time after deleting the first
// boot's samples but before reaching the jump's event must keep the mark: unmarked, the event could
// no longer be proved and would protect the whole history for ever.
TEST_F(RetentionTest, aMarkStaysUntilItsSampleAndItsEventAreBothGone)
{
    constexpr double jump = 3600;
    for (int i = 1; i <= 200; ++i)
        insertSampleRow(database(), expired + i + (i > 100 ? jump : 0), 10 + i);
    auto event = insertEventRow(database(), expired + 100.5 + jump, 110.5, "clockChange");
    addMark(101, event, jump);
    for (int i = 1; i <= 10; ++i)
        insertSampleRow(database(), recent + i, 5 + i);

    EXPECT_TRUE(pruneOldHistory(database(), now, std::chrono::nanoseconds(0)));
    ASSERT_EQ(count("system_samples"), 10) << "the first boot went in one batch";
    ASSERT_EQ(count("session_events"), 1);
    EXPECT_EQ(count("retention_clock_marks"), 1);

    EXPECT_FALSE(pruneOldHistory(database(), now));
    EXPECT_EQ(count("session_events"), 0);
    EXPECT_EQ(count("retention_clock_marks"), 0);
    EXPECT_FALSE(hasRetentionProtection(database())) << "nothing is held back for ever";
}

TEST_F(RetentionTest, aProtectionThatCoversNothingIsDropped)
{
    insertSampleRow(database(), recent, 10);
    protectRetainedHistory(database(), 1, 0, 0);
    EXPECT_FALSE(hasRetentionProtection(database()));
    pruneOldHistory(database(), now);
    EXPECT_TRUE(protections().empty());
}

TEST_F(RetentionTest, protectingOneBoundaryTwiceKeepsTheLargerIDs)
{
    insertEventRow(database(), recent, 10);
    insertEventRow(database(), recent, 11);
    protectRetainedHistory(database(), 9, 5, 1);
    protectRetainedHistory(database(), 9, 3, std::nullopt);
    protectRetainedHistory(database(), 4, 2, 0);
    EXPECT_EQ(protections(), (std::vector<Protection> {{4, 2, 0}, {9, 5, 2}}));
}

TEST_F(RetentionTest, aFailedPruneDeletesNothing)
{
    insertSampleRow(database(), expired, 10);
    insertSampleRow(database(), recent, 20);
    addMark(2, 1, 0);
    addMark(3, 1, std::numeric_limits<double>::infinity());
    EXPECT_EQ(failureAction([&] { pruneOldHistory(database(), now); }),
        "verify history timing before removing old readings");
    EXPECT_EQ(count("system_samples"), 2);

    database().execute("DELETE FROM retention_clock_marks WHERE sample_id = 3;");
    std::stop_source source;
    source.request_stop();
    {
        CurrentTask::Scope scope(source.get_token());
        EXPECT_THROW(pruneOldHistory(database(), now), CancellationError);
    }
    EXPECT_EQ(count("system_samples"), 2);
    EXPECT_FALSE(database().isInTransaction());
}

// Each boot's start mark is what rows before the boot gain: the clock of their own boot that ran
// furthest ahead, and the present boot's clock that ran furthest behind, both of which keep them.
// The marks are laid out by sample id; a start mark carries its capture's `reboot` event.
TEST_F(RetentionTest, aBootsStartMarkKeepsWhatEitherReadingOfTheClocksKeeps)
{
    constexpr double hour = 3600;
    struct Mark {
        std::int64_t sampleID;
        double delta; // of a jump; ignored for a start
        bool startsBoot = false;
    };
    struct Case {
        const char* what;
        std::vector<Mark> marks;
        std::vector<double> startDeltas; // in sample order
    };
    const Case cases[] = {
        {"every boot 2 h ahead until network time: a boot is dated by its clock before the fix",
            {{2, -2 * hour}, {10, 0, true}, {12, -2 * hour}, {20, 0, true}}, {2 * hour, 2 * hour}},
        {"set back 2 days, right again at the next boot: its rows before the change stay as dated",
            {{10, 0, true}, {12, -2 * dayLength}, {20, 0, true}}, {0, 2 * dayLength}},
        {"2 days forward, set right later in the present boot: the boots before gain nothing",
            {{10, 0, true}, {11, 2 * dayLength}, {13, -2 * dayLength}}, {0}},
        {"a boot 5 h behind until network time: while it runs the boots before gain 5 h, once it "
         "ended nothing",
            {{10, 0, true}, {11, 5 * hour}}, {0}},
        {"the same boot followed by another", {{10, 0, true}, {11, 5 * hour}, {20, 0, true}}, {-5 * hour, 0}},
    };
    for (const auto& testCase : cases) {
        database().execute(
            "DELETE FROM retention_clock_marks; DELETE FROM session_events; DELETE FROM system_samples;");
        // Sample n has uptime n, and so has the event of the mark on it.
        for (std::int64_t id = 1; id <= testCase.marks.back().sampleID; ++id)
            insertSampleRow(database(), recent + double(id), double(id));
        for (const auto& mark : testCase.marks) {
            database()
                .query("INSERT INTO session_events (timestamp, uptime, type, detail, monotonic_clock) VALUES "
                       "(0, ?, ?, '', 1);",
                    "test", double(mark.sampleID), std::string(mark.startsBoot ? "reboot" : "clockChange"))
                .run();
            addMark(mark.sampleID, database().lastInsertRowID(), mark.startsBoot ? 0 : mark.delta);
        }
        database().writeTransaction("test", [&] { settleBootStarts(database()); });
        std::vector<double> starts;
        auto query
            = database().prepare("SELECT mark.delta FROM retention_clock_marks mark JOIN session_events "
                                 "event ON event.id = mark.event_id AND event.type = 'reboot' "
                                 "ORDER BY mark.sample_id;",
                "test");
        while (query.next())
            starts.push_back(query.real(0));
        EXPECT_EQ(starts, testCase.startDeltas) << testCase.what;
    }
}

} // namespace
} // namespace jm::testing
