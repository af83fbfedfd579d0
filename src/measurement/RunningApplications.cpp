/*
 * Turns the desktop's list of running applications into one identity per process, then measures
 * how long each user-facing application runs and holds the foreground. A snapshot resolves every
 * application to a bundle, and a second pass lets helper processes adopt the identity of the
 * application that owns their bundle. The tracker takes such snapshots with an uptime and charges
 * the time since the previous one to the applications recorded then. A drain hands over the sums
 * and starts the next stretch, and clamping fits them to a measured interval.
 */
#include "measurement/RunningApplications.h"

#include "base/ApplicationFolder.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "platform/desktop/Workspace.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// Texts the desktop reports empty say nothing: they fall back like absent ones.
std::optional<std::string> present(const std::optional<std::string>& text)
{
    return text && !text->empty() ? text : std::nullopt;
}

// NaN must be stopped here: it compares false with everything, so it would pass the
// backwards-clock check in accumulate and then turn the sums into NaN.
bool validUptime(double uptime)
{
    return std::isfinite(uptime) && uptime >= 0;
}

// A failed open leaves an empty optional in the cache, so the same path is not tried again. The
// returned pointer refers into the map; later insertions do not move its elements, so it holds as
// long as the cache does.
const platform::BundleInfo* openCached(
    const std::string& url, BundleNameCache& names, platform::BundleCatalog& catalog)
{
    auto [entry, inserted] = names.try_emplace(url);
    if (inserted)
        entry->second = catalog.open(url);
    return entry->second ? &*entry->second : nullptr;
}

// The bundle a running application stands for: its own reported bundle when it is a regular
// application with an identifier, else the application folder around its executable, else
// whatever bundle it reports, as reported.
std::optional<std::string> bundleURLOf(const platform::WorkspaceApplication& application)
{
    auto reportedBundle = present(application.bundlePath);
    if (application.regularActivationPolicy && present(application.bundleIdentifier) && reportedBundle)
        return standardizePath(*reportedBundle);
    if (auto executable = present(application.executablePath)) {
        if (auto folder = enclosingApplicationURL(*executable))
            return folder;
    }
    return reportedBundle;
}

} // namespace

// Every sum in the tracker is grouped by this key, so processes that share an identifier count as
// one application.
std::string appKey(const RunningAppIdentity& identity)
{
    if (identity.bundleIdentifier)
        return *identity.bundleIdentifier;
    if (identity.bundleURL)
        return standardizePath(*identity.bundleURL);
    return "pid:" + formatInteger(identity.pid);
}

std::optional<std::string> enclosingApplicationURL(const std::string& executablePath)
{
    return outermostApplicationFolder(executablePath);
}

bool isUserFacingApplicationURL(const std::string& bundlePath)
{
    std::string extension = pathExtension(bundlePath);
    if (extension == "desktop")
        return true;
    if (extension != "app")
        return false;
    std::string path = standardizePath(bundlePath);
    if (path.find(".simruntime/Contents/Resources/RuntimeRoot/") != std::string::npos)
        return false;
    // These exceptions have to precede the refusals below, whose prefixes cover them: an app in
    // /System/Library/CoreServices/Applications/ is accepted here, while one directly in
    // /System/Library/CoreServices/ falls through and is refused, Finder excepted.
    if (path == "/System/Library/CoreServices/Finder.app"
        || startsWith(path, "/System/Library/CoreServices/Applications/")
        || startsWith(path, "/System/Volumes/Preboot/Cryptexes/App/System/Applications/")
        || startsWith(path, "/System/Cryptexes/App/System/Applications/"))
        return true;
    if (startsWith(path, "/System/Library/"))
        return false;
    return !startsWith(path, "/System/Volumes/Preboot/");
}

bool isUserFacingBundle(const std::string& bundlePath, const platform::BundleInfo* opened)
{
    if (opened && opened->isProgram)
        return true;
    // An entry that did not open is refused here; the path rule below would accept it on its
    // extension alone.
    if (pathExtension(bundlePath) == "desktop")
        return opened && opened->isDesktopEntry && opened->entryIsUserFacing;
    return isUserFacingApplicationURL(bundlePath);
}

