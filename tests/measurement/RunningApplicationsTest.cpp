/*
 * Covers how desktop applications become identities and how their time is counted. Identities are
 * built from fixed workspace entries and a bundle catalog held in memory, then keyed by
 * identifier, path or pid. The presence tracker is given such identities with an uptime and
 * credits the stretch between two calls to the state seen at its start; drain closes the last
 * stretch, hands over the totals and begins the next period. Clamping then limits the totals to a
 * given interval. The uptimes are plain numbers, so no test waits for time to pass.
 */
#include "measurement/RunningApplications.h"

#include "Fixtures.h"
#include "platform/desktop/Workspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

using platform::WorkspaceApplication;

// Leaves focusKnown at its default, which the tracker tests rely on to mean that the focus is
// known. Tests that need it unknown clear it themselves.
RunningAppIdentity identity(std::int32_t pid, std::string name, std::optional<std::string> bundleIdentifier,
    bool active = false, bool userFacing = true)
{
    RunningAppIdentity value;
    value.pid = pid;
    value.name = std::move(name);
    value.bundleIdentifier = std::move(bundleIdentifier);
    value.isActive = active;
    value.isUserFacing = userFacing;
    return value;
}

WorkspaceApplication application(std::int32_t pid, std::optional<std::string> executable, bool regular = true)
{
    WorkspaceApplication value;
    value.pid = pid;
    value.executablePath = std::move(executable);
    value.regularActivationPolicy = regular;
    return value;
}

// From 100 to 110 Alpha runs in front and earns 10 of both; from 110 to 115 it runs behind Beta
// and earns 5 more running time. Beta earns 5 there and 10 from 115 to 125, all in front. Service
// runs for the first stretch but is not user facing, so it appears nowhere.
TEST(AppPresenceTracker, TimeBelongsToWhatRanAndWasFrontmostAtTheStartOfEachStretch)
{
    AppPresenceTracker tracker;
    auto alpha = identity(10, "Alpha", "com.example.alpha", true);
    auto service = identity(11, "Service", "com.example.service", false, false);
    auto beta = identity(12, "Beta", "com.example.beta");
    auto activeBeta = beta;
    activeBeta.isActive = true;
    auto background = alpha;
    background.isActive = false;

    tracker.observe({{10, alpha}, {11, service}}, 100);
    tracker.observe({{10, background}, {12, activeBeta}}, 110);
    tracker.observe({{12, activeBeta}}, 115);
    // The list given to drain is the start of the next stretch; it has no part in crediting the
    // time from 115 to 125.
    auto result = tracker.drain({{12, activeBeta}}, 125);

    EXPECT_TRUE(result.observed);
    EXPECT_EQ(result.running,
        (std::unordered_map<std::string, double> {{"com.example.alpha", 15}, {"com.example.beta", 15}}));
    EXPECT_EQ(result.foreground,
        (std::unordered_map<std::string, double> {{"com.example.alpha", 10}, {"com.example.beta", 15}}));
    ASSERT_EQ(result.identities.size(), 2u);
    EXPECT_EQ(result.identities.at("com.example.alpha").name, "Alpha") << "kept although it is gone";
    // The result keeps Alpha for the period it ran in, but the tracker begins the new period with
    // only what runs now.
    EXPECT_EQ(tracker.observedIdentities().size(), 1u);
    EXPECT_TRUE(tracker.observedIdentities().count("com.example.beta"));

    // A second drain at the same uptime measures nothing but still reports who runs.
    auto again = tracker.drain({{12, activeBeta}}, 125);
    EXPECT_TRUE(again.observed);
    EXPECT_TRUE(again.running.empty());
    EXPECT_TRUE(again.foreground.empty());
    EXPECT_EQ(again.identities.size(), 1u);
}

