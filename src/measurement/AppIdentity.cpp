/*
 * Gives each process of a snapshot the application it belongs to, with a confidence. The facts
 * shared by all processes are built first: a PID index, the nested applications, the identities of
 * running applications and one owner for each of their bundles. Then each process is resolved by
 * trying its bundle and its parent, walking up the process tree by recursion. The order of these
 * steps matters, because path lookups are cached and rely on the nested applications being
 * complete. Answers are memoized along the way, so a parent shared by many children is normally
 * resolved once.
 */
#include "measurement/AppIdentity.h"

#include "base/ApplicationFolder.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "measurement/RunningApplications.h"

#include <algorithm>
#include <unordered_set>

namespace jm {
namespace {

constexpr double mainProcessConfidence = 1.0;
constexpr double bundleConfidence = 0.94;
// Applied once for each step away from the bundle: children of a main process get 0.86, then about
// 0.74 and 0.64, and from the fourth level on the floor of 0.58, since 0.64 * 0.86 would be about
// 0.55.
constexpr double inheritedConfidenceFactor = 0.86;
constexpr double inheritedConfidenceFloor = 0.58;
// Stays below the inheritance floor, so a guess from the process alone ranks under an identity
// taken from a parent.
constexpr double fallbackConfidence = 0.42;
constexpr std::size_t longestParentWalk = 64;

// A fallback identity has neither field, so it is not handed down: the child of an unidentified
// parent gets a fallback of its own, not the parent's name.
bool isUsable(const ResolvedAppIdentity& identity)
{
    return identity.bundleIdentifier || identity.bundlePath;
}

// One call's working state. Every map lives for one resolution only.
class IdentityResolution {
public:
    IdentityResolution(const std::vector<ProcessCumulative>& processes,
        const RunningApplications& runningApps, platform::BundleCatalog& catalog)
        : processes_(processes)
        , runningApps_(runningApps)
        , catalog_(catalog)
    { }

    ResolvedIdentities run()
    {
        indexProcessesByPID();
        collectNestedBundlePaths();
        identifyRunningApplications();
        chooseBundleOwners();
        ResolvedIdentities result;
        result.reserve(processes_.size());
        // Walks the full list, not the PID index, so an older lifetime that lost its PID to a
        // newer one still gets an entry. The empty set marks this as the start of a walk.
        for (const auto& process : processes_)
            result[process.key()] = inheritParentIdentity(process, {});
        return result;
    }

private:
    // When a PID occurs twice, the newer lifetime wins; on equal start times the first record stays.
    void indexProcessesByPID()
    {
        for (const auto& process : processes_) {
            auto [entry, inserted] = processesByPID_.try_emplace(process.pid, &process);
            if (!inserted && process.startAbsoluteTime > entry->second->startAbsoluteTime)
                entry->second = &process;
        }
    }

    // Applications the desktop reports in their own right although they lie inside another ".app"
    // stay their own owners.
    void collectNestedBundlePaths()
    {
        for (const auto& [pid, app] : runningApps_) {
            if (!app.isPrimaryApplication || !app.bundleURL)
                continue;
            std::string bundle = standardizePath(*app.bundleURL);
            auto outermost = outermostApplicationPath(bundle);
            if (!outermost || *outermost == bundle)
                continue;
            // With "/X.app/Contents/Y.app" reported as a primary application, the outermost path
            // is "/X.app", so the inner one is recorded and later wins for executables below it.
            nestedBundlePaths_.push_back(bundle);
        }
    }

    void identifyRunningApplications()
    {
        for (const auto& [pid, process] : processesByPID_) {
            auto app = runningApps_.find(pid);
            if (app == runningApps_.end() || !app->second.isPrimaryApplication || !process->executablePath
                || !app->second.bundleURL)
                continue;
            // The application counts only if its executable resolves to the same bundle the
            // desktop reports. Otherwise the process takes the general route in the last step.
            auto bundle = owningBundle(*process);
            if (!bundle || *bundle != standardizePath(*app->second.bundleURL))
                continue;
            auto identity = runningApplicationIdentity(app->second, *bundle);
            // Stored under the process key, so the main process keeps confidence 1.0 through the
            // memo, while other processes in its bundle get at most 0.94.
            directIdentities_[process->key()] = identity;
            identitiesByBundle_[*bundle].push_back(identity);
            bundleOrder_.push_back(*bundle);
        }
    }

