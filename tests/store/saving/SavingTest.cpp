/*
 * Saves hand-built captures and reads the rows back with plain SQL, so that what is in the tables
 * is checked column by column. Tests on SavingTest go through the fixture's store, which keeps the
 * saved state between calls: the last sample's ID and time and the last prune. PruneScheduleTest
 * calls saveInterval directly instead, with a state and two clocks that the test sets itself. The
 * failure tests look at both sides, the tables and that state, because the two must agree after a
 * save that throws.
 */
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

// SQLite integers are signed and 64 bits wide, so this value has no stored form of its own.
// Counters that reach it are expected back as largestStored.
constexpr std::uint64_t largestCounter = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t largestStored = std::numeric_limits<std::int64_t>::max();

class SavingTest : public StoreTest {
protected:
    Database& database() { return store().database(); }
    // The default condition is true for each row, so a call with a table name alone counts the
    // whole table.
    std::int64_t count(const std::string& table, const std::string& where = "1")
    {
        return countOf(database(), table, where);
    }
};

// Unsigned 64-bit values are expected back in two ways. Counters such as energy and wakeups stop
// at the largest signed value, while the start time and coalition ID keep their bits and may read
// back negative.
TEST_F(SavingTest, writesEveryColumnAsMapped)
{
    auto process = activeProcess(77);
    process.key.startAbsoluteTime = std::uint64_t(1) << 63;
    process.energyNanojoules = largestCounter;
    process.residentBytes = largestCounter;
    process.responsiblePID = 12;
    // One bit above the signed range plus 5, so the low bits are seen to survive: the column must
    // hold the smallest signed value plus 5. A clamped ID would read the same as any other large
    // one.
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

    // The checks below go by position, so a column added to this list in the middle shifts the
    // indexes after it. The expression with IS NULL reads back as 1 when the column is empty.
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
    // No voltage is set above, and the column must then be NULL; a zero would look like a measured
    // value.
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
    // The first row of the empty system_samples table gets ID 1, which ties the application row to
    // its sample.
    EXPECT_EQ(appRow.integer(0), 1);
    EXPECT_DOUBLE_EQ(appRow.real(1), fixtureNow);
    EXPECT_EQ(appRow.text(2), "org.example.editor");
    EXPECT_EQ(appRow.text(3), "Application org.example.editor");
    EXPECT_EQ(appRow.text(4), "org.example.editor");
    EXPECT_EQ(appRow.integer(5), 1);
    EXPECT_EQ(appRow.integer(6), 7);
    // The driver is stored as text, and kernelEnergy is written under this wording. Changing the
    // text would separate new rows from those already saved.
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
    // 2^63 has just the top bit set, which as a signed value is the smallest one. Keeping the bits
    // lets different start times above the signed range stay different.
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
    // The prefixes a, b and c make the sorted rows come back in the order in which the expected
    // list is written.
    auto rows
        = database().prepare("SELECT app_key, presence_observed FROM app_samples ORDER BY app_key;", "test");
    std::vector<std::pair<std::string, std::int64_t>> stored;
    while (rows.next())
        stored.emplace_back(rows.text(0), rows.integer(1));
    EXPECT_EQ(stored,
        (std::vector<std::pair<std::string, std::int64_t>> {{"a.none", 0}, {"b.both", 1}, {"c.running", 2}}));
}

// Each case changes one thing in a process that has resident memory but no CPU time, and checks
// whether that alone earns it a row. The first case changes nothing and proves that the starting
// point is not stored.
TEST_F(SavingTest, storesOnlyProcessesWithActivity)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(ProcessInterval&);
        bool stored;
    };
    // For the coalition, having an ID is what counts, so even 0 gets the process stored. The
    // enhanced figures work the other way: being present with a value of zero is not activity, and
    // one has to be above zero.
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
        // Both clocks move on by 30 seconds for each case, so the captures follow one another as
        // they would in a single run.
        store().save(capture(wall += 30, uptime += 30, {application("app", 0.5, {process})}));
        // All cases share one database, so the count is narrowed to the sample just saved. Rows of
        // earlier cases would otherwise be counted too.
        std::int64_t sampleID = *store().savedState().previousSavedSampleID;
        EXPECT_EQ(
            count("process_samples", "sample_id = " + std::to_string(sampleID)), testCase.stored ? 1 : 0)
            << testCase.what;
    }
}

