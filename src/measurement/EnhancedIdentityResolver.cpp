#include "measurement/EnhancedIdentityResolver.h"

#include "base/Text.h"

#include <unordered_set>

namespace jm {
namespace {

constexpr double fallbackConfidence = 0.42;

bool hasBundle(const ResolvedAppIdentity& identity)
{
    return identity.bundleIdentifier || identity.bundlePath;
}

} // namespace

std::uint64_t stableNameHash(std::string_view text)
{
    std::uint64_t hash = 0x14650FB0739D0383ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

ResolvedAppIdentity EnhancedIdentityResolver::fallbackIdentity(const EnhancedProcessRecord& record)
{
    ResolvedAppIdentity identity;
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
    std::erase_if(coalitions, [&](const auto& entry) { return !named.count(entry.first); });
}

EnhancedIdentityResolver::Resolution EnhancedIdentityResolver::resolve(
    const std::optional<EnhancedTelemetrySnapshot>& snapshot, const std::vector<ProcessCumulative>& processes,
    const ResolvedIdentities& identities)
{
    Resolution resolution;
    if (!snapshot)
        return resolution;
    if (coalitions.size() >= coalitionLimit)
        pruneToSnapshot(*snapshot);
    const auto prior = coalitions;

    resolution.recordsByPID = snapshot->verifiedRecordsByPID(processes);

    // Proven owners, and the candidates of each coalition, in the snapshot's record order.
    std::unordered_map<EnhancedProcessRecord, ResolvedAppIdentity, EnhancedRecordHash> proven;
    std::vector<std::uint64_t> coalitionOrder;
    std::unordered_map<std::uint64_t, std::vector<ResolvedAppIdentity>> candidates;
    for (const auto& record : snapshot->processes) {
        if (!record.pid)
            continue;
        auto verified = resolution.recordsByPID.find(*record.pid);
        if (verified == resolution.recordsByPID.end() || !(verified->second == record))
            continue;
        auto start = snapshot->verifiedProcessStarts.find(*record.pid);
        if (start == snapshot->verifiedProcessStarts.end())
            continue;
        auto identity = identities.find(ProcessInstanceKey {*record.pid, start->second});
        if (identity == identities.end())
            continue;
        proven[record] = identity->second;
        if (record.coalitionID && hasBundle(identity->second)) {
            auto& list = candidates[*record.coalitionID];
            if (list.empty())
                coalitionOrder.push_back(*record.coalitionID);
            list.push_back(identity->second);
        }
    }

    for (auto coalition : coalitionOrder) {
        const auto& list = candidates[coalition];
        auto existing = coalitions.find(coalition);
        if (existing == coalitions.end() && coalitions.size() > coalitionLimit - 1)
            continue;
        bool oneKey = true;
        for (const auto& candidate : list)
            oneKey = oneKey && candidate.key == list.front().key;
        if (!oneKey) {
            coalitions[coalition] = CoalitionOwner {};
            continue;
        }
        const ResolvedAppIdentity* best = &list.front();
        for (const auto& candidate : list) {
            if (candidate.confidence > best->confidence)
                best = &candidate;
        }
        if (existing != coalitions.end()
            && (existing->second.isAmbiguous() || existing->second.known->key != best->key)) {
            existing->second = CoalitionOwner {};
            continue;
        }
        coalitions[coalition] = CoalitionOwner {*best};
    }

    for (const auto& record : snapshot->processes) {
        if (auto owner = proven.find(record); owner != proven.end()) {
            resolution.recordOwners[record] = owner->second;
            continue;
        }
        if (record.coalitionID) {
            auto entry = coalitions.find(*record.coalitionID);
            if (entry != coalitions.end() && !entry->second.isAmbiguous()) {
                auto before = prior.find(*record.coalitionID);
                bool confirmed = before != prior.end() && !before->second.isAmbiguous()
                    && before->second.known->key == entry->second.known->key;
                if (record.isCoalitionAggregate || confirmed) {
                    resolution.recordOwners[record] = *entry->second.known;
                    continue;
                }
            }
        }
        resolution.recordOwners[record] = fallbackIdentity(record);
    }
    return resolution;
}

} // namespace jm
