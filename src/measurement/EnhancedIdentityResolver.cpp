/*
 * Assigns an application identity to each process record of an enhanced telemetry snapshot.
 * resolve first proves owners for records tied to a verified process instance, then learns from
 * them who owns each coalition, and last gives every record its proven owner, its coalition's
 * owner or a fallback. The coalitions map is the state that lasts between calls, so a result
 * depends on earlier snapshots as well as the current one.
 */
#include "measurement/EnhancedIdentityResolver.h"

#include "base/Text.h"

#include <unordered_set>

namespace jm {
namespace {

constexpr double fallbackConfidence = 0.42;

// Either a bundle identifier or a path is enough for an identity to speak for its coalition.
bool hasBundle(const ResolvedAppIdentity& identity)
{
    return identity.bundleIdentifier || identity.bundlePath;
}

using CoalitionOwners = std::unordered_map<std::uint64_t, EnhancedIdentityResolver::CoalitionOwner>;

// Proven owners, and the candidates of each coalition, in the snapshot's record order.
struct ProvenOwners {
    std::unordered_map<EnhancedProcessRecord, ResolvedAppIdentity, EnhancedRecordHash> byRecord;
    std::vector<std::uint64_t> coalitionOrder;
    std::unordered_map<std::uint64_t, std::vector<ResolvedAppIdentity>> candidates;
};

// A record's owner is proven when it is the verified record of its PID, its process start is
// verified, and that process instance has a resolved identity.
ProvenOwners proveOwners(const EnhancedTelemetrySnapshot& snapshot,
    const std::unordered_map<std::int32_t, EnhancedProcessRecord>& recordsByPID,
    const ResolvedIdentities& identities)
{
    ProvenOwners proven;
    for (const auto& record : snapshot.processes) {
        if (!record.pid)
            continue;
        auto verified = recordsByPID.find(*record.pid);
        // Several records may carry the same PID; only the one equal to the verified record goes
        // on.
        if (verified == recordsByPID.end() || !(verified->second == record))
            continue;
        auto start = snapshot.verifiedProcessStarts.find(*record.pid);
        if (start == snapshot.verifiedProcessStarts.end())
            continue;
        // The key pairs the PID with its start, so a process that reuses a PID does not inherit
        // the identity of the earlier one.
        auto identity = identities.find(ProcessInstanceKey {*record.pid, start->second});
        if (identity == identities.end())
            continue;
        proven.byRecord[record] = identity->second;
        // An identity without a bundle still owns its own record but is no candidate for the
        // coalition.
        if (record.coalitionID && hasBundle(identity->second)) {
            auto& list = proven.candidates[*record.coalitionID];
            if (list.empty())
                proven.coalitionOrder.push_back(*record.coalitionID);
            list.push_back(identity->second);
        }
    }
    return proven;
}

// A coalition whose candidates share one key is owned by the most confident of them; one whose
// candidates disagree, or disagree with the owner learnt before, is ambiguous for good. No new
// coalition is learnt past the limit.
void learnCoalitionOwners(CoalitionOwners& coalitions, const ProvenOwners& proven)
{
    for (auto coalition : proven.coalitionOrder) {
        const auto& list = proven.candidates.at(coalition);
        auto existing = coalitions.find(coalition);
        // At the limit new coalitions are skipped, while those already held can still be updated
        // or become ambiguous.
        if (existing == coalitions.end() && coalitions.size() > EnhancedIdentityResolver::coalitionLimit - 1)
            continue;
        bool oneKey = true;
        for (const auto& candidate : list)
            oneKey = oneKey && candidate.key == list.front().key;
        if (!oneKey) {
            coalitions[coalition] = EnhancedIdentityResolver::CoalitionOwner {};
            continue;
        }
        const ResolvedAppIdentity* best = &list.front();
        for (const auto& candidate : list) {
            // The strict comparison keeps the earliest candidate on a tie: confidences 0.6, 0.9
            // and 0.9 pick the second.
            if (candidate.confidence > best->confidence)
                best = &candidate;
        }
        // The ambiguity test comes first, because an ambiguous entry has no known owner to compare
        // keys with.
        if (existing != coalitions.end()
            && (existing->second.isAmbiguous() || existing->second.known->key != best->key)) {
            existing->second = EnhancedIdentityResolver::CoalitionOwner {};
            continue;
        }
        coalitions[coalition] = EnhancedIdentityResolver::CoalitionOwner {*best};
    }
}

// Its proven owner; else its coalition's known owner, for the coalition's own aggregate or where
// the owner was already known before this capture; else the fallback.
ResolvedAppIdentity ownerOf(const EnhancedProcessRecord& record, const ProvenOwners& proven,
    const CoalitionOwners& coalitions, const CoalitionOwners& prior)
{
    if (auto owner = proven.byRecord.find(record); owner != proven.byRecord.end())
        return owner->second;
    if (record.coalitionID) {
        auto entry = coalitions.find(*record.coalitionID);
        if (entry != coalitions.end() && !entry->second.isAmbiguous()) {
            auto before = prior.find(*record.coalitionID);
            // The owner must have had the same key before this snapshot. A coalition learnt just
            // now therefore covers its aggregate record, while its other unproven records wait
            // until a later snapshot.
            bool confirmed = before != prior.end() && !before->second.isAmbiguous()
                && before->second.known->key == entry->second.known->key;
            if (record.isCoalitionAggregate || confirmed)
                return *entry->second.known;
        }
    }
    return EnhancedIdentityResolver::fallbackIdentity(record);
}

} // namespace

std::uint64_t stableNameHash(std::string_view text)
{
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    // Each byte is mixed in before the multiplication, which wraps modulo 2^64. Reading bytes as
    // unsigned keeps the result for non-ASCII names the same whether or not the platform's char is
    // signed.
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

ResolvedAppIdentity EnhancedIdentityResolver::fallbackIdentity(const EnhancedProcessRecord& record)
{
    ResolvedAppIdentity identity;
    // The coalition takes precedence over the PID, so unresolved members of one coalition share a
    // key. The prefixes keep coalition 42 apart from PID 42.
    if (record.coalitionID)
        identity.key = "coalition:" + formatUnsigned(*record.coalitionID);
    else if (record.pid)
        identity.key = "pid:" + formatInteger(*record.pid);
    else
        identity.key = "enhanced-name:" + record.name;
    identity.name = record.name;
    identity.confidence = fallbackConfidence;
    identity.isUserFacing = false;
    return identity;
}

void EnhancedIdentityResolver::pruneToSnapshot(const EnhancedTelemetrySnapshot& snapshot)
{
    std::unordered_set<std::uint64_t> named;
    for (const auto& record : snapshot.processes) {
        if (record.coalitionID)
            named.insert(*record.coalitionID);
    }
    // Ambiguous entries are dropped here too, so a coalition that was absent from this snapshot
    // can be learnt afresh if it returns.
    std::erase_if(coalitions, [&](const auto& entry) { return !named.count(entry.first); });
}

EnhancedIdentityResolver::Resolution EnhancedIdentityResolver::resolve(
    const std::optional<EnhancedTelemetrySnapshot>& snapshot, const std::vector<ProcessCumulative>& processes,
    const ResolvedIdentities& identities)
{
    Resolution resolution;
    if (!snapshot)
        return resolution;
    // Pruning waits until the map is full, so until then owners survive snapshots that do not
    // mention their coalition.
    if (coalitions.size() >= coalitionLimit)
        pruneToSnapshot(*snapshot);
    // The copy must be made before learning; otherwise every owner learnt from this snapshot would
    // look as if it had been known before.
    const auto prior = coalitions;
    resolution.recordsByPID = snapshot->verifiedRecordsByPID(processes);
    ProvenOwners proven = proveOwners(*snapshot, resolution.recordsByPID, identities);
    learnCoalitionOwners(coalitions, proven);
    // Owners are handed out after the whole snapshot has been learnt from, so a record benefits
    // from proof that appears later in the list.
    for (const auto& record : snapshot->processes)
        resolution.recordOwners[record] = ownerOf(record, proven, coalitions, prior);
    return resolution;
}

} // namespace jm