// The capture's first event must come before its later ones in ID order, each with its own uptime
// and not that of the capture, which is 1000 here.
TEST_F(SavingTest, writesTheCapturesEventsInOrder)
{
    auto interval = capture(fixtureNow, 1000);
    interval.event = sessionEvent(SessionEventType::wake, fixtureNow - 20, 980, "woke");
    interval.laterEvents = {sessionEvent(SessionEventType::unplugged, fixtureNow - 10, 990),
        sessionEvent(SessionEventType::charging, fixtureNow - 5, 995, "plugged in")};
    store().save(interval);
    // This capture carries no event. The final check that no fourth row follows shows that such a
    // save adds none.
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

// Each sample keeps what dates it: its boot, whether the kernel held its wall clock
// synchronized, and whether the run that saved it also saved the sample before it.
TEST_F(SavingTest, keepsEachSamplesBootAndClockFacts)
{
    const std::string boot = "0c9e7d1a-2b3c-4d5e-8f60-718293a4b5c6";
    auto synchronized = capture(fixtureNow, 100);
    synchronized.clockSynchronized = true;
    {
        // The block ends this store before the next one opens the same file, which is what makes
        // the later save a different run.
        TelemetryStore first(databasePath, boot);
        first.save(capture(fixtureNow - 30, 70));
        first.save(synchronized);
        auto event = capture(fixtureNow + 30, 130);
        event.event = sessionEvent(SessionEventType::wake, fixtureNow + 20, 120);
        first.save(event);
    }
    {
        // A store that is given no boot still reads the fingerprint saved by the run before it,
        // but must not copy it to its own sample, whose column stays NULL.
        TelemetryStore unaware(databasePath);
        EXPECT_EQ(unaware.latestSavedReading()->bootFingerprint, bootFingerprint(boot));
        unaware.save(capture(fixtureNow + 60, 160));
    }
    auto rows = database().prepare(
        "SELECT boot_fingerprint, clock_synchronized, continues_run FROM system_samples ORDER BY id;",
        "test");
    // The first row starts a run, so it continues nothing. The second and third follow it in the
    // same store and get 1, and only the second has a synchronized clock. The fourth is the first
    // save of the second store, so it is back to 0.
    const std::tuple<std::optional<std::int64_t>, int, int> expected[] = {{bootFingerprint(boot), 0, 0},
        {bootFingerprint(boot), 1, 1}, {bootFingerprint(boot), 0, 1}, {std::nullopt, 0, 0}};
    for (const auto& [fingerprint, synced, continues] : expected) {
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.isNull(0) ? std::nullopt : std::optional(rows.integer(0)), fingerprint);
        EXPECT_EQ(rows.integer(1), synced);
        EXPECT_EQ(rows.integer(2), continues);
    }
    EXPECT_FALSE(rows.next());
    // The event came with the third capture and must point at that sample's row.
    EXPECT_EQ(integerOf(database(), "SELECT sample_id FROM session_events;"), 3);
}

// The save path with clocks of our own for the pruning schedule.
class PruneScheduleTest : public SavingTest {
protected:
    // Starts empty, as for a run that has saved nothing yet, and is carried from one save to the
    // next by saveInterval.
    TelemetryStore::SavedState state;
    double uptimeNow = 10'000;
    double awakeNow = 10'000;
    double wall = fixtureNow;
    // The uptime written in the captures, kept apart from uptimeNow, which the pruning schedule
    // reads. A test can move the schedule's clock back while the captures still advance.
    double uptime = 5000;

    // The two lambdas read the members when they are called, so a test sets awakeNow before the
    // save and it takes effect without further wiring.
    bool saveAt(double bootUptime, SystemInterval interval)
    {
        uptimeNow = bootUptime;
        return saveInterval(
            database(), state, interval, {[this] { return uptimeNow; }, [this] { return awakeNow; }});
    }
    bool saveNextAt(double bootUptime, bool synchronized = true)
    {
        auto interval = capture(wall += 30, uptime += 30);
        interval.clockSynchronized = synchronized;
        return saveAt(bootUptime, interval);
    }
    // An event an older version saved 31 days before the captures, which any prune removes once
    // a synchronized capture dates the present.
    std::int64_t addExpired() { return insertEventRow(database(), fixtureNow - 31 * dayLength, 10); }
    bool exists(std::int64_t eventID)
    {
        return count("session_events", "id = " + std::to_string(eventID)) == 1;
    }
};