    ResolvedAppIdentity runningApplicationIdentity(const RunningAppIdentity& app, const std::string& bundle)
    {
        ResolvedAppIdentity identity;
        identity.name = app.name;
        identity.bundleIdentifier = app.bundleIdentifier;
        // The bundle is opened only when the desktop gave no identifier. In that case its display
        // name, or else its plain name, also replaces the desktop's name.
        if (!app.bundleIdentifier) {
            if (const auto* info = openBundle(bundle)) {
                identity.bundleIdentifier = info->identifier;
                if (auto name = info->displayName ? info->displayName : info->name)
                    identity.name = *name;
            }
        }
        // The same rule as in describeBundle, identifier first and bundle path second, so both
        // routes yield the same key for the same application.
        identity.key = identity.bundleIdentifier.value_or(bundle);
        identity.bundlePath = bundle;
        identity.confidence = mainProcessConfidence;
        identity.isUserFacing = app.isUserFacing;
        return identity;
    }

    void chooseBundleOwners()
    {
        for (const auto& bundle : bundleOrder_) {
            // A bundle appears in the list once for each of its running applications; it is
            // decided at the first and skipped after that.
            if (bundleOwners_.count(bundle) || ambiguousBundles_.count(bundle))
                continue;
            const auto& identities = identitiesByBundle_[bundle];
            bool oneKey = std::all_of(identities.begin(), identities.end(),
                [&](const ResolvedAppIdentity& identity) { return identity.key == identities.front().key; });
            // Two applications in one bundle with different keys leave no single owner. Processes
            // there are then matched only through a parent in the same bundle, or fall back.
            if (!oneKey) {
                ambiguousBundles_.insert(bundle);
                continue;
            }
            // The smallest name wins rather than the first entry, because the identities were
            // gathered in the unspecified order of a hash map.
            const ResolvedAppIdentity* owner = &identities.front();
            for (const auto& identity : identities) {
                if (identity.name < owner->name)
                    owner = &identity;
            }
            ResolvedAppIdentity chosen = *owner;
            chosen.confidence = bundleConfidence;
            bundleOwners_[bundle] = chosen;
        }
    }

    // The bundle that owns a process: the nested application it lies in, else the outermost ".app"
    // on its executable path, else the desktop entry the catalog names for it.
    std::optional<std::string> owningBundle(const ProcessCumulative& process)
    {
        if (process.executablePath) {
            if (auto bundle = owningBundleURL(*process.executablePath))
                return bundle;
        }
        return catalog_.owningEntryPath(process.pid, process.executablePath);
    }

    std::optional<std::string> owningBundleURL(const std::string& executablePath)
    {
        auto cached = bundleCache_.find(executablePath);
        if (cached != bundleCache_.end())
            return cached->second;
        std::string path = standardizePath(executablePath);
        const std::string* nested = nullptr;
        for (const auto& candidate : nestedBundlePaths_) {
            // The added slash keeps "/X.app/Y.app" from matching "/X.app/Y.app2/run". Among
            // several matches the longest path, the innermost application, wins.
            if (startsWith(path, candidate + "/") && (!nested || candidate.size() > nested->size()))
                nested = &candidate;
        }
        std::optional<std::string> answer
            = nested ? std::optional(*nested) : outermostApplicationPath(executablePath);
        // A missing bundle is cached too. Entries are never invalidated, so the nested paths must
        // not change after the first lookup.
        bundleCache_.emplace(executablePath, answer);
        return answer;
    }

    const platform::BundleInfo* openBundle(const std::string& bundle)
    {
        // An empty entry is inserted before the catalog is asked, so a bundle that fails to open
        // is tried once only. The returned pointer stays valid while the map grows, as
        // unordered_map does not move its elements.
        auto [entry, inserted] = openedBundles_.try_emplace(bundle);
        if (inserted)
            entry->second = catalog_.open(bundle);
        return entry->second ? &*entry->second : nullptr;
    }

    // The parent's identity, if the parent may be inherited from: a real parent (not the init
    // process), not already on this walk, still listed, and not a newer lifetime of a reused PID.
    std::optional<ResolvedAppIdentity> parentIdentity(
        const ProcessCumulative& process, const std::unordered_set<std::int32_t>& visited)
    {
        // The visited set ends cycles in the parent links, and its size caps the recursion at 64
        // levels.
        if (process.parentPID < 2 || visited.size() >= longestParentWalk || visited.count(process.parentPID))
            return std::nullopt;
        auto parent = processesByPID_.find(process.parentPID);
        // Equal start times are accepted; only a parent that started later than its child is
        // rejected.
        if (parent == processesByPID_.end() || parent->second->startAbsoluteTime > process.startAbsoluteTime)
            return std::nullopt;
        auto walk = visited;
        walk.insert(process.pid);
        auto identity = inheritParentIdentity(*parent->second, walk);
        return isUsable(identity) ? std::optional(identity) : std::nullopt;
    }

    ResolvedAppIdentity remember(const ProcessCumulative& process, ResolvedAppIdentity identity)
    {
        directIdentities_[process.key()] = identity;
        return identity;
    }

