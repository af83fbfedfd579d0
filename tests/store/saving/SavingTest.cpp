#include "store/Saving.h"

#include "base/Cancellation.h"
#include "store/StoreFixture.h"
#include "store/saving/Captures.h"

#include <gtest/gtest.h>
#include <limits>
#include <stop_token>
#include <tuple>

namespace jm::testing {
namespace {

constexpr std::uint64_t largestCounter = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t largestStored = std::numeric_limits<std::int64_t>::max();

class SavingTest : public StoreTest {
protected:
    Database& database() { return store().database(); }
    std::int64_t count(const std::string& table, const std::string& where = "1")
    {
        return countOf(database(), table, where);
    }
};

TEST_F(SavingTest, writesEveryColumnAsMapped)
{
    auto process = activeProcess(77);
    process.key.startAbsoluteTime = std::uint64_t(1) << 63;
    process.energyNanojoules = largestCounter;
    process.residentBytes = largestCounter;
    process.responsiblePID = 12;
    process.coalitionID = (std::uint64_t(1) << 63) + 5;
    process.gpuSeconds = 0.25;
    process.networkBytesSent = largestCounter;
    process.executablePath.reset();
    auto app = application("org.example.editor", 0.6, {process});
    app.bundleIdentifier = "org.example.editor";
    app.dominantDriver = ImpactDriver::kernelEnergy;
    app.wakeups = largestCounter;
    app.qosUtilityNanoseconds = 9;
    app.enhancedProcessCount = 1;
    app.runningSeconds = 20;
    app.foregroundSeconds = 5;
    app.presenceObserved = true;
    auto interval = capture(fixtureNow, 5000, {app});
    interval.battery.currentMilliamps = -1500;
    interval.battery.systemMinutesRemaining = 95;
    interval.battery.lowPowerMode = true;

    EXPECT_TRUE(store().save(interval));

    auto sample = database().prepare(
        "SELECT timestamp, uptime, duration, battery_percent, power_source, is_charging, current_ma, "
        "voltage_mv, "
        "system_minutes_remaining, low_power_mode, readable_processes, total_processes, attributed_share, "
        "unallocated_share, enhanced_payload IS NULL, monotonic_clock FROM system_samples;",
        "test");
    ASSERT_TRUE(sample.next());
    EXPECT_DOUBLE_EQ(sample.real(0), fixtureNow);
    EXPECT_DOUBLE_EQ(sample.real(1), 5000);
    EXPECT_DOUBLE_EQ(sample.real(2), 30);
    EXPECT_DOUBLE_EQ(sample.real(3), 0.5);
    EXPECT_EQ(sample.text(4), "Battery Power");
    EXPECT_EQ(sample.integer(5), 0);
    EXPECT_EQ(sample.integer(6), -1500);
    EXPECT_TRUE(sample.isNull(7));
    EXPECT_EQ(sample.integer(8), 95);
    EXPECT_EQ(sample.integer(9), 1);
    EXPECT_EQ(sample.integer(10), 10);
    EXPECT_EQ(sample.integer(11), 12);
    EXPECT_DOUBLE_EQ(sample.real(12), 0.6);
    EXPECT_DOUBLE_EQ(sample.real(13), 0.4);
    EXPECT_EQ(sample.integer(14), 1);
    EXPECT_EQ(sample.integer(15), 1);
    EXPECT_FALSE(sample.next());

    auto appRow = database().prepare(
        "SELECT sample_id, timestamp, app_key, name, bundle_id, bundle_path IS NULL, model_version, "
        "dominant_driver, "
        "wakeups, running_seconds, foreground_seconds, presence_observed, process_count, qos_utility_ns, "
        "enhanced_process_count, cpu_seconds FROM app_samples;",
        "test");
    ASSERT_TRUE(appRow.next());
    EXPECT_EQ(appRow.integer(0), 1);
    EXPECT_DOUBLE_EQ(appRow.real(1), fixtureNow);
    EXPECT_EQ(appRow.text(2), "org.example.editor");
    EXPECT_EQ(appRow.text(3), "Application org.example.editor");
    EXPECT_EQ(appRow.text(4), "org.example.editor");
    EXPECT_EQ(appRow.integer(5), 1);
    EXPECT_EQ(appRow.integer(6), 7);
    EXPECT_EQ(appRow.text(7), "Processor activity");
    EXPECT_EQ(appRow.integer(8), largestStored);
    EXPECT_DOUBLE_EQ(appRow.real(9), 20);
    EXPECT_DOUBLE_EQ(appRow.real(10), 5);
    EXPECT_EQ(appRow.integer(11), 1);
    EXPECT_EQ(appRow.integer(12), 1);
    EXPECT_EQ(appRow.integer(13), 9);
    EXPECT_EQ(appRow.integer(14), 1);
    EXPECT_DOUBLE_EQ(appRow.real(15), 0.5);

    auto processRow = database().prepare(
        "SELECT app_key, pid, start_abs, name, path IS NULL, energy_nj, resident_bytes, responsible_pid, "
        "coalition_id, gpu_seconds, enhanced_cpu_seconds, network_sent, network_received FROM "
        "process_samples;",
        "test");
    ASSERT_TRUE(processRow.next());
    EXPECT_EQ(processRow.text(0), "org.example.editor");
    EXPECT_EQ(processRow.integer(1), 77);
    EXPECT_EQ(processRow.integer(2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(processRow.text(3), "process-77");
    EXPECT_EQ(processRow.integer(4), 1);
    EXPECT_EQ(processRow.integer(5), largestStored);
    EXPECT_EQ(processRow.integer(6), largestStored);
    EXPECT_EQ(processRow.integer(7), 12);
    EXPECT_EQ(processRow.integer(8), std::numeric_limits<std::int64_t>::min() + 5);
    EXPECT_DOUBLE_EQ(processRow.real(9), 0.25);
    EXPECT_DOUBLE_EQ(processRow.real(10), 0);
    EXPECT_EQ(processRow.integer(11), largestStored);
    EXPECT_EQ(processRow.integer(12), 0);
}

// What was observed of an application's presence is one column: 0 nothing, 1 running and
// foreground time (as files written before always said), 2 running time only.
TEST_F(SavingTest, writesWhatPresenceWasObserved)
{
    auto observed = [](std::string key, bool presence, bool foreground, double running) {
        auto app = application(key, 0, {});
        app.presenceObserved = presence;
        app.foregroundObserved = foreground;
        app.runningSeconds = running;
        return app;
    };
    EXPECT_TRUE(store().save(capture(fixtureNow, 5000,
        {observed("a.none", false, false, 0), observed("b.both", true, true, 10),
            observed("c.running", true, false, 10)})));
    auto rows
        = database().prepare("SELECT app_key, presence_observed FROM app_samples ORDER BY app_key;", "test");
    std::vector<std::pair<std::string, std::int64_t>> stored;
    while (rows.next())
        stored.emplace_back(rows.text(0), rows.integer(1));
    EXPECT_EQ(stored,
        (std::vector<std::pair<std::string, std::int64_t>> {{"a.none", 0}, {"b.both", 1}, {"c.running", 2}}));
}

TEST_F(SavingTest, storesOnlyProcessesWithActivity)
{
    struct Case {
        const char* what;
        void (*change)(ProcessInterval&);
        bool stored;
    };
    const Case cases[] = {
        {"resident memory alone", [](ProcessInterval&) {}, false},
        {"responsible process", [](ProcessInterval& p) { p.responsiblePID = 1; }, true},
        {"coalition", [](ProcessInterval& p) { p.coalitionID = 0; }, true},
        {"energy", [](ProcessInterval& p) { p.energyNanojoules = 1; }, true},
        {"CPU time", [](ProcessInterval& p) { p.cpuSeconds = 0.001; }, true},
        {"wakeups", [](ProcessInterval& p) { p.wakeups = 1; }, true},
        {"bytes written", [](ProcessInterval& p) { p.bytesWritten = 1; }, true},
        {"sleep prevention", [](ProcessInterval& p) { p.preventsSleep = true; }, true},
        {"ended", [](ProcessInterval& p) { p.isTerminated = true; }, true},
        {"enhanced figures of zero",
            [](ProcessInterval& p) {
                p.enhancedCPUSeconds = 0.0;
                p.gpuSeconds = 0.0;
                p.networkBytesReceived = 0;
                p.qosUserInteractiveNanoseconds = 0;
            },
            false},
        {"GPU time", [](ProcessInterval& p) { p.gpuSeconds = 0.1; }, true},
        {"network bytes", [](ProcessInterval& p) { p.networkBytesReceived = 1; }, true},
        {"work-priority time", [](ProcessInterval& p) { p.qosBackgroundNanoseconds = 1; }, true},
    };
    double wall = fixtureNow;
    double uptime = 1000;
    for (const auto& testCase : cases) {
        auto process = activeProcess(5, 0);
        process.residentBytes = 1 << 20;
        testCase.change(process);
        store().save(capture(wall += 30, uptime += 30, {application("app", 0.5, {process})}));
        std::int64_t sampleID = *store().savedState().previousSavedSampleID;
        EXPECT_EQ(
            count("process_samples", "sample_id = " + std::to_string(sampleID)), testCase.stored ? 1 : 0)
            << testCase.what;
    }
}

TEST_F(SavingTest, writesTheCapturesEventsInOrder)
{
    auto interval = capture(fixtureNow, 1000);
    interval.event = sessionEvent(SessionEventType::wake, fixtureNow - 20, 980, "woke");
    interval.laterEvents = {sessionEvent(SessionEventType::unplugged, fixtureNow - 10, 990),
        sessionEvent(SessionEventType::charging, fixtureNow - 5, 995, "plugged in")};
    store().save(interval);
    store().save(capture(fixtureNow + 30, 1030));

    auto events = database().prepare(
        "SELECT type, detail, uptime, monotonic_clock FROM session_events ORDER BY id;", "test");
    const std::tuple<const char*, const char*, double> expected[]
        = {{"wake", "woke", 980}, {"unplugged", "", 990}, {"charging", "plugged in", 995}};
    for (const auto& [type, detail, uptime] : expected) {
        ASSERT_TRUE(events.next());
        EXPECT_EQ(events.text(0), type);
        EXPECT_EQ(events.text(1), detail);
        EXPECT_DOUBLE_EQ(events.real(2), uptime);
        EXPECT_EQ(events.integer(3), 1);
    }
    EXPECT_FALSE(events.next());
}

// The history keeps the boot of its newest sample, so that a clock set forward while the
// application was closed, by more than the boot's age, is dated as a jump rather than a restart;
// a store that does not know its boot leaves the record alone, so that the next store that knows
// its boot still tells a restart from a clock change.
TEST_F(SavingTest, theNewestSamplesBootOutlivesTheStoreAndDatesAJumpWhileClosed)
{
    const std::string boot = "0c9e7d1a-2b3c-4d5e-8f60-718293a4b5c6";
    {
        TelemetryStore first(databasePath, boot);
        EXPECT_TRUE(first.save(capture(fixtureNow, 100)));
    }
    {
        TelemetryStore second(databasePath, boot);
        EXPECT_EQ(second.savedState().previousSavedBoot, bootFingerprint(boot));
        EXPECT_TRUE(second.save(capture(fixtureNow + 2 * dayLength + 60, 160)));
        EXPECT_EQ(integerOf(second.database(),
                      "SELECT COUNT(*) FROM retention_clock_marks WHERE sample_id = 2 "
                      "AND delta = 172800;"),
            1);
        EXPECT_EQ(countOf(second.database(), "retention_state"), 0);
    }
    {
        TelemetryStore unaware(databasePath);
        unaware.save(capture(fixtureNow + 2 * dayLength + 120, 220));
    }
    {
        TelemetryStore later(databasePath, boot);
        EXPECT_EQ(later.savedState().previousSavedBoot, bootFingerprint(boot));
        EXPECT_EQ(later.latestSavedReading()->bootFingerprint, bootFingerprint(boot));
        // The same boot: a jump of known size, not a restart.
        EXPECT_TRUE(later.save(capture(fixtureNow + 3 * dayLength + 180, 280)));
        EXPECT_EQ(integerOf(later.database(),
                      "SELECT COUNT(*) FROM retention_clock_marks WHERE sample_id = 4 AND delta = 86400;"),
            1);
    }
    TelemetryStore nextBoot(databasePath, "5d4c3b2a-1908-4716-a5b4-c3d2e1f0a9b8");
    EXPECT_EQ(assessClock(nextBoot.savedState(), capture(fixtureNow + 3 * dayLength + 600, 30)),
        (ClockAssessment {true, false, true, std::nullopt}));
}

TEST(ClockAssessment, comparesWallClockWithUptime)
{
    struct Case {
        const char* what;
        double wallDelta;
        double uptimeDelta;
        bool acrossOpen;
        ClockAssessment expected;
        // The boots of the previous sample and of this store; 0 for not known.
        std::uint32_t previousBoot = 0;
        std::uint32_t currentBoot = 0;
    };
    constexpr auto none = std::nullopt;
    // The previous sample lies at wall time 1,000,000 s and uptime 100 s.
    const Case cases[] = {
        {"both clocks advanced alike", 100, 100, false, {false, false, false, none}},
        {"wall clock 6 s ahead of uptime", 106, 100, false, {true, true, false, none}},
        {"wall clock back 6 s, uptime on 1 s", -6, 1, false, {true, true, false, none}},
        {"wall clock back exactly 5 s, uptime still", -5, 0, false, {false, false, false, none}},
        {"reboot, wall clock forward", 600, -50, false, {true, false, true, none}},
        {"reboot, wall clock back 6 s", -6, -50, false, {true, false, true, none}},
        {"seeded at open, booted after it", 10000, 200, true, {true, false, false, none}},
        {"seeded at open, same boot", 200, 200, true, {false, false, false, none}},
        {"only this store's boot known", 10000, 200, true, {true, false, false, none}, 0, 7},
        {"known boots, same boot, clocks agree", 200, 200, true, {false, false, false, none}, 7, 7},
        {"known boots, same boot, clock 2 days forward while closed", 2 * 86400.0 + 200, 200, true,
            {true, false, false, 2 * 86400.0}, 7, 7},
        {"known boots, same boot, clock back an hour", -3600, 100, false, {true, false, false, -3700.0}, 7,
            7},
        {"known boots, another boot with the clock hours behind", -5 * 3600.0, 200, true,
            {true, false, true, none}, 7, 8},
        {"known boots, another boot with a shorter uptime", 600, -50, true, {true, false, true, none}, 7, 8},
        {"same boot named, yet uptime went back: a restart all the same", -6, -50, true,
            {true, false, true, none}, 7, 7},
    };
    for (const auto& testCase : cases) {
        TelemetryStore::SavedState state;
        state.previousSavedTimestamp = Date::fromUnixSeconds(1'000'000);
        state.previousSavedUptime = 100;
        state.previousSavedAcrossOpen = testCase.acrossOpen;
        if (testCase.previousBoot)
            state.previousSavedBoot = testCase.previousBoot;
        if (testCase.currentBoot)
            state.currentBoot = testCase.currentBoot;
        auto interval = capture(1'000'000 + testCase.wallDelta, 100 + testCase.uptimeDelta);
        EXPECT_EQ(assessClock(state, interval), testCase.expected) << testCase.what;
    }
    EXPECT_EQ(assessClock({}, capture(1'000'000, 100)), ClockAssessment {}) << "nothing saved before";
}

// The save path with a clock of our own for the pruning schedule.
class PruneScheduleTest : public SavingTest {
protected:
    TelemetryStore::SavedState state;
    double monotonicNow = 10'000;
    double wall = fixtureNow;
    double uptime = 5000;

    bool saveAt(double monotonic, SystemInterval interval)
    {
        monotonicNow = monotonic;
        return saveInterval(database(), state, interval, [this] { return monotonicNow; });
    }
    bool saveNextAt(double monotonic) { return saveAt(monotonic, capture(wall += 30, uptime += 30)); }
    // A sample stored 31 days before the captures, which any prune removes.
    std::int64_t addExpiredSample() { return insertSampleRow(database(), fixtureNow - 31 * dayLength, 10); }
    bool exists(std::int64_t sampleID)
    {
        return count("system_samples", "id = " + std::to_string(sampleID)) == 1;
    }
};

TEST_F(PruneScheduleTest, prunesAtTheFirstSaveThenOnceAnHour)
{
    auto expired = addExpiredSample();
    saveNextAt(10'000);
    EXPECT_FALSE(exists(expired)) << "the first save prunes";
    EXPECT_EQ(count("app_samples", "sample_id = " + std::to_string(expired)), 0);

    // 13,500 lies before the last prune: the clock restarted, so the hour starts afresh.
    struct Step {
        double monotonic;
        bool prunes;
    };
    const Step steps[] = {{11'000, false}, {13'600, false}, {13'601, true}, {13'700, false}, {13'500, true}};
    for (const auto& step : steps) {
        expired = addExpiredSample();
        saveNextAt(step.monotonic);
        EXPECT_EQ(exists(expired), !step.prunes) << "at " << step.monotonic;
    }
}

TEST_F(PruneScheduleTest, anUnfinishedPruneContinuesAtTheNextSave)
{
    saveNextAt(10'000);
    auto expired = addExpiredSample();
    state.pruneIncomplete = true;
    saveNextAt(10'001);
    EXPECT_FALSE(exists(expired));
    EXPECT_FALSE(state.pruneIncomplete);
    EXPECT_EQ(state.lastPruneUptime, 10'001);
}

TEST_F(PruneScheduleTest, aClockSuspectCaptureProtectsEarlierHistoryAndPostponesPruning)
{
    EXPECT_TRUE(saveNextAt(10'000));
    std::int64_t before = *state.previousSavedSampleID;
    auto expired = addExpiredSample();
    auto suspect = capture(wall + 106, uptime + 100);
    suspect.event = sessionEvent(SessionEventType::wake, wall + 100, uptime + 95);
    EXPECT_FALSE(saveAt(20'000, suspect)) << "older readings are being kept";
    EXPECT_TRUE(exists(expired)) << "the prune is postponed although the hour has passed";
    EXPECT_EQ(state.lastPruneUptime, 20'000);

    auto protection = database().prepare(
        "SELECT boundary_sample_id, protected_sample_id, protected_event_id FROM retention_state;", "test");
    ASSERT_TRUE(protection.next());
    EXPECT_EQ(protection.integer(0), *state.previousSavedSampleID);
    EXPECT_EQ(protection.integer(1), before);
    EXPECT_EQ(protection.integer(2), integerOf(database(), "SELECT MAX(id) FROM session_events;"));
    EXPECT_FALSE(protection.next());

    wall += 106;
    uptime += 100;
    EXPECT_FALSE(saveNextAt(20'000 + 3601)) << "the protection stays until the change is proven";
    EXPECT_FALSE(exists(expired)) << "rows newer than the protected cohort are pruned";
    EXPECT_EQ(count("system_samples", "id <= " + std::to_string(before)), 1);
}

TEST_F(PruneScheduleTest, aProvenClockChangeIsMarkedInTheSameSave)
{
    saveNextAt(10'000);
    // An expired event, not a sample: a sample here would stand between the capture and the jump.
    auto expired = insertEventRow(database(), fixtureNow - 31 * dayLength, 10);
    // The wall clock was set two days ahead 20 s after the last capture.
    constexpr double jump = 2 * dayLength;
    auto jumped = capture(wall + 30 + jump, uptime + 30);
    jumped.event = sessionEvent(SessionEventType::clockChange, wall + 20 + jump, uptime + 20);
    EXPECT_TRUE(saveAt(20'000, jumped)) << "the protection of the suspect capture is released by the proof";
    EXPECT_EQ(count("session_events", "id = " + std::to_string(expired)), 1)
        << "a capture with a clock change never prunes";

    auto mark = database().prepare("SELECT sample_id, event_id, delta FROM retention_clock_marks;", "test");
    ASSERT_TRUE(mark.next());
    EXPECT_EQ(mark.integer(0), *state.previousSavedSampleID);
    EXPECT_EQ(mark.integer(1), integerOf(database(), "SELECT MAX(id) FROM session_events;"));
    EXPECT_DOUBLE_EQ(mark.real(2), jump);
    EXPECT_EQ(count("retention_state"), 0);
}

TEST_F(SavingTest, theFirstSaveAfterABootSinceTheNewestSamplePostponesPruning)
{
    auto expired = insertSampleRow(database(), fixtureNow - 31 * dayLength, 10);
    // Saved a day ago at uptime 50; the capture's uptime is larger but it booted an hour ago.
    insertSampleRow(database(), fixtureNow - dayLength, 50);
    reopen();
    ASSERT_TRUE(store().savedState().previousSavedAcrossOpen);
    EXPECT_TRUE(store().save(capture(fixtureNow, 3600)));
    EXPECT_EQ(count("system_samples", "id = " + std::to_string(expired)), 1);
    EXPECT_EQ(count("retention_state"), 0);
}

TEST_F(SavingTest, aFailedSaveLeavesNoRowAndTheStateAsItWas)
{
    store().save(capture(fixtureNow, 1000, {application("first", 0.2)}));
    auto before = store().savedState();
    database().execute("CREATE TRIGGER refuse_app BEFORE INSERT ON app_samples WHEN NEW.app_key = 'refused' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    auto refused = capture(fixtureNow + 30, 1030, {application("refused", 0.3)});
    refused.event = sessionEvent(SessionEventType::wake, fixtureNow + 25, 1025);
    EXPECT_EQ(failureAction([&] { store().save(refused); }), "save application history");
    EXPECT_EQ(count("system_samples"), 1);
    EXPECT_EQ(count("app_samples"), 1);
    EXPECT_EQ(count("session_events"), 0);
    EXPECT_EQ(store().savedState().previousSavedSampleID, before.previousSavedSampleID);
    EXPECT_EQ(store().savedState().previousSavedTimestamp, before.previousSavedTimestamp);
    EXPECT_EQ(store().savedState().lastPruneUptime, before.lastPruneUptime);
}

TEST_F(SavingTest, anInvalidCaptureIsRefusedBeforeAnythingIsWritten)
{
    auto invalid = capture(fixtureNow, 1000);
    invalid.unallocatedShare = 0.9;
    EXPECT_EQ(failureAction([&] { store().save(invalid); }), "validate the telemetry sample");
    EXPECT_EQ(count("system_samples"), 0);
    EXPECT_FALSE(store().savedState().lastPruneUptime);
}

// A name that no row could hold is cut to fit and a bad path left out; the sample itself is saved.
TEST_F(SavingTest, anUnstorableNameOrPathCostsOnlyItself)
{
    auto process = activeProcess(31);
    process.name = std::string(65535, 'p') + "\xC3\xA9" + "tail"; // "é" straddles the limit
    process.executablePath = std::string("/usr/bin/nul\0inside", 19);
    auto app = application("org.example.long", 0.5, {process});
    app.name = std::string(100000, 'a');
    app.bundlePath = std::string(70000, '/');

    EXPECT_TRUE(store().save(capture(fixtureNow, 1000, {app})));

    EXPECT_EQ(integerOf(database(), "SELECT length(CAST(name AS BLOB)) FROM app_samples;"), 65536);
    EXPECT_EQ(count("app_samples", "bundle_path IS NULL"), 1);
    EXPECT_EQ(integerOf(database(), "SELECT length(CAST(name AS BLOB)) FROM process_samples;"), 65535);
    EXPECT_EQ(count("process_samples", "path IS NULL"), 1);
}

TEST_F(SavingTest, aCancelledSaveStoresNothing)
{
    store();
    std::stop_source source;
    source.request_stop();
    {
        CurrentTask::Scope scope(source.get_token());
        auto interval = capture(fixtureNow, 1000, {application("app", 0.5, {activeProcess(3)})});
        interval.event = sessionEvent(SessionEventType::launch, fixtureNow, 1000);
        EXPECT_THROW(store().save(interval), CancellationError);
    }
    EXPECT_EQ(count("system_samples"), 0);
    EXPECT_EQ(count("session_events"), 0);
    EXPECT_FALSE(store().savedState().previousSavedSampleID);
}

} // namespace
} // namespace jm::testing
