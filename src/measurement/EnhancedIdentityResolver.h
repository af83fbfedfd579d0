#pragma once

#include "measurement/AppIdentity.h"
#include "measurement/Records.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jm {

// Decides which enhanced records may be credited to which live process, learns which application
// owns each coalition from members whose ownership is proven, remembers those owners across
// captures, and gives every record an owner: its proven process's identity, its coalition's known
// owner, or a fallback identity that attribution never credits to an application.
class EnhancedIdentityResolver {
public:
    static constexpr std::size_t coalitionLimit = 4096;

    // A coalition's owner: known, or (none) ambiguous for good once two keys met.
    struct CoalitionOwner {
        std::optional<ResolvedAppIdentity> known;
        bool isAmbiguous() const { return !known; }
        bool operator==(const CoalitionOwner&) const = default;
    };

    struct Resolution {
        std::unordered_map<std::int32_t, EnhancedProcessRecord> recordsByPID;
        std::unordered_map<EnhancedProcessRecord, ResolvedAppIdentity, EnhancedRecordHash> recordOwners;
    };

    std::unordered_map<std::uint64_t, CoalitionOwner> coalitions;

    Resolution resolve(const std::optional<EnhancedTelemetrySnapshot>& snapshot,
        const std::vector<ProcessCumulative>& processes, const ResolvedIdentities& identities);

    void forgetAll() { coalitions.clear(); }

    static ResolvedAppIdentity fallbackIdentity(const EnhancedProcessRecord& record);

private:
    void pruneToSnapshot(const EnhancedTelemetrySnapshot& snapshot);
};

// FNV-1a over the UTF-8 bytes with this system's own basis 0x14650FB0739D0383; the same in every run.
std::uint64_t stableNameHash(std::string_view text);

} // namespace jm
