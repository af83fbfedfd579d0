/*
 * Feeds a presence tracker hand-written application lists at fixed times, checks the drained
 * totals, then passes the result to the attribution engine twice. The first pass has no processes,
 * so rows can come from presence alone; the second has a process for Alpha and one for the
 * service, so the ranking has something to leave out. Both passes use the same drained result, so
 * a tracker error shows in the presence checks before attribution runs.
 */
#include "measurement/AttributionEngine.h"
#include "measurement/RunningApplications.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <algorithm>
#include <string>
#include <vector>

// Application presence: running and foreground time kept apart across a switch, identities kept
// after an application quits, background services left out, and presence alone enough for a row.
namespace jm::CoreVerifier {
namespace {

const std::string alphaKey = "com.example.alpha";
const std::string betaKey = "com.example.beta";
const std::string serviceKey = "com.example.service";
const std::string alphaPath = "/Applications/Alpha.app";
const std::string servicePath = "/System/Library/ExampleService.xpc";

RunningAppIdentity alpha(bool frontmost)
{
    return {10, "Alpha", alphaKey, alphaPath, frontmost, true, true};
}

RunningAppIdentity beta()
{
    return {20, "Beta", betaKey, "/Applications/Beta.app", true, true, true};
}

// The sixth value is what separates the service from a background Alpha: alpha(false) has true
// there, the service has false.
RunningAppIdentity service()
{
    return {30, "Background service", serviceKey, servicePath, false, false, true};
}

RunningApplications listed(const std::vector<RunningAppIdentity>& identities)
{
    RunningApplications applications;
    for (const auto& identity : identities)
        applications.emplace(identity.pid, identity);
    return applications;
}

// Alpha is frontmost from 100 s, goes to the background when Beta launches frontmost at 110 s and
// quits at 115 s; the interval is drained at 125 s. The service runs throughout.
PresenceResult observeApplicationSwitch()
{
    AppPresenceTracker tracker;
    // Each list holds from its own time until the next call, so a stretch is credited by the list
    // that opened it. Alpha's foreground time is 110 - 100 = 10 s although the list at 110 s
    // already shows it in the background, and its running time is 115 - 100 = 15 s.
    tracker.observe(listed({alpha(true), service()}), 100);
    tracker.observe(listed({alpha(false), beta(), service()}), 110);
    tracker.observe(listed({beta(), service()}), 115);
    // Draining closes the open stretch from 115 s to 125 s; with the 5 s before it that makes
    // Beta's 15 s.
    return tracker.drain(listed({beta(), service()}), 125);
}

// A missing key gives -1, which cannot pass for the 10 s or 15 s expected, so an absent entry
// fails like a wrong one.
double seconds(const std::unordered_map<std::string, double>& table, const std::string& key)
{
    auto entry = table.find(key);
    return entry == table.end() ? -1 : entry->second;
}

bool hasIdentity(const PresenceResult& presence, const std::string& key, const std::string& name)
{
    auto entry = presence.identities.find(key);
    return entry != presence.identities.end() && entry->second.name == name;
}

// The pointer refers into the attribution's own rows, so the attribution must be kept in a
// variable while the row is read.
const AppInterval* row(const AttributionEngine::Attribution& attribution, const std::string& key)
{
    auto found = std::find_if(attribution.apps.begin(), attribution.apps.end(),
        [&](const AppInterval& app) { return app.key == key; });
    return found == attribution.apps.end() ? nullptr : &*found;
}

ProcessInterval processOf(std::int32_t pid, const std::string& name, const std::string& path,
    const std::string& key, bool userFacing)
{
    return fixtureProcess(pid, name, path, {key, name, key, path, 1.0, userFacing});
}

} // namespace

void verifyPresence()
{
    const PresenceResult presence = observeApplicationSwitch();

    require(near(seconds(presence.running, alphaKey), 15) && near(seconds(presence.foreground, alphaKey), 10),
        "Running and foreground time were not separated across an application switch.");
    require(near(seconds(presence.running, betaKey), 15) && near(seconds(presence.foreground, betaKey), 15),
        "A newly launched foreground application lost event-integrated time.");
    require(hasIdentity(presence, alphaKey, "Alpha") && hasIdentity(presence, betaKey, "Beta"),
        "An application identity was lost when its presence interval was drained.");
    require(!presence.running.contains(serviceKey),
        "A non-interactive workspace service entered application presence results.");

    // The 25 is the length of the observed span, 125 - 100, and the expected totals of 15 s lie
    // within it.
    const auto presenceOnly = AttributionEngine::attribute(
        {}, 1, 1, false, clampPresence(presence, 25), std::nullopt, std::nullopt);
    const AppInterval* alphaRow = row(presenceOnly, alphaKey);
    const AppInterval* betaRow = row(presenceOnly, betaKey);
    require(alphaRow && near(alphaRow->runningSeconds, 15) && alphaRow->processes.empty() && betaRow
            && near(betaRow->foregroundSeconds, 15) && betaRow->processes.empty(),
        "Presence time disappeared when no resource delta existed for the application.");

    const std::vector<ProcessInterval> processes {
        processOf(10, "Alpha", alphaPath, alphaKey, true),
        processOf(30, "Background service", servicePath, serviceKey, false),
    };
    const auto ranked = AttributionEngine::attribute(
        processes, 2, 2, false, clampPresence(presence, 25), std::nullopt, std::nullopt);
    // Alpha's row is required too, so an empty ranking cannot satisfy the check.
    require(row(ranked, alphaKey) && !row(ranked, serviceKey),
        "A non-interactive workspace service entered the application ranking.");
}

} // namespace jm::CoreVerifier