// Opens the bundle the process stands for and merges what it says with what the desktop reported.
// Which source wins depends on whether the process is the bundle's primary application or merely
// runs inside it.
std::optional<std::pair<std::int32_t, RunningAppIdentity>> runningAppIdentity(
    const platform::WorkspaceApplication& application, BundleNameCache& names,
    platform::BundleCatalog& catalog)
{
    if (application.pid < 1 || application.terminated)
        return std::nullopt;
    auto url = bundleURLOf(application);
    const platform::BundleInfo* bundle = url ? openCached(*url, names, catalog) : nullptr;
    std::optional<std::string> bundleName
        = bundle ? (bundle->displayName ? bundle->displayName : bundle->name) : std::nullopt;
    std::optional<std::string> bundleIdentifier = bundle ? bundle->identifier : std::nullopt;
    auto reportedBundle = present(application.bundlePath);
    auto reportedName = present(application.localizedName);
    auto reportedIdentifier = present(application.bundleIdentifier);

    RunningAppIdentity identity;
    identity.pid = application.pid;
    // Primary means the reported bundle is the chosen one. A non-regular helper that reports
    // /Applications/A.app/Contents/B.app, with its executable inside that, resolves to the outer
    // /Applications/A.app and so is not primary.
    identity.isPrimaryApplication
        = url && reportedBundle && standardizePath(*reportedBundle) == standardizePath(*url);
    // A primary application's own reported name comes first. For a helper the reported name
    // describes the helper, so the bundle's name is preferred; the identifier below follows the
    // same order.
    auto name = identity.isPrimaryApplication ? (reportedName ? reportedName : bundleName)
                                              : (bundleName ? bundleName : reportedName);
    if (!name && url)
        name = deletingPathExtension(lastPathComponent(*url));
    identity.name = name && !name->empty() ? *name : "Process " + formatInteger(application.pid);
    identity.bundleIdentifier = identity.isPrimaryApplication
        ? (reportedIdentifier ? reportedIdentifier : bundleIdentifier)
        : (bundleIdentifier ? bundleIdentifier : reportedIdentifier);
    identity.bundleURL = url;
    identity.focusKnown = application.focusKnown;
    // An active flag reported without known focus is dropped, so it cannot earn foreground time.
    identity.isActive = application.focusKnown && application.isActive;
    identity.isUserFacing = url ? isUserFacingBundle(*url, bundle) : application.regularActivationPolicy;
    return std::pair(application.pid, std::move(identity));
}

RunningApplications runningApplicationIdentities(
    const std::vector<platform::WorkspaceApplication>& applications, platform::BundleCatalog& catalog)
{
    BundleNameCache names;
    RunningApplications identities;
    for (const auto& application : applications) {
        if (auto pair = runningAppIdentity(application, names, catalog))
            identities.try_emplace(pair->first, std::move(pair->second));
    }
    // Adoption needs the complete list, since a helper may be listed before its primary
    // application.
    return adoptPrimaryBundleIdentities(identities);
}

RunningApplications runningApplicationIdentities(platform::Workspace& workspace)
{
    auto catalog = platform::makeSystemBundleCatalog();
    return runningApplicationIdentities(workspace.runningApplications(), *catalog);
}

// Works in two passes: the first finds the one primary application for each bundle path, the
// second applies it to the non-primary processes there. The input stays unchanged, which keeps the
// pointers gathered in the first pass valid.
RunningApplications adoptPrimaryBundleIdentities(const RunningApplications& identities)
{
    std::unordered_map<std::string, const RunningAppIdentity*> primaryByURL;
    std::unordered_set<std::string> ambiguous;
    for (const auto& [pid, identity] : identities) {
        if (!identity.isPrimaryApplication || !identity.isUserFacing || !identity.bundleURL)
            continue;
        std::string url = standardizePath(*identity.bundleURL);
        // A disputed path stays disputed. With claims under keys a, b, a, the second removes the
        // path, and without this check the third would claim it again.
        if (ambiguous.count(url))
            continue;
        auto [entry, inserted] = primaryByURL.try_emplace(url, &identity);
        if (inserted)
            continue;
        if (appKey(*entry->second) != appKey(identity)) {
            primaryByURL.erase(entry);
            ambiguous.insert(url);
        } else if (!entry->second->isActive) {
            // Among claimants with the same key an active one is kept once found; until then the
            // later one replaces the earlier.
            entry->second = &identity;
        }
    }

    RunningApplications result;
    result.reserve(identities.size());
    for (const auto& [pid, identity] : identities) {
        RunningAppIdentity adopted = identity;
        if (!identity.isPrimaryApplication && identity.bundleURL) {
            std::string url = standardizePath(*identity.bundleURL);
            if (auto primary = primaryByURL.find(url); primary != primaryByURL.end()) {
                adopted.name = primary->second->name;
                // Copied even when absent: the helper then falls back to the bundle path for its
                // key, just as its primary does, and both stay under one key.
                adopted.bundleIdentifier = primary->second->bundleIdentifier;
                adopted.isPrimaryApplication = false;
            } else if (ambiguous.count(url)) {
                adopted.isUserFacing = false;
                adopted.isPrimaryApplication = false;
            }
        }
        result.emplace(pid, std::move(adopted));
    }
    return result;
}

// Charges the time since the last call to the keys recorded by the latest observation. The first
// call only sets the starting point.
void AppPresenceTracker::accumulate(double uptime)
{
    if (!validUptime(uptime))
        return;
    if (!lastUptime_) {
        lastUptime_ = uptime;
        return;
    }
    if (uptime < *lastUptime_) {
        // The clock started again: nothing since the last observation can be measured.
        lastUptime_ = uptime;
        accumulatedRunning_.clear();
        accumulatedForeground_.clear();
        observedIdentities_.clear();
        return;
    }
    double elapsed = uptime - *lastUptime_;
    if (elapsed == 0)
        return;
    for (const auto& key : runningKeys_)
        accumulatedRunning_[key] += elapsed;
    if (foregroundKey_)
        accumulatedForeground_[*foregroundKey_] += elapsed;
    // Reached only when time has passed, so an unknown focus that lasted no time does not spoil
    // the drain.
    focusUnknownSinceDrain_ = focusUnknownSinceDrain_ || !focusKnown_;
    lastUptime_ = uptime;
}

