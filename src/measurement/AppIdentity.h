#pragma once

#include "measurement/Records.h"
#include "platform/desktop/Bundles.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

using RunningApplications = std::unordered_map<std::int32_t, RunningAppIdentity>;
using ResolvedIdentities
    = std::unordered_map<ProcessInstanceKey, ResolvedAppIdentity, ProcessInstanceKeyHash>;

// Every process instance of a reading gets exactly one owning application, from the strongest
// evidence available: the desktop's statement that a PID is an application's main process, the
// bundle that encloses its executable (an ".app" folder, or the desktop entry that owns it), the
// bundle's metadata, and the parent chain. A pure function of its inputs and the bundle metadata
// the catalog reads; nothing survives from one call to the next.
ResolvedIdentities resolveAppIdentities(const std::vector<ProcessCumulative>& processes,
    const RunningApplications& runningApps, platform::BundleCatalog& catalog);

// The outermost ".app" folder on an executable's path, standardized; none when no component of the
// path ends in ".app". A helper nested in another application's folder belongs to the outer one.
std::optional<std::string> outermostApplicationPath(const std::string& executablePath);

} // namespace jm