TEST(AppPresenceTracker, ClockGoingBackOrInvalidUptimesCreditNothing)
{
    AppPresenceTracker tracker;
    RunningApplications alpha {{10, identity(10, "Alpha", "com.example.alpha", true)}};
    tracker.observe(alpha, 400);
    tracker.observe(alpha, 500);
    // The step back does more than credit nothing: the 100 seconds earned from 400 to 500 are
    // dropped too, as the empty drain at 20 shows. Counting then restarts from 20.
    tracker.observe(alpha, 20);
    EXPECT_EQ(tracker.lastUptime(), 20);
    EXPECT_TRUE(tracker.drain(alpha, 20).running.empty());

    // Invalid uptimes change nothing when observed, and reset the tracker when drained.
    tracker.observe(alpha, 30);
    // The empty lists matter: had either call been taken as an observation, Alpha would no longer
    // be among the running keys.
    tracker.observe({}, std::nan(""));
    tracker.observe({}, -1);
    EXPECT_EQ(tracker.runningKeys().size(), 1u);
    auto result = tracker.drain(alpha, 40);
    EXPECT_EQ(result.running.at("com.example.alpha"), 20)
        << "from 20 to 40, the invalid ones in between ignored";
    // Unlike an invalid observation, an invalid drain clears the last uptime and the running keys,
    // so the drain at 1000 has no start to measure from.
    auto invalid = tracker.drain(alpha, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(invalid.observed);
    EXPECT_FALSE(tracker.lastUptime());
    EXPECT_TRUE(tracker.runningKeys().empty());
    // Back in tracking, the first observation credits nothing.
    EXPECT_TRUE(tracker.drain(alpha, 1000).running.empty());
}

TEST(AppPresenceTracker, ProcessesOfOneApplicationCountOnceAndTheActiveOneWins)
{
    AppPresenceTracker tracker;
    auto main = identity(10, "Alpha", "com.example.alpha", false);
    auto window = identity(11, "Alpha", "com.example.alpha", true);
    auto unnamed = identity(12, "Tool", std::nullopt);
    // Pids 10 and 11 share one key, so the 7 seconds until the drain count as 7 and not 14. The
    // key is in front as soon as one of its processes is active, and the identity kept for it is
    // the active one. Pid 12 has neither identifier nor bundle and falls back to a key made from
    // its pid.
    tracker.observe({{10, main}, {11, window}, {12, unnamed}}, 0);
    EXPECT_EQ(tracker.foregroundKey(), "com.example.alpha");
    EXPECT_EQ(tracker.runningKeys(), (std::unordered_set<std::string> {"com.example.alpha", "pid:12"}));
    auto result = tracker.drain({{10, main}, {11, window}}, 7);
    EXPECT_EQ(result.running.at("com.example.alpha"), 7);
    EXPECT_EQ(result.foreground.at("com.example.alpha"), 7);
    EXPECT_TRUE(result.identities.at("com.example.alpha").isActive);
}

// Where the desktop cannot tell the focus, running time is still counted and foreground time is
// not observed at all: not zero, and not the part of a drain that happened to be known.
TEST(AppPresenceTracker, TimeWithTheFocusUnknownLeavesTheDrainWithoutForegroundTime)
{
    auto alpha = identity(10, "Alpha", "com.example.alpha", true);
    auto unknown = identity(10, "Alpha", "com.example.alpha");
    unknown.focusKnown = false;
    struct Case {
        const char* name;
        std::vector<RunningAppIdentity> observations; // at uptimes 0, 10, 20 …, then drained 10 later
        bool foregroundObserved;
        double alphaForeground;
    };
    // Both mixed cases contain one known stretch of 10 seconds, yet they report no foreground
    // time: a single unknown stretch withdraws the figure for the whole drain. Running time is 20
    // in all four.
    const Case cases[] = {
        {"known throughout", {alpha, alpha}, true, 20},
        {"unknown throughout", {unknown, unknown}, false, 0},
        {"known, then unknown", {alpha, unknown}, false, 0},
        {"unknown, then known", {unknown, alpha}, false, 0},
    };
    for (const auto& test : cases) {
        AppPresenceTracker tracker;
        double uptime = 0;
        for (const auto& seen : test.observations) {
            tracker.observe({{10, seen}}, uptime);
            uptime += 10;
        }
        // Two observations at 0 and 10 leave uptime at 20, so the drain closes the second stretch.
        // Repeating the last state adds nothing to the period being drained.
        auto result = tracker.drain({{10, test.observations.back()}}, uptime);
        EXPECT_TRUE(result.observed) << test.name;
        EXPECT_EQ(result.running.at("com.example.alpha"), 20) << test.name;
        EXPECT_EQ(result.foregroundObserved, test.foregroundObserved) << test.name;
        EXPECT_EQ(
            result.foreground.count("com.example.alpha") ? result.foreground.at("com.example.alpha") : 0,
            test.alphaForeground)
            << test.name;
    }

    // Once the focus is known again, the next drain measures it again.
    AppPresenceTracker tracker;
    tracker.observe({{10, unknown}}, 0);
    // The stretch from 0 to 10 began with the focus unknown and spoils only this drain. Passing
    // alpha starts the next stretch as known, which gives the 15 seconds from 10 to 25.
    tracker.drain({{10, alpha}}, 10);
    auto next = tracker.drain({{10, alpha}}, 25);
    EXPECT_TRUE(next.foregroundObserved);
    EXPECT_EQ(next.foreground.at("com.example.alpha"), 15);

    // Clamping keeps the answer, and an unobserved foreground stays empty.
    auto clamped = clampPresence(tracker.drain({{10, unknown}}, 30), 5);
    EXPECT_TRUE(clamped.foregroundObserved) << "the stretch from 25 to 30 was known";
    // The drain at 30 was given the unknown state, which governs the stretch from 30 to 40.
    EXPECT_FALSE(tracker.drain({{10, unknown}}, 40).foregroundObserved);
    // The last two values are observed and foregroundObserved. The 9 seconds in the foreground map
    // contradict the latter, and clamping must drop them rather than cut them to 5.
    PresenceResult unobserved {{{"com.example.alpha", 9}}, {{"com.example.alpha", 9}}, {}, true, false};
    auto limited = clampPresence(unobserved, 5);
    EXPECT_FALSE(limited.foregroundObserved);
    EXPECT_TRUE(limited.foreground.empty());
    EXPECT_FALSE(AppPresenceTracker::emptyDrain().foregroundObserved);
}

TEST(RunningApplications, AnApplicationWhoseFocusIsUnknownIsNeverActive)
{
    testing::FixtureCatalog catalog;
    auto known = application(10, "/opt/Alpha.app/Contents/Linux/Alpha");
    known.isActive = true;
    known.focusKnown = true;
    // Still marked active, so only the missing focus knowledge can turn the identity inactive.
    auto unknown = known;
    unknown.pid = 11;
    unknown.focusKnown = false;
    auto identities = runningApplicationIdentities({known, unknown}, catalog);
    EXPECT_TRUE(identities.at(10).isActive && identities.at(10).focusKnown);
    EXPECT_FALSE(identities.at(11).isActive);
    EXPECT_FALSE(identities.at(11).focusKnown);
}

// Running time is held between 0 and 25, with NaN counted as 0. Foreground time is then also held
// to the running time of the same key: b has 2 but ran for 0, so it becomes 0, and c likewise. The
// key gone has no running entry and disappears.
TEST(ClampPresence, LimitsEachFigureToTheInterval)
{
    std::unordered_map<std::string, double> running {{"a", 40}, {"b", -3}, {"c", std::nan("")}, {"d", 10}};
    std::unordered_map<std::string, double> foreground {
        {"a", 50}, {"b", 2}, {"c", 1}, {"gone", 5}, {"d", -1}};
    auto result = clampPresence(running, foreground, {{"a", identity(1, "A", "a")}}, true, 25);
    EXPECT_EQ(
        result.running, (std::unordered_map<std::string, double> {{"a", 25}, {"b", 0}, {"c", 0}, {"d", 10}}));
    EXPECT_EQ(result.foreground,
        (std::unordered_map<std::string, double> {{"a", 25}, {"b", 0}, {"c", 0}, {"d", 0}}));
    EXPECT_EQ(result.identities.size(), 1u);
    EXPECT_TRUE(result.observed);

    // An interval that is not a positive finite number leaves nothing to limit against, so the
    // whole result becomes empty and unobserved instead of a set of zeros.
    for (double interval : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto empty = clampPresence(PresenceResult {running, foreground, {}, true}, interval);
        EXPECT_TRUE(empty.running.empty() && empty.foreground.empty() && empty.identities.empty())
            << interval;
        EXPECT_FALSE(empty.observed) << interval;
    }
}

TEST(RunningApplications, WhichBundlesUsersWorkWith)
{
    struct Case {
        const char* path;
        bool userFacing;
    };
    // Paths are judged in standardized form, so the one with dot-dot parts counts as
    // /Applications/Example.app and a trailing slash does no harm. System folders are refused
    // except for certain places such as Finder and the Applications folders, an application inside
    // a simulator runtime is refused, and the extension is matched by case.
    const Case cases[] = {
        {"/Users/example/Desktop/Example.app", true},
        {"/opt/Joulemarks.app/", true},
        {"/Applications/Example.app/Contents/../../Example.app", true},
        {"/System/Library/Frameworks/Example.framework/Services/com.apple.example.xpc", false},
        {"/Library/Developer/CoreSimulator/Volumes/iOS.simruntime/Contents/Resources/RuntimeRoot/"
         "Applications/Maps.app",
            false},
        {"/System/Library/CoreServices/Finder.app", true},
        {"/System/Library/CoreServices/Dock.app", false},
        {"/System/Library/CoreServices/Applications/Archive Utility.app", true},
        {"/System/Volumes/Preboot/Cryptexes/App/System/Applications/Safari.app", true},
        {"/System/Cryptexes/App/System/Applications/Safari.app", true},
        {"/System/Volumes/Preboot/Other.app", false},
        {"/usr/share/applications/org.gnome.Terminal.desktop", true},
        {"/usr/bin/bash", false},
        {"/Applications/Example.APP", false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(isUserFacingApplicationURL(entry.path), entry.userFacing) << entry.path;

    // For a desktop entry the path alone does not decide: the same path is shown or hidden by the
    // flag read from the entry. An .app path needs no opened bundle.
    platform::BundleInfo shown;
    shown.isDesktopEntry = true;
    shown.entryIsUserFacing = true;
    platform::BundleInfo hidden = shown;
    hidden.entryIsUserFacing = false;
    const std::string entry = "/usr/share/applications/agent.desktop";
    EXPECT_TRUE(isUserFacingBundle(entry, &shown));
    EXPECT_FALSE(isUserFacingBundle(entry, &hidden));
    EXPECT_FALSE(isUserFacingBundle(entry, nullptr)) << "an entry that does not open is shown nowhere";
    EXPECT_TRUE(isUserFacingBundle("/Applications/Example.app", nullptr));
}

TEST(RunningApplications, HelpersInsideABundleTakeTheirApplicationsIdentity)
{
    testing::FixtureCatalog catalog;
    catalog.addApp("/Applications/Alpha.app", "com.example.alpha", "Alpha Bundle");
    auto alpha = application(100, "/Applications/Alpha.app/Contents/MacOS/Alpha");
    alpha.bundleIdentifier = "com.example.alpha";
    alpha.bundlePath = "/Applications/Alpha.app/";
    alpha.localizedName = "Alpha";
    alpha.isActive = true;
    // An application nested in another one, with an identifier, path and name of its own and no
    // regular policy. All of these must give way to the outer application.
    auto agent = application(
        101, "/Applications/Alpha.app/Contents/Frameworks/Alpha Agent.app/Contents/MacOS/Alpha Agent", false);
    agent.bundleIdentifier = "com.example.alpha.agent";
    agent.bundlePath = "/Applications/Alpha.app/Contents/Frameworks/Alpha Agent.app";
    agent.localizedName = "Alpha Agent";

    // With the outer application not running, name and identifier come from its bundle in the
    // catalog. Once it runs, in the second snapshot, its localized name Alpha replaces Alpha
    // Bundle.
    auto alone = runningApplicationIdentities({agent}, catalog);
    const auto& lonely = alone.at(101);
    EXPECT_EQ(lonely.bundleURL, "/Applications/Alpha.app");
    EXPECT_TRUE(lonely.isUserFacing);
    EXPECT_FALSE(lonely.isPrimaryApplication);
    EXPECT_EQ(lonely.name, "Alpha Bundle");
    EXPECT_EQ(lonely.bundleIdentifier, "com.example.alpha");

    auto together = runningApplicationIdentities({alpha, agent}, catalog);
    EXPECT_TRUE(together.at(100).isPrimaryApplication);
    EXPECT_EQ(together.at(100).name, "Alpha");
    EXPECT_EQ(together.at(101).name, "Alpha");
    EXPECT_EQ(together.at(101).bundleIdentifier, "com.example.alpha");
    EXPECT_TRUE(together.at(101).isUserFacing);
    // Adopting an identity does not carry over the focus: only the process that is itself active
    // stays active.
    EXPECT_FALSE(together.at(101).isActive);
    // The fixture also counts openings that fail, so a lookup of the nested bundle would raise
    // this number.
    EXPECT_EQ(catalog.opens, 2) << "one opening per bundle per snapshot";
}

// Two primary applications name the same bundle under different keys, so there is no single
// identity for a helper to adopt. Both primaries stay as they are, and the helper keeps its own
// name and identifier.
TEST(RunningApplications, ABundleClaimedUnderTwoKeysIsTrustedForNeither)
{
    RunningApplications identities;
    for (auto [pid, key] : {std::pair(1, "com.example.old"), std::pair(2, "com.example.new")}) {
        auto primary = identity(pid, key, key);
        primary.bundleURL = "/Applications/Shared.app";
        primary.isPrimaryApplication = true;
        identities[pid] = primary;
    }
    auto helper = identity(3, "Helper", "com.example.helper");
    // Written with a dot part so that the helper meets the primaries' bundle only after the path
    // is standardized.
    helper.bundleURL = "/Applications/./Shared.app";
    identities[3] = helper;
    auto result = adoptPrimaryBundleIdentities(identities);
    EXPECT_EQ(result.at(1), identities.at(1));
    EXPECT_EQ(result.at(2), identities.at(2));
    EXPECT_EQ(result.at(3).name, "Helper");
    EXPECT_EQ(result.at(3).bundleIdentifier, "com.example.helper");
    // The helper went in as user facing; in a disputed bundle it loses that mark, so its time is
    // not counted as that of an application of its own.
    EXPECT_FALSE(result.at(3).isUserFacing);
}

TEST(RunningApplications, DesktopEntriesAreBundlesAndNamesFallBack)
{
    testing::FixtureCatalog catalog;
    const std::string terminal = "/usr/share/applications/org.gnome.Terminal.desktop";
    const std::string agentEntry = "/usr/share/applications/agent.desktop";
    platform::BundleInfo info;
    info.path = terminal;
    info.identifier = "org.gnome.Terminal";
    info.displayName = "Terminal";
    info.isDesktopEntry = true;
    info.entryIsUserFacing = true;
    catalog.bundles[terminal] = info;
    // The same object is reused, so only the fields that differ are set again; isDesktopEntry
    // stays true from the first entry.
    info.path = agentEntry;
    info.identifier = "agent";
    info.displayName = std::nullopt;
    info.entryIsUserFacing = false;
    catalog.bundles[agentEntry] = info;

    auto shell = application(10, "/usr/libexec/gnome-terminal-server");
    shell.bundlePath = terminal;
    shell.bundleIdentifier = "org.gnome.Terminal";
    shell.localizedName = ""; // an empty name falls back to the entry's
    auto agent = application(11, "/usr/bin/agent", false);
    agent.bundlePath = agentEntry;
    agent.bundleIdentifier = "";
    auto window = application(12, "/usr/bin/xterm");
    window.localizedName = "XTerm";
    auto nameless = application(13, std::nullopt, false);
    auto terminated = application(14, "/usr/bin/gone");
    terminated.terminated = true;
    // Comes after the shell with the same pid. The first one seen wins, so Other must not replace
    // Terminal.
    auto duplicate = application(10, "/usr/bin/other");
    duplicate.localizedName = "Other";

    auto result = runningApplicationIdentities(
        {shell, agent, window, nameless, terminated, application(0, "/sbin/init"),
            application(-3, std::nullopt), duplicate},
        catalog);
    // Of the eight entries passed in, the terminated one, pid 0, pid -3 and the repeated pid 10
    // are dropped.
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result.at(10).name, "Terminal");
    EXPECT_EQ(result.at(10).bundleIdentifier, "org.gnome.Terminal");
    EXPECT_EQ(result.at(10).bundleURL, terminal);
    EXPECT_TRUE(result.at(10).isPrimaryApplication);
    EXPECT_TRUE(result.at(10).isUserFacing);
    EXPECT_EQ(appKey(result.at(10)), "org.gnome.Terminal");

    EXPECT_EQ(result.at(11).name, "agent") << "the file's name without its extension";
    EXPECT_EQ(result.at(11).bundleIdentifier, "agent");
    EXPECT_FALSE(result.at(11).isUserFacing);

    EXPECT_EQ(result.at(12).name, "XTerm");
    EXPECT_EQ(result.at(12).bundleURL, std::nullopt);
    EXPECT_TRUE(result.at(12).isUserFacing) << "a regular application without a bundle";
    EXPECT_EQ(appKey(result.at(12)), "pid:12");

    // With no localized name, bundle or executable path left to take a name from, the pid supplies
    // it.
    EXPECT_EQ(result.at(13).name, "Process 13");
    EXPECT_FALSE(result.at(13).isUserFacing);
}

TEST(RunningApplications, KeysFollowIdentifierThenStandardizedPathThenPid)
{
    // Has a path as well, which shows that the identifier is preferred.
    auto withIdentifier = identity(5, "A", "com.example.a");
    withIdentifier.bundleURL = "/Applications/A.app";
    auto withPath = identity(6, "B", std::nullopt);
    // The dot part and the trailing slash must vanish from the key, or one bundle written in two
    // ways would be counted as two applications.
    withPath.bundleURL = "/Applications/./B.app/";
    EXPECT_EQ(appKey(withIdentifier), "com.example.a");
    EXPECT_EQ(appKey(withPath), "/Applications/B.app");
    EXPECT_EQ(appKey(identity(7, "C", std::nullopt)), "pid:7");
    // The outermost application is returned, not the nearest, so whatever runs in the inner one is
    // counted for the outer.
    EXPECT_EQ(enclosingApplicationURL(
                  "/Applications/Outer.app/Contents/Applications/Inner.app/Contents/MacOS/Inner"),
        "/Applications/Outer.app");
    EXPECT_EQ(enclosingApplicationURL("/usr/bin/bash"), std::nullopt);
}

} // namespace
} // namespace jm
