/*
 * Builds small captures around pid 91 and checks who may own their records as that pid changes
 * hands. A capture carries verified starts, the public start times that agreed before and after
 * it, and a record counts for a process when the process's reading has that same start. Ownership
 * then goes through a resolver that remembers coalition owners between calls, so the order of
 * calls on one resolver is part of each case. A record refused an owner still gets an identity,
 * which the attribution step uses to check that its cost stays in the unallocated share.
 */
#include "base/Text.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "measurement/AppIdentity.h"
#include "measurement/AttributionEngine.h"
#include "measurement/EnhancedIdentityResolver.h"
#include "measurement/RunningApplications.h"
#include "platform/desktop/Bundles.h"
#include "platform/processes/CurrentExecutable.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A record of a helper capture may be credited to a process of the public list only when that
// process's lifetime provably spans the capture: process ids are reused, and the helper's own start
// times are in another clock.
namespace jm::CoreVerifier {
namespace {

using Resolution = EnhancedIdentityResolver::Resolution;

// One public process reading: everything but the pid, the parent and the start time is fixed.
ProcessCumulative reading(std::int32_t pid, std::uint64_t start, std::int32_t parentPID = 1,
    std::string name = "task", std::optional<std::string> executablePath = "/usr/bin/true")
{
    ProcessCumulative process;
    process.pid = pid;
    process.parentPID = parentPID;
    process.uid = 501;
    process.startAbsoluteTime = start;
    process.name = std::move(name);
    process.executablePath = std::move(executablePath);
    return process;
}

// The task entries of the coalition fixtures.
PropertyDictionary liveTask()
{
    return {{"pid", 91}, {"name", "live"}, {"started_abstime_ns", 98765}, {"energy_impact", 7}};
}

// Names pid 91 both as its own pid and as its responsible pid, so a resolver going by raw pids has
// two ways to hand it to whatever process holds 91 now.
PropertyDictionary deadTask()
{
    return {{"pid", 91}, {"name", "dead"}, {"started_abstime_ns", 12345}, {"responsible_pid", 91},
        {"is_dead", true}, {"energy_impact", 9}};
}

// Same pid as the live task, with another source start and no is_dead mark, so nothing tells which
// of the two is the current process.
PropertyDictionary otherLifetimeTask()
{
    return {{"pid", 91}, {"name", "other lifetime"}, {"started_abstime_ns", 1}, {"energy_impact", 4}};
}

PropertyDictionary otherAppTask()
{
    return {{"pid", 92}, {"name", "other app"}, {"energy_impact", 3}};
}

// A parsed capture of the given tasks whose verified starts come from a before/after pair.
EnhancedTelemetrySnapshot capture(
    const PropertyArray& tasks, const ProcessStartTimes& before, const ProcessStartTimes& after)
{
    auto snapshot = makeCoalitionSnapshotFixture(tasks);
    snapshot.verifiedProcessStarts = keepUnchangedProcessStarts(before, after);
    return snapshot;
}

// Public start 10 and source start 98765 describe the same live task in different clocks, so
// matching must go through the verified starts.
EnhancedTelemetrySnapshot snapshotL()
{
    return capture({liveTask()}, {{91, 10}}, {{91, 10}});
}

EnhancedTelemetrySnapshot snapshotA()
{
    return capture({liveTask(), otherLifetimeTask()}, {{91, 10}}, {{91, 10}});
}

// The dead task's pid now belongs to a process with public start 11, and that start is verified:
// the proof holds, but for the successor.
EnhancedTelemetrySnapshot snapshotD()
{
    return capture({deadTask()}, {{91, 11}}, {{91, 11}});
}

// Puts two pids in one coalition, which the caller gives to different owners.
EnhancedTelemetrySnapshot snapshotW()
{
    return capture({liveTask(), otherAppTask()}, {{91, 10}, {92, 20}}, {{91, 10}, {92, 20}});
}

// Live and dead records share pid 91 and its verified start of 11, so the dead one must be told
// apart by its own mark.
EnhancedTelemetrySnapshot snapshotN()
{
    return capture({liveTask(), deadTask()}, {{91, 11}}, {{91, 11}});
}

const ResolvedAppIdentity alpha {"alpha", "Alpha", "alpha", std::nullopt, 1.0, true};
const ResolvedAppIdentity beta {"beta", "Beta", "beta", std::nullopt, 1.0, true};

// Resolves a capture against one public reading per (pid, start, owner).
struct Owned {
    ProcessInstanceKey key;
    ResolvedAppIdentity identity;
};

// The resolver comes from the caller because it keeps coalition owners from one call to the next.
// Each reading and identity are made from the same key, so they match by pid and start.
Resolution resolveAgainst(EnhancedIdentityResolver& resolver, const EnhancedTelemetrySnapshot& snapshot,
    const std::vector<Owned>& owners)
{
    std::vector<ProcessCumulative> readings;
    ResolvedIdentities identities;
    for (const auto& owner : owners) {
        readings.push_back(reading(owner.key.pid, owner.key.startAbsoluteTime));
        identities.emplace(owner.key, owner.identity);
    }
    return resolver.resolve(snapshot, readings, identities);
}

bool anyUserFacingOwner(const Resolution& resolution)
{
    return std::any_of(resolution.recordOwners.begin(), resolution.recordOwners.end(),
        [](const auto& entry) { return entry.second.isUserFacing; });
}

void verifyLifetimeProof()
{
    const auto live = snapshotL();
    require(live.verifiedRecordsByPID({reading(91, 10)}).size() == 1,
        "Stable public lifetime proof was rejected because the source uses a different clock.");
    require(live.verifiedRecordsByPID({reading(91, 11)}).empty(),
        "A PID reused after the helper reply received its predecessor's evidence.");

    const char* unproven = "Missing, zero, or changed lifetime proof was accepted.";
    // In order: no reading before, none after, a start that changed from 10 to 11, and a start of
    // 0.
    const std::vector<std::pair<ProcessStartTimes, ProcessStartTimes>> pairs {
        {{}, {{91, 10}}},
        {{{91, 10}}, {}},
        {{{91, 10}}, {{91, 11}}},
        {{{91, 0}}, {{91, 0}}},
    };
    for (const auto& [before, after] : pairs) {
        auto copy = live;
        copy.verifiedProcessStarts = keepUnchangedProcessStarts(before, after);
        require(copy.verifiedRecordsByPID({reading(91, 10)}).empty(), unproven);
    }
    // A start time of 0 proves nothing, even when both readings agree on it.
    require(keepUnchangedProcessStarts({{91, 0}}, {{91, 0}}).empty(), unproven);
}

void verifyProofIsNeverPersisted()
{
    const auto live = snapshotL();
    const auto encoded = encodeEnhancedSnapshot(live);
    if (!encoded)
        throw std::runtime_error("The enhanced capture could not be encoded.");
    const auto decoded = decodeEnhancedSnapshot(*encoded);
    if (!decoded)
        throw std::runtime_error("The enhanced capture could not be decoded.");
    // Both the decoded value and the encoded text are examined, since a decoder that ignores the
    // field would hide that it had been written out.
    require(decoded->verifiedProcessStarts.empty()
            && repairUtf8(*encoded).find("verifiedProcessStarts") == std::string::npos,
        "Persisted or exported evidence retained live lifetime proof.");
}

// Returns the identity that a rejected dead task was given, for the remainder check.
ResolvedAppIdentity verifyOwnershipAcrossReuse()
{
    require(snapshotA().verifiedRecordsByPID({reading(91, 10)}).empty(),
        "Ambiguous nonterminated source lifetimes were arbitrarily selected.");

    const auto dead = snapshotD();
    EnhancedIdentityResolver fresh;
    const auto rejected = resolveAgainst(fresh, dead, {{{91, 11}, beta}});
    require(rejected.recordsByPID.empty() && rejected.recordOwners.size() == dead.processes.size()
            && !anyUserFacingOwner(rejected),
        "A dead task or raw coalition member/responsible PID borrowed a new app's identity.");

    EnhancedIdentityResolver remembering;
    // Teaches the resolver that alpha owns the coalition while 91 still has start 10, so the dead
    // record can be credited to alpha later even though beta then holds the pid.
    resolveAgainst(remembering, snapshotL(), {{{91, 10}, alpha}});
    const auto kept = resolveAgainst(remembering, dead, {{{91, 11}, beta}});
    require(kept.recordsByPID.empty()
            && std::all_of(kept.recordOwners.begin(), kept.recordOwners.end(),
                [](const auto& entry) { return entry.second.key == "alpha"; }),
        "Previously verified coalition ownership was replaced by a reused task PID.");

    // Two verified owners in one coalition cancel the remembered one, and seeing alpha alone
    // afterwards must not bring it back: the dead record could be from either application.
    resolveAgainst(remembering, snapshotW(), {{{91, 10}, alpha}, {{92, 20}, beta}});
    resolveAgainst(remembering, snapshotL(), {{{91, 10}, alpha}});
    require(!anyUserFacingOwner(resolveAgainst(remembering, dead, {{{91, 11}, beta}})),
        "A lone surviving process resurrected a conflicting cached coalition owner.");

    EnhancedIdentityResolver newcomer;
    // This one call both sees beta for the first time and meets the dead record, so an owner
    // learned from the live record must not reach back to it.
    const auto unowned = resolveAgainst(newcomer, snapshotN(), {{{91, 11}, beta}});
    auto terminated = std::find_if(unowned.recordOwners.begin(), unowned.recordOwners.end(),
        [](const auto& entry) { return entry.first.isTerminated; });
    require(terminated != unowned.recordOwners.end() && !terminated->second.isUserFacing,
        "A newly observed owner claimed a dead task before any ownership history existed.");

    require(!rejected.recordOwners.empty(), "Rejected source evidence has no unallocated identity.");
    return rejected.recordOwners.begin()->second;
}

void verifyRejectedOwnershipIsUnallocated(const ResolvedAppIdentity& rejected)
{
    const auto owned = fixtureProcess(1, "Alpha", std::nullopt, alpha);
    const auto unowned = fixtureProcess(2, rejected.name, rejected.bundlePath, rejected);
    const auto& nobody = AppPresenceTracker::emptyDrain();
    const auto both
        = AttributionEngine::attribute({owned, unowned}, 2, 2, false, nobody, std::nullopt, std::nullopt);
    const auto alone = AttributionEngine::attribute({owned}, 2, 2, false, nobody, std::nullopt, std::nullopt);
    // The size of 1 shows that the refused process got no row, and the strict comparison shows
    // that its cost was counted: dropping it would leave both shares equal.
    require(both.apps.size() == 1 && alone.unallocatedShare < both.unallocatedShare,
        "Rejected ownership evidence disappeared instead of contributing to the unallocated remainder.");
}

// With no identifier given, any bundle identifier counts as a match.
bool hasBundleIdentifier(
    const ResolvedIdentities& identities, ProcessInstanceKey key, const char* identifier = nullptr)
{
    auto entry = identities.find(key);
    if (entry == identities.end() || !entry->second.bundleIdentifier)
        return false;
    return !identifier || *entry->second.bundleIdentifier == identifier;
}

void verifyWorkspaceLifetimes()
{
    auto catalog = platform::makeSystemBundleCatalog();
    // The workspace entry gives pid 91 and no start time, so nothing in it ties it to the process
    // that started at 11; that reading's own path, /usr/bin/true, contradicts
    // /Applications/Old.app.
    const RunningApplications oldApp {
        {91, {91, "Old app", "old", "/Applications/Old.app", false, true, true}}};
    require(!hasBundleIdentifier(resolveAppIdentities({reading(91, 11)}, oldApp, *catalog), {91, 11}, "old"),
        "Workspace metadata from a former PID lifetime overrode the current executable.");

    // The parent started after the child, so the pid 92 seen now is not the child's real parent.
    const std::vector<ProcessCumulative> readings {
        reading(91, 10, 92),
        reading(92, 20, 1, "parent", platform::currentExecutablePath()),
    };
    // Any identifier on the child is a failure here, because the parent's depends on how the
    // running program is bundled.
    require(!hasBundleIdentifier(resolveAppIdentities(readings, {}, *catalog), {91, 10}),
        "A child inherited the identity of a parent PID's newer lifetime.");
}

} // namespace

void verifyProcessLifetimeProof()
{
    verifyLifetimeProof();
    verifyProofIsNeverPersisted();
    const ResolvedAppIdentity rejected = verifyOwnershipAcrossReuse();
    verifyRejectedOwnershipIsUnallocated(rejected);
    verifyWorkspaceLifetimes();
}

} // namespace jm::CoreVerifier