// Closes the stretch up to now, then replaces the recorded state. If A is in front at 100 and B at
// 110, with both running at 100, A gets 10 foreground seconds and both get 10 running seconds.
void AppPresenceTracker::observe(const RunningApplications& identities, double uptime)
{
    if (!validUptime(uptime))
        return;
    // Must come before the keys are replaced, or the elapsed time would go to the applications
    // found now.
    accumulate(uptime);
    std::unordered_map<std::string, const RunningAppIdentity*> byKey;
    for (const auto& [pid, identity] : identities) {
        if (!identity.isUserFacing)
            continue;
        // Several processes can share a key; an active one represents them, so the application
        // counts as in front if one of its processes is.
        auto [entry, inserted] = byKey.try_emplace(appKey(identity), &identity);
        if (!inserted && !entry->second->isActive)
            entry->second = &identity;
    }
    runningKeys_.clear();
    foregroundKey_.reset();
    focusKnown_ = true;
    for (const auto& [key, identity] : byKey) {
        runningKeys_.insert(key);
        focusKnown_ = focusKnown_ && identity->focusKnown;
        // At most one key holds the foreground, even if several identities claim to be active.
        if (identity->isActive && !foregroundKey_)
            foregroundKey_ = key;
        observedIdentities_.insert_or_assign(key, *identity);
    }
    if (!focusKnown_)
        foregroundKey_.reset();
}

void AppPresenceTracker::reset()
{
    *this = AppPresenceTracker();
}

// An unusable uptime discards everything gathered, and the next valid one becomes a new starting
// point. Otherwise the final observation closes the stretch before the sums are taken and cleared.
PresenceResult AppPresenceTracker::drain(const RunningApplications& identities, double uptime)
{
    if (!validUptime(uptime)) {
        reset();
        return emptyDrain();
    }
    observe(identities, uptime);
    PresenceResult result;
    result.running = std::exchange(accumulatedRunning_, {});
    result.foreground = std::exchange(accumulatedForeground_, {});
    // Copied before the pruning below, so an application that quit during this stretch still has
    // its identity beside its seconds; the next drain no longer lists it.
    result.identities = observedIdentities_;
    result.observed = true;
    result.foregroundObserved = !std::exchange(focusUnknownSinceDrain_, false);
    if (!result.foregroundObserved)
        result.foreground.clear();
    std::erase_if(observedIdentities_, [&](const auto& entry) { return !runningKeys_.count(entry.first); });
    return result;
}

const PresenceResult& AppPresenceTracker::emptyDrain()
{
    static const PresenceResult empty = [] {
        PresenceResult result;
        // The field defaults to true, so the empty result has to turn it off.
        result.foregroundObserved = false;
        return result;
    }();
    return empty;
}

namespace {

PresenceResult clampPresence(const std::unordered_map<std::string, double>& running,
    const std::unordered_map<std::string, double>& foreground,
    const std::unordered_map<std::string, RunningAppIdentity>& identities, bool observed,
    bool foregroundObserved, double interval)
{
    if (!std::isfinite(interval) || !(interval > 0))
        return AppPresenceTracker::emptyDrain();
    // A non-finite value becomes 0, not the ceiling: infinity says nothing about the time
    // measured.
    auto within = [](double value, double ceiling) {
        return std::isfinite(value) ? std::clamp(value, 0.0, ceiling) : 0.0;
    };
    PresenceResult result;
    for (const auto& [key, seconds] : running) {
        // Foreground is limited by the already clamped running time: in a 10-second interval, 12
        // running and 11 foreground seconds both become 10, while 4 and 6 become 4 and 4.
        double clampedRunning = within(seconds, interval);
        auto found = foreground.find(key);
        result.running[key] = clampedRunning;
        if (foregroundObserved)
            result.foreground[key] = within(found == foreground.end() ? 0.0 : found->second, clampedRunning);
    }
    result.identities = identities;
    result.observed = observed;
    result.foregroundObserved = observed && foregroundObserved;
    return result;
}

} // namespace

PresenceResult clampPresence(const std::unordered_map<std::string, double>& running,
    const std::unordered_map<std::string, double>& foreground,
    const std::unordered_map<std::string, RunningAppIdentity>& identities, bool observed, double interval)
{
    return clampPresence(running, foreground, identities, observed, true, interval);
}

PresenceResult clampPresence(const PresenceResult& presence, double interval)
{
    return clampPresence(presence.running, presence.foreground, presence.identities, presence.observed,
        presence.foregroundObserved, interval);
}

} // namespace jm
