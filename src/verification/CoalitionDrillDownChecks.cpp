#include "store/ProcessEvidence.h"
#include "store/TelemetryStore.h"
#include "verification/CoreChecks.h"
#include "verification/FixtureApplication.h"
#include "verification/FixtureDatabase.h"
#include "verification/FixtureFolder.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

// An application's process drill-down stays readable when its rows include a coalition aggregate
// (a negative pid standing for the whole coalition) and a process whose stored responsible pid is
// no process id; and a store opening a history that still carries the old timestamp indexes drops
// them, even while another store holds the file open.
namespace jm::CoreVerifier {
namespace {

ProcessInterval ownerlessProcess()
{
    ProcessInterval process = fixtureProcess(101);
    process.energyNanojoules = 1000;
    process.cpuSeconds = 0.01;
    process.wakeups = 1;
    return process;
}

ProcessInterval coalitionAggregate()
{
    ProcessInterval aggregate;
    aggregate.key = {-7, 42};
    aggregate.parentPID = 0;
    aggregate.name = "Fixture coalition";
    aggregate.app = fixtureOwner();
    aggregate.wakeups = 3;
    aggregate.activeSeconds = 60;
    aggregate.coalitionID = 42;
    aggregate.isCoalitionAggregate = true;
    aggregate.enhancedEnergyImpact = 3.0;
    aggregate.enhancedCPUSeconds = 0.5;
    return aggregate;
}

SystemInterval coalitionInterval()
{
    AppInterval app = fixtureApplication(7);
    app.attributedShare = 0.3;
    app.impactScore = 1.0;
    app.confidence = 0.6;
    app.cpuSeconds = 30.0;
    app.activeSeconds = 60;
    app.runningSeconds = 60;
    app.processCount = 1; // the aggregate is no process of its own
    app.processes = {ownerlessProcess(), coalitionAggregate()};
    return withApplication(batteryOnlyInterval(fixtureBase(), 160, 60, 0.8, true), std::move(app));
}

// The saved process loses its owner, and the indexes older histories carried come back.
constexpr const char* legacyIndexScript
    = "UPDATE process_samples SET responsible_pid = -1 WHERE pid = 101;\n"
      "CREATE INDEX idx_app_timestamp_key ON app_samples(timestamp, app_key);\n"
      "CREATE INDEX idx_process_timestamp_key ON process_samples(timestamp, app_key);\n"
      "CREATE INDEX idx_process_key_timestamp ON process_samples(app_key, timestamp);";

constexpr const char* legacyIndexCount
    = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'\n"
      "AND name IN ('idx_app_timestamp_key', 'idx_process_timestamp_key', 'idx_process_key_timestamp');";

} // namespace

void verifyCoalitionDrillDown()
{
    FixtureFolder folder(FixtureKind::coalition);
    const auto database = folder.file("history.sqlite");
    TelemetryStore firstLaunch(database);
    firstLaunch.save(coalitionInterval());
    executeFixtureSQL(database, legacyIndexScript);

    TelemetryStore secondLaunch(database);
    const Date base = fixtureBase();
    auto details = secondLaunch.processEvidencePage("fixture", base - 60.0, base, 20, 0);
    const ProcessSummary* aggregate = firstWithPID(details.items, -7);
    const ProcessSummary* ownerless = firstWithPID(details.items, 101);
    require(details.totalCount == 2 && aggregate && aggregate->isCoalitionAggregate
            && aggregate->coalitionID == std::uint64_t {42} && ownerless && !ownerless->responsiblePID,
        "Coalition aggregates or ownerless process records made the process drill-down unavailable.");

    require(queryFixtureInteger(database, legacyIndexCount) == 0,
        "Unused timestamp indexes kept slowing every history save.");
}

} // namespace jm::CoreVerifier
