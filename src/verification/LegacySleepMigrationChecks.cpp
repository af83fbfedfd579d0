#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureDatabase.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <array>

// A history from before the monotonic clock recorded a sleep the way it recorded a real clock
// change. Opening it must keep only the real backward change: the sleep becomes a recording gap and
// loses its clock mark and protection, and no migrated row passes for a monotonic latest reading.
namespace jm::CoreVerifier {
namespace {

struct LegacySample {
    double offset; // seconds after the fixture base
    double uptime;
};

// Sample 2 sleeps (the wall clock runs 3540 s ahead of uptime); sample 3 is a real backward change
// (4240 s behind). Both disagree with their predecessor, so the older version protected the one
// before each.
constexpr std::array<LegacySample, 3> legacySamples {{{0, 100}, {3600, 160}, {3000, 3800}}};

// What an older version left behind: a clock-change event with a mark and a protection for both
// samples, every row written before the monotonic clock, schema version 9.
constexpr const char* legacyScript
    = "INSERT INTO retention_state (boundary_sample_id, protected_sample_id, protected_event_id) "
      "VALUES (2, 1, 0), (3, 2, 0);\n"
      "INSERT INTO session_events (timestamp, uptime, type, detail)\n"
      "    SELECT timestamp, uptime, 'clockChange', 'Wall clock changed' "
      "FROM system_samples WHERE id IN (2, 3);\n"
      "INSERT INTO retention_clock_marks (sample_id, event_id, delta)\n"
      "    SELECT 2, id, 3540 FROM session_events WHERE uptime = 160 AND type = 'clockChange';\n"
      "INSERT INTO retention_clock_marks (sample_id, event_id, delta)\n"
      "    SELECT 3, id, -4240 FROM session_events WHERE uptime = 3800 AND type = 'clockChange';\n"
      "UPDATE system_samples SET monotonic_clock = 0;\n"
      "UPDATE session_events SET monotonic_clock = 0;\n"
      "PRAGMA user_version = 9;";

constexpr const char* protections = "SELECT COUNT(*) FROM retention_state;";
constexpr const char* backwardProtections
    = "SELECT COUNT(*) FROM retention_state WHERE boundary_sample_id = 3;";
constexpr const char* backwardMarks = "SELECT COUNT(*) FROM retention_clock_marks WHERE sample_id = 3;";
constexpr const char* marks = "SELECT COUNT(*) FROM retention_clock_marks;";
constexpr const char* sleepGaps
    = "SELECT COUNT(*) FROM session_events WHERE type = 'telemetryGap' AND uptime = 160;";
constexpr const char* backwardChanges
    = "SELECT COUNT(*) FROM session_events WHERE type = 'clockChange' AND uptime = 3800;";

} // namespace

void verifyLegacySleepMigration()
{
    FixtureFolder folder(FixtureKind::legacySleep);
    const auto database = folder.file("history.sqlite");

    TelemetryStore olderLaunch(database);
    for (const auto& sample : legacySamples)
        olderLaunch.save(batteryOnlyInterval(fixtureBase() + sample.offset, sample.uptime, 60, 0.8, true));
    executeFixtureSQL(database, legacyScript);
    require(queryFixtureInteger(database, protections) == 2,
        "The legacy retention fixture did not record both clock protections.");

    // The first launch still holds the file while the newer one migrates it.
    TelemetryStore migratingLaunch(database);
    const std::int64_t protectionsOfBackward = queryFixtureInteger(database, backwardProtections);
    const std::int64_t protectionsLeft = queryFixtureInteger(database, protections);
    const std::int64_t marksOfBackward = queryFixtureInteger(database, backwardMarks);
    const std::int64_t marksLeft = queryFixtureInteger(database, marks);
    const std::int64_t gaps = queryFixtureInteger(database, sleepGaps);
    const std::int64_t changes = queryFixtureInteger(database, backwardChanges);
    const auto latest = migratingLaunch.latestSavedReading();

    // Exactly one protection and one mark are left, and both are the backward change's.
    const std::int64_t stateCode = 10 * protectionsOfBackward + protectionsLeft;
    const std::int64_t markCode = 10 * marksOfBackward + marksLeft;
    require(stateCode == 11 && markCode == 11 && gaps == 1 && changes == 1 && !latest,
        "Migration kept sleep-caused retention protections or removed a real backward clock change.");
}

} // namespace jm::CoreVerifier
