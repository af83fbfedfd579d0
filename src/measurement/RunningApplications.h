#pragma once

#include "measurement/AppIdentity.h"
#include "measurement/Records.h"
#include "platform/desktop/Bundles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jm {
namespace platform {
struct WorkspaceApplication;
class Workspace;
} // namespace platform

// Running and foreground seconds per application key over one stretch of time, the identities
// seen in it, whether a tracker produced them at all, and whether the desktop told which window
// had focus all through it (when it did not, the foreground map is empty and means nothing).
struct PresenceResult {
    std::unordered_map<std::string, double> running, foreground;
    std::unordered_map<std::string, RunningAppIdentity> identities;
    bool observed = false;
    bool foregroundObserved = true; // meaningful only while observed
};

// The key presence is kept under: the bundle identifier; else the standardized bundle path; else
// "pid:" and the PID.
std::string appKey(const RunningAppIdentity& identity);

// The outermost ".app" folder an executable lies in, standardized; none when its path has no
// component ending in ".app". A helper application nested in another's folder maps to the outer.
std::optional<std::string> enclosingApplicationURL(const std::string& executablePath);

// Whether a bundle is an application a user works with, from its path alone. An ".app" folder is,
// unless it lies in the system's private folders or inside a simulator runtime; a desktop entry
// file is (whether users see that entry is read where it is opened: isUserFacingBundle); anything
// else is not.
bool isUserFacingApplicationURL(const std::string& bundlePath);

// The same with what opening the bundle told: a desktop entry is user-facing only when it opened
// and is not Hidden, NoDisplay or Terminal; a windowed program that is its own bundle always is.
// The one rule for every place that has the bundle open.
bool isUserFacingBundle(const std::string& bundlePath, const platform::BundleInfo* opened);

// Bundles opened while one workspace snapshot is built: each path at most once, by the exact text
// it was looked up with; a bundle that could not be opened is remembered as such.
using BundleNameCache = std::unordered_map<std::string, std::optional<platform::BundleInfo>>;

// One running application of the workspace as an identity; none for a PID below 1 or an
// application that has terminated.
std::optional<std::pair<std::int32_t, RunningAppIdentity>> runningAppIdentity(
    const platform::WorkspaceApplication& application, BundleNameCache& names,
    platform::BundleCatalog& catalog);

// The workspace snapshot: one identity per PID (the first listed wins), processes inside an
// application's bundle adopting that application's name and identifier.
RunningApplications runningApplicationIdentities(
    const std::vector<platform::WorkspaceApplication>& applications, platform::BundleCatalog& catalog);
// The same from the desktop's own list, with a catalog of the machine made for this snapshot.
RunningApplications runningApplicationIdentities(platform::Workspace& workspace);

// Processes found inside an application's bundle take that application's name and identifier
// when exactly one application claims the bundle; when several claim it under different keys,
// none of them is trusted for it and its other processes stop being user-facing.
RunningApplications adoptPrimaryBundleIdentities(const RunningApplications& identities);

// How long each user-facing application was running and in the foreground between two samples.
// The time between two observations belongs to what was running and frontmost at its start.
// Time in which the desktop could not tell the focus (an observation whose identities do not know
// it) is running time only: a drain that holds any of it has no foreground time at all, rather
// than a part that would read as the whole. Used from the main thread only.
class AppPresenceTracker {
public:
    void observe(const RunningApplications& identities, double uptime);
    void accumulate(double uptime);
    void reset();
    PresenceResult drain(const RunningApplications& identities, double uptime);
    // The shared empty result: nothing measured, observed false.
    static const PresenceResult& emptyDrain();

    const std::unordered_set<std::string>& runningKeys() const { return runningKeys_; }
    const std::optional<std::string>& foregroundKey() const { return foregroundKey_; }
    const std::optional<double>& lastUptime() const { return lastUptime_; }
    const std::unordered_map<std::string, RunningAppIdentity>& observedIdentities() const
    {
        return observedIdentities_;
    }

private:
    std::unordered_set<std::string> runningKeys_;
    std::optional<std::string> foregroundKey_;
    std::optional<double> lastUptime_;
    std::unordered_map<std::string, double> accumulatedRunning_;
    std::unordered_map<std::string, double> accumulatedForeground_;
    std::unordered_map<std::string, RunningAppIdentity> observedIdentities_;
    bool focusKnown_ = true;
    bool focusUnknownSinceDrain_ = false;
};

// Presence limited to a measured interval: running time within [0, interval], foreground time
// within [0, running time], non-finite values as 0, foreground of keys not running dropped. An
// interval that is not finite or not above 0 gives the empty result. The five-argument form is
// for presence whose foreground was observed with it.
PresenceResult clampPresence(const std::unordered_map<std::string, double>& running,
    const std::unordered_map<std::string, double>& foreground,
    const std::unordered_map<std::string, RunningAppIdentity>& identities, bool observed, double interval);
PresenceResult clampPresence(const PresenceResult& presence, double interval);

} // namespace jm