TEST_F(PruneScheduleTest, prunesAtTheFirstSaveThenOnceAnHour)
{
    auto expired = addExpired();
    saveNextAt(10'000);
    EXPECT_FALSE(exists(expired)) << "the first save prunes";

    // 13,500 lies before the last prune: the clock restarted, so the hour starts afresh.
    struct Step {
        double uptime;
        bool prunes;
    };
    // The last prune was at 10,000. At 13,600 exactly 3,600 seconds have passed, which is not yet
    // enough; 13,601 is the first that prunes. From there 13,700 is 99 seconds on, and 13,500 lies
    // behind it.
    const Step steps[] = {{11'000, false}, {13'600, false}, {13'601, true}, {13'700, false}, {13'500, true}};
    for (const auto& step : steps) {
        // A fresh row for each step, since a prune in an earlier step has removed the previous
        // one.
        expired = addExpired();
        saveNextAt(step.uptime);
        EXPECT_EQ(exists(expired), !step.prunes) << "at " << step.uptime;
    }
}

TEST_F(PruneScheduleTest, anUnfinishedPruneContinuesAtTheNextSave)
{
    saveNextAt(10'000);
    auto expired = addExpired();
    // Only one second passes between the two saves, so the hour cannot explain the second prune;
    // this flag must. The save then clears it and records its own time as the last prune.
    state.pruneIncomplete = true;
    saveNextAt(10'001);
    EXPECT_FALSE(exists(expired));
    EXPECT_FALSE(state.pruneIncomplete);
    EXPECT_EQ(state.lastPruneUptime, 10'001);
}

// Before network time the prune waits until the boot has been awake an hour: time asleep does
// not count, and a run of the program that starts late in the boot need not wait again.
TEST_F(PruneScheduleTest, waitsForAnHourAwakeUnlessTheClockIsSynchronized)
{
    auto expired = addExpired();
    awakeNow = 300;
    saveNextAt(3 * 3600, false);
    EXPECT_TRUE(exists(expired)) << "three hours of uptime, but five minutes awake";
    saveNextAt(3 * 3600 + 30, true);
    EXPECT_FALSE(exists(expired)) << "synchronized: no wait";

    // An empty state stands for a restarted program. With the old one the prune at 10,830 would be
    // remembered, and 14,400 is just 3,570 seconds later, so no prune would be due.
    state = {};
    expired = addExpired();
    awakeNow = 3601;
    saveNextAt(4 * 3600, false);
    EXPECT_FALSE(exists(expired)) << "a new run, the boot awake for over an hour";
}

TEST_F(SavingTest, aFailedSaveLeavesNoRowAndTheStateAsItWas)
{
    store().save(capture(fixtureNow, 1000, {application("first", 0.2)}));
    auto before = store().savedState();
    // The trigger lets the save begin and then makes it fail at the application row, so the counts
    // below show whether the rest of that capture was undone.
    database().execute("CREATE TRIGGER refuse_app BEFORE INSERT ON app_samples WHEN NEW.app_key = 'refused' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    auto refused = capture(fixtureNow + 30, 1030, {application("refused", 0.3)});
    refused.event = sessionEvent(SessionEventType::wake, fixtureNow + 25, 1025);
    EXPECT_EQ(failureAction([&] { store().save(refused); }), "save application history");
    EXPECT_EQ(count("system_samples"), 1);
    EXPECT_EQ(count("app_samples"), 1);
    EXPECT_EQ(count("session_events"), 0);
    // The state must still name the sample that is in the table, not the one that was rolled back.
    EXPECT_EQ(store().savedState().previousSavedSampleID, before.previousSavedSampleID);
    EXPECT_EQ(store().savedState().previousSavedTimestamp, before.previousSavedTimestamp);
    EXPECT_EQ(store().savedState().lastPruneUptime, before.lastPruneUptime);
}

TEST_F(SavingTest, anInvalidCaptureIsRefusedBeforeAnythingIsWritten)
{
    auto invalid = capture(fixtureNow, 1000);
    // The capture has no applications, and leaving only 0.9 of the impact unallocated makes
    // validation refuse it.
    invalid.unallocatedShare = 0.9;
    EXPECT_EQ(failureAction([&] { store().save(invalid); }), "validate the telemetry sample");
    EXPECT_EQ(count("system_samples"), 0);
    // A refused capture must not count as a prune either, or the next good save would wait an hour
    // for its own.
    EXPECT_FALSE(store().savedState().lastPruneUptime);
}

// A name that no row could hold is cut to fit and a bad path left out; the sample itself is saved.
TEST_F(SavingTest, anUnstorableNameOrPathCostsOnlyItself)
{
    auto process = activeProcess(31);
    // The limit is 65,536 bytes and the two-byte character begins at the last of them. Cutting
    // there would leave half a character, so the name ends before it, at 65,535 bytes.
    process.name = std::string(65535, 'p') + "\xC3\xA9" + "tail"; // "é" straddles the limit
    // The length is passed because a plain literal would end at the embedded null: 12 characters,
    // the null and 6 more make 19.
    process.executablePath = std::string("/usr/bin/nul\0inside", 19);
    auto app = application("org.example.long", 0.5, {process});
    app.name = std::string(100000, 'a');
    // Too long, like the name above, but a shortened path would point somewhere else, so the
    // column is left NULL.
    app.bundlePath = std::string(70000, '/');

    EXPECT_TRUE(store().save(capture(fixtureNow, 1000, {app})));

    // length() counts characters for text, so the cast to a blob is needed to get bytes.
    EXPECT_EQ(integerOf(database(), "SELECT length(CAST(name AS BLOB)) FROM app_samples;"), 65536);
    EXPECT_EQ(count("app_samples", "bundle_path IS NULL"), 1);
    EXPECT_EQ(integerOf(database(), "SELECT length(CAST(name AS BLOB)) FROM process_samples;"), 65535);
    EXPECT_EQ(count("process_samples", "path IS NULL"), 1);
}

TEST_F(SavingTest, aCancelledSaveStoresNothing)
{
    // Asking for the store here finishes whatever its first use does before the cancelled token is
    // in force, so the exception below comes from the save.
    store();
    std::stop_source source;
    source.request_stop();
    {
        // The token applies until the block ends, which leaves the counting queries after it
        // uncancelled.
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