    // Tries, in order, the memo, a parent in the same bundle, the bundle's owner, the bundle's own
    // description, any usable parent at reduced confidence, and last the process itself. An
    // ambiguous bundle skips the description and the parent from elsewhere.
    ResolvedAppIdentity inheritParentIdentity(
        const ProcessCumulative& process, const std::unordered_set<std::int32_t>& visited)
    {
        if (auto memo = directIdentities_.find(process.key()); memo != directIdentities_.end())
            return memo->second;

        auto bundle = owningBundle(process);
        // The parent step is taken at most once per level and reused: taking it twice would make a deep
        // chain inside an unopenable bundle cost exponential time.
        bool parentTaken = false;
        std::optional<ResolvedAppIdentity> parent;
        auto parentOnce = [&]() -> const std::optional<ResolvedAppIdentity>& {
            if (!parentTaken) {
                parent = parentIdentity(process, visited);
                parentTaken = true;
            }
            return parent;
        };

        bool ambiguous = bundle && ambiguousBundles_.count(*bundle);
        if (bundle) {
            if (const auto& inherited = parentOnce();
                inherited && inherited->bundlePath && standardizePath(*inherited->bundlePath) == *bundle) {
                auto identity = *inherited;
                // Caps without raising: a parent at 1.0 gives 0.94, one already at 0.86 passes on
                // 0.86.
                identity.confidence = std::min(identity.confidence, bundleConfidence);
                return remember(process, identity);
            }
            if (auto owner = bundleOwners_.find(*bundle); owner != bundleOwners_.end())
                return remember(process, owner->second);
            if (!ambiguous) {
                if (const auto* info = openBundle(*bundle)) {
                    auto identity = describeBundle(*bundle, *info);
                    // Becomes the owner for the rest of the resolution, so later processes in this
                    // bundle find it without describing it again.
                    bundleOwners_[*bundle] = identity;
                    return remember(process, identity);
                }
            }
        }
        if (!ambiguous) {
            if (const auto& inherited = parentOnce()) {
                auto identity = *inherited;
                identity.confidence
                    = std::max(identity.confidence * inheritedConfidenceFactor, inheritedConfidenceFloor);
                return remember(process, identity);
            }
        }
        auto identity = fallbackIdentity(process);
        // Partway up a walk, a fallback may only mean that the cycle check or the depth limit cut
        // the search short. It is kept only for the process the walk started from, so that others
        // are still resolved from their own start.
        return visited.empty() ? remember(process, identity) : identity;
    }

    static ResolvedAppIdentity describeBundle(const std::string& bundle, const platform::BundleInfo& info)
    {
        ResolvedAppIdentity identity;
        identity.name = info.displayName ? *info.displayName
            : info.name                  ? *info.name
                                         : deletingPathExtension(lastPathComponent(bundle));
        identity.bundleIdentifier = info.identifier;
        identity.key = info.identifier.value_or(bundle);
        identity.bundlePath = bundle;
        identity.confidence = bundleConfidence;
        identity.isUserFacing = isUserFacingBundle(bundle, &info);
        return identity;
    }

    static ResolvedAppIdentity fallbackIdentity(const ProcessCumulative& process)
    {
        ResolvedAppIdentity identity;
        // Without a path the key is the prefix and the name, with no PID in it, so processes of
        // the same name share one key.
        identity.key = process.executablePath ? *process.executablePath : "pid-name:" + process.name;
        identity.name = process.name;
        identity.confidence = fallbackConfidence;
        identity.isUserFacing = false;
        return identity;
    }

    const std::vector<ProcessCumulative>& processes_;
    const RunningApplications& runningApps_;
    platform::BundleCatalog& catalog_;

    // Points into the caller's vector, which must stay unchanged while the resolution runs.
    std::unordered_map<std::int32_t, const ProcessCumulative*> processesByPID_;
    std::vector<std::string> nestedBundlePaths_;
    std::unordered_map<std::string, std::optional<std::string>> bundleCache_;
    std::unordered_map<std::string, std::optional<platform::BundleInfo>> openedBundles_;
    // Seeded with the main processes, then filled by remember; it is consulted before anything
    // else.
    ResolvedIdentities directIdentities_;
    std::unordered_map<std::string, std::vector<ResolvedAppIdentity>> identitiesByBundle_;
    std::vector<std::string> bundleOrder_;
    // Holds owners chosen from running applications and, later, bundles described from their own
    // metadata.
    std::unordered_map<std::string, ResolvedAppIdentity> bundleOwners_;
    std::unordered_set<std::string> ambiguousBundles_;
};

} // namespace

std::optional<std::string> outermostApplicationPath(const std::string& executablePath)
{
    return outermostApplicationFolder(executablePath);
}

// The resolution object keeps references to all three arguments but lives only for this call, so
// nothing is cached from one snapshot to the next here.
ResolvedIdentities resolveAppIdentities(const std::vector<ProcessCumulative>& processes,
    const RunningApplications& runningApps, platform::BundleCatalog& catalog)
{
    return IdentityResolution(processes, runningApps, catalog).run();
}

} // namespace jm
