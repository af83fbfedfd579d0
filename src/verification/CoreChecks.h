#pragma once

#include "measurement/DashboardRecords.h"
#include "measurement/Records.h"
#include "measurement/RunningApplications.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>

// The check groups of the core self-verification, in the order the run calls them. Each returns
// when every invariant it names holds and throws at the first one that does not: a
// `VerificationError` with the sentence that names it, or the production code's own error. None
// prints anything.
namespace jm::CoreVerifier {

// On the main thread.
void verifyPresence();
void verifyProcessEnumeration();
void verifyCurrentEnergyImpact();
void verifyBatteryDropAndTimeline();
void verifyPresentation();
void verifyHistoryLockSafety();
void verifySourceBoundaries();
// Operates the main model on a fixture history while the event loop runs; returns the summary
// "rapid-range+app+coherent-pages+retained-expansion+absent-app+retry+frozen-review".
QCoro::Task<std::string> verifyInteractions();

// On the store thread, one after another.
void verifyCPUClockNormalization();
void verifyProcessLifetimeProof();
// Samples the real machine twice with the production engine and returns the second interval.
SystemInterval verifyAttributionAndLifecycle(const RunningApplications& identities);
void validateIntervalInvariants(const SystemInterval& interval);

struct HistoryResult {
    DashboardSnapshot snapshot;
    std::int64_t sampleCount = 0; // the 30-day sample count the check requires
    std::int64_t slowestQueryMilliseconds = 0; // the slowest fixed-window query, in whole ms
};
HistoryResult verifyHistoryDatabase(const SystemInterval& liveInterval);

void verifySessionEventClassification();
void verifyNestedHelperOwnership();
void verifyAnalysisWindows();
void verifyMultiWindowForecast();
void verifyAttributionEdgeCases();
void verifyHelperOwnershipStability();
void verifyForecastRefusals();
// Called by the live check with a battery reading: four falling readings a minute apart must not be
// enough for a forecast. Checks nothing when the reading has no level.
void verifyShortHistoryForecastGate(const BatterySnapshot& battery);
void verifyBatteryDropAccounting();
void verifyRetainedGap();
void verifyHelperApprovalPolicy();
void verifyRanges(const SystemInterval& liveInterval);
void verifyRetentionClockSafety();
void verifyLegacySleepMigration();
void verifyMixedModelHistory();
void verifyCPUHistoryAvailability();
void verifyCoalitionDrillDown();
void verifyFutureSchemaRefusal();
void verifyFileSecurity();
// "fixture+storage", with ";live-parser:…" when a saved live capture is supplied.
std::string verifyLivePowermetricsCapture();
// "fixture", or "real-copy" when a copy of a real history is supplied.
std::string verifyDatabaseCopyMigration();

} // namespace jm::CoreVerifier
