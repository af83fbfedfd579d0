/*
 * Checks attribution from two sides. validateIntervalInvariants takes a finished interval and
 * tests its counts, its share sums and then each app with its processes.
 * verifyAttributionEdgeCases instead runs the engine on variations of one fixture process. Its
 * baseline, that process alone, is computed first because three of the checks measure against it;
 * the other three compare with fixed limits.
 */
#include "measurement/AttributionEngine.h"
#include "measurement/RunningApplications.h"
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

// The attribution engine's output: one measured interval held to its own arithmetic, and the engine
// fed hand-built processes whose fair attribution is known.
namespace jm::CoreVerifier {
namespace {

bool isValid(double value)
{
    // NaN and both infinities fail the first test; zero is valid.
    return std::isfinite(value) && value >= 0;
}

void validateApplication(const AppInterval& app)
{
    require(isValid(app.impactScore), "An app impact score was invalid.");
    require(isValid(app.confidence) && app.confidence <= 1, "An app confidence score was invalid.");
    require(isValid(app.cpuSeconds), "An app CPU interval was invalid.");
    require(isValid(app.runningSeconds), "An app running interval was invalid.");
    // The small allowance absorbs rounding when both times are sums: 30.0000005 s in front within
    // 30 s of running still passes.
    require(isValid(app.foregroundSeconds) && app.foregroundSeconds <= app.runningSeconds + 0.000001,
        "An app foreground interval exceeded its running interval.");
    require(isValid(app.enhancedEnergyImpact), "An app Energy Impact value was invalid.");

    // Coalition aggregates stay in the process list but are not counted as tasks. Two ordinary
    // processes and one aggregate therefore need a processCount of 2.
    std::int64_t tasks = 0;
    for (const ProcessInterval& process : app.processes)
        tasks += process.isCoalitionAggregate ? 0 : 1;
    require(app.modelVersion >= 1 && app.processCount == tasks,
        "Application evidence metadata did not match its process trail.");

    for (const ProcessInterval& process : app.processes) {
        require(isValid(process.cpuSeconds), "A process CPU interval was invalid.");
        // An absent value is acceptable; only one that is present has to be finite and not
        // negative.
        require(!process.enhancedEnergyImpact || isValid(*process.enhancedEnergyImpact),
            "A process Energy Impact value was invalid.");
    }
}

// F: thirty seconds of public CPU work by a known, user-facing application.
ProcessInterval fixtureProcess()
{
    ProcessInterval process;
    process.key = {1, 1};
    process.parentPID = 1;
    process.name = "Fixture";
    process.executablePath = "/Applications/Fixture.app";
    process.app = {"fixture", "Fixture", "fixture", "/Applications/Fixture.app", 1.0, true};
    process.cpuSeconds = 30.0;
    process.activeSeconds = 30.0;
    return process;
}

// The process is taken by value, so the caller's fixture stays unchanged.
ProcessInterval withEnhanced(ProcessInterval process, double energyImpact, double cpuSeconds)
{
    process.enhancedEnergyImpact = energyImpact;
    process.enhancedCPUSeconds = cpuSeconds;
    return process;
}

// U: the same work by an unsupported identity that happens to carry the application's key.
ProcessInterval unsupportedUnderKnownKey()
{
    ProcessInterval process = fixtureProcess();
    // A different instance key keeps this process from being rejected as a duplicate of the
    // fixture.
    process.key = {2, 2};
    process.name = "Unknown";
    process.executablePath.reset();
    // The first field matches the known application's, so grouping by that key alone would merge
    // the two.
    process.app = {"fixture", "Unknown", std::nullopt, std::nullopt, 0.4, false};
    return process;
}

// Q: evidence that only an enhanced capture saw, with no parent and no public CPU.
ProcessInterval enhancedOnly()
{
    ProcessInterval process = withEnhanced(fixtureProcess(), 100.0, 1.0);
    process.parentPID = 0;
    process.executablePath.reset();
    process.cpuSeconds = 0;
    return process;
}

// The key is a parameter so that two such processes can share one call without counting as
// duplicates.
ProcessInterval extreme(ProcessInstanceKey key)
{
    ProcessInterval process = fixtureProcess();
    process.key = key;
    // Each value is finite, but adding two of them gives infinity, so plain summing would fail the
    // check.
    process.cpuSeconds = std::numeric_limits<double>::max();
    process.enhancedEnergyImpact = std::numeric_limits<double>::max();
    return process;
}

// Every process counts as readable and listed, an enhanced capture was accepted, nobody was
// observed running, and the interval lasted 30 s.
AttributionEngine::Attribution attribute(
    const std::vector<ProcessInterval>& processes, std::optional<double> enhancedCoverage = std::nullopt)
{
    const auto count = static_cast<std::int64_t>(processes.size());
    // Without enhancedCoverage the engine gets enhanced values with no time span to weigh them by.
    return AttributionEngine::attribute(
        processes, count, count, true, AppPresenceTracker::emptyDrain(), 30.0, enhancedCoverage);
}

void requireShortCaptureKeepsPublicCPU(const AttributionEngine::Attribution& baseline)
{
    // The capture saw 1 s of CPU against 30 s of public CPU. The app must report both figures
    // separately, and an Energy Impact of 0 must leave the baseline score as it was.
    const auto shortCapture = attribute({withEnhanced(fixtureProcess(), 0, 1.0)}, 1.0);
    // The emptiness tests come first because front() on an empty vector is undefined.
    require(!baseline.apps.empty() && !shortCapture.apps.empty()
            && shortCapture.apps.front().impactScore == baseline.apps.front().impactScore
            && shortCapture.apps.front().cpuSeconds == 30.0
            && shortCapture.apps.front().enhancedCPUSeconds == 1.0,
        "A short enhanced CPU capture replaced or rescaled full-interval public CPU.");
}

void requireEnergyImpactWeightedByCoverage(const AttributionEngine::Attribution& baseline)
{
    // 30 for 1 s of a 30 s interval counts as 30 × 1/30.
    const auto weighted = attribute({withEnhanced(fixtureProcess(), 30.0, 1.0)}, 1.0);
    require(!baseline.apps.empty() && !weighted.apps.empty()
            && near(weighted.apps.front().impactScore, baseline.apps.front().impactScore + 1),
        "Instantaneous Energy Impact was not weighted by its actual observation period.");
}

void requireUnsupportedIdentityStaysUnallocated(const AttributionEngine::Attribution& baseline)
{
    const auto mixed = attribute({fixtureProcess(), unsupportedUnderKnownKey()});
    // Both processes did equal work, so the known one gets half the share it gets alone. A
    // processCount of 1 shows that the other stayed out of the app's trail.
    require(mixed.apps.size() == 1 && mixed.apps.front().processCount == 1
            && near(mixed.attributedShare, baseline.attributedShare / 2),
        "A same-key unsupported identity left the unallocated remainder or entered an app trail.");
}

void requireEnhancedOnlyEvidenceNeedsTiming()
{
    const char* sentence
        = "Missing timing or one enhanced-only second invented an entire interval's coverage.";
    // The Energy Impact of 100 stays visible on the app, but without timing it earns no share of
    // the interval.
    const auto untimed = attribute({enhancedOnly()});
    require(untimed.attributedShare == 0 && !untimed.apps.empty()
            && untimed.apps.front().enhancedEnergyImpact == 100.0,
        sentence);
    const auto oneSecond = attribute({enhancedOnly()}, 1.0);
    // One second out of 30 supports a share of at most 1/30, about 0.033, and confidence has to
    // stay low as well.
    require(oneSecond.attributedShare <= 1.0 / 30 && !oneSecond.apps.empty()
            && oneSecond.apps.front().confidence < 0.05,
        sentence);
}

void requireInvalidEvidenceRejected()
{
    ProcessInterval notANumber = fixtureProcess();
    notANumber.cpuSeconds = std::numeric_limits<double>::quiet_NaN();
    for (const auto& processes :
        {std::vector {notANumber}, std::vector {fixtureProcess(), fixtureProcess()}}) {
        const auto result = attribute(processes);
        require(result.apps.empty() && result.unallocatedShare == 1.0,
            "Invalid or duplicate process evidence contaminated attribution.");
    }
}

void requireExtremeCountersStayFinite()
{
    // Coverage equals the full 30 s, so weighting by time does not shrink the extreme values
    // before they are added.
    const auto result = attribute({extreme({1, 1}), extreme({2, 2})}, 30.0);
    require(!result.apps.empty() && std::isfinite(result.apps.front().cpuSeconds)
            && std::isfinite(result.apps.front().impactScore) && std::isfinite(result.attributedShare)
            && std::fabs(result.attributedShare + result.unallocatedShare - 1) < 0.000001,
        "Extreme finite counters overflowed application totals or allocation.");
}

} // namespace

void validateIntervalInvariants(const SystemInterval& interval)
{
    require(interval.readableProcessCount <= interval.totalProcessCount,
        "Readable process count exceeded the enumerated total.");
    // Shares are floating-point results, so they are compared with a tolerance instead of exactly.
    require(near(interval.attributedShare + interval.unallocatedShare, 1),
        "Stored allocation shares did not reconcile.");
    // Without apps the sum stays 0, so the interval's attributed share must be close to 0 too.
    double appShares = 0;
    for (const AppInterval& app : interval.apps)
        appShares += app.attributedShare;
    require(near(appShares, interval.attributedShare),
        "Application shares did not reconcile with attributed impact.");
    for (const AppInterval& app : interval.apps)
        validateApplication(app);
}

void verifyAttributionEdgeCases()
{
    const auto baseline = attribute({fixtureProcess()});
    requireShortCaptureKeepsPublicCPU(baseline);
    requireEnergyImpactWeightedByCoverage(baseline);
    requireUnsupportedIdentityStaysUnallocated(baseline);
    requireEnhancedOnlyEvidenceNeedsTiming();
    requireInvalidEvidenceRejected();
    requireExtremeCountersStayFinite();
}

} // namespace jm::CoreVerifier
