#include "measurement/AppIdentity.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

namespace jm {
namespace {

using testing::process;

class Identity : public ::testing::Test {
protected:
    testing::FixtureCatalog catalog;
    std::vector<ProcessCumulative> processes;
    RunningApplications running;

    ResolvedAppIdentity resolved(std::int32_t pid)
    {
        auto identities = resolveAppIdentities(processes, running, catalog);
        for (const auto& reading : processes) {
            if (reading.pid == pid)
                return identities.at(reading.key());
        }
        throw std::runtime_error("no such process");
    }

    void runPrimary(
        std::int32_t pid, const std::string& bundle, std::string name, std::optional<std::string> identifier)
    {
        RunningAppIdentity app;
        app.pid = pid;
        app.name = std::move(name);
        app.bundleIdentifier = std::move(identifier);
        app.bundleURL = bundle;
        app.isUserFacing = true;
        app.isPrimaryApplication = true;
        running[pid] = app;
    }
};

TEST_F(Identity, AHelperInsideAnApplicationBelongsToTheOutermostBundle)
{
    catalog.addApp("/Applications/Example.app", "com.example.app", "Example");
    processes = {process(20, 5, "Example Helper",
        "/Applications/Example.app/Contents/Frameworks/Example Helper.app/Contents/MacOS/Example Helper")};
    auto identity = resolved(20);
    EXPECT_EQ(identity.key, "com.example.app");
    EXPECT_EQ(identity.name, "Example");
    EXPECT_EQ(identity.bundlePath, "/Applications/Example.app");
    EXPECT_DOUBLE_EQ(identity.confidence, 0.94);
    EXPECT_TRUE(identity.isUserFacing);
}

TEST_F(Identity, ARunningNestedApplicationKeepsItsOwnIdentity)
{
    const std::string outer = "/Applications/Outer.app", inner = outer + "/Contents/Applications/Inner.app";
    catalog.addApp(outer, "com.example.outer", "Outer");
    catalog.addApp(inner, "com.example.inner", "Inner");
    processes = {process(30, 5, "Inner", inner + "/Contents/MacOS/Inner"),
        process(31, 5, "Outer", outer + "/Contents/MacOS/Outer"),
        process(32, 6, "Inner Tool", inner + "/Contents/MacOS/tool", 1)};
    runPrimary(30, inner, "Inner", "com.example.inner");
    EXPECT_EQ(resolved(30).key, "com.example.inner");
    EXPECT_DOUBLE_EQ(resolved(30).confidence, 1.0);
    EXPECT_EQ(resolved(31).key, "com.example.outer");
    EXPECT_EQ(resolved(32).key, "com.example.inner");
}

TEST_F(Identity, WithoutABundleOrParentAProcessFallsBack)
{
    processes = {process(40, 5, "daemon", "/usr/sbin/daemon"), process(41, 5, "kworker", std::nullopt)};
    EXPECT_EQ(resolved(40).key, "/usr/sbin/daemon");
    EXPECT_DOUBLE_EQ(resolved(40).confidence, 0.42);
    EXPECT_FALSE(resolved(40).isUserFacing);
    EXPECT_EQ(resolved(41).key, "pid-name:kworker");
}

TEST_F(Identity, ChildrenInheritOnlyFromARealEarlierParent)
{
    catalog.addApp("/Applications/Shell.app", "com.example.shell", "Shell");
    processes = {
        process(50, 100, "Shell", "/Applications/Shell.app/Contents/MacOS/Shell"),
        process(51, 200, "make", "/usr/bin/make", 50),
        process(52, 300, "cc", "/usr/bin/cc", 51),
        process(53, 50, "older than its parent", "/usr/bin/old", 50),
        process(60, 10, "a", "/usr/bin/a", 61),
        process(61, 10, "b", "/usr/bin/b", 60),
    };
    runPrimary(50, "/Applications/Shell.app", "Shell", "com.example.shell");
    EXPECT_EQ(resolved(51).key, "com.example.shell");
    EXPECT_DOUBLE_EQ(resolved(51).confidence, 0.86);
    EXPECT_EQ(resolved(52).key, "com.example.shell");
    EXPECT_DOUBLE_EQ(resolved(52).confidence, 0.86 * 0.86);
    EXPECT_EQ(resolved(53).key, "/usr/bin/old");
    // A parent cycle ends at the repeated PID.
    EXPECT_EQ(resolved(60).key, "/usr/bin/a");
    EXPECT_EQ(resolved(61).key, "/usr/bin/b");
}

TEST_F(Identity, ARunningApplicationWithoutIdentifierTakesTheBundleNames)
{
    platform::BundleInfo info;
    info.path = "/Applications/Named.app";
    info.identifier = "com.example.named";
    info.displayName = "Named Display";
    info.name = "Named";
    catalog.bundles[info.path] = info;
    processes = {process(70, 5, "Named", "/Applications/Named.app/Contents/MacOS/Named")};
    runPrimary(70, info.path, "whatever the desktop says", std::nullopt);
    auto identity = resolved(70);
    EXPECT_EQ(identity.name, "Named Display");
    EXPECT_EQ(identity.key, "com.example.named");
}

TEST_F(Identity, OneBundleClaimedByTwoApplications)
{
    const std::string bundle = "/Applications/Twin.app";
    catalog.addApp(bundle, "com.example.twin", "Twin");
    processes = {process(80, 5, "Twin", bundle + "/Contents/MacOS/Twin"),
        process(81, 5, "Twin", bundle + "/Contents/MacOS/Twin"),
        process(82, 9, "helper", bundle + "/Contents/MacOS/helper", 80),
        process(83, 9, "orphan", bundle + "/Contents/MacOS/orphan")};
    runPrimary(80, bundle, "Zeta", "com.example.zeta");
    runPrimary(81, bundle, "Alpha", "com.example.alpha");
    EXPECT_EQ(resolved(82).key, "com.example.zeta");
    EXPECT_DOUBLE_EQ(resolved(82).confidence, 0.94);
    EXPECT_DOUBLE_EQ(resolved(83).confidence, 0.42);

    running[80].bundleIdentifier = "com.example.alpha";
    running[80].name = "Zeta";
    EXPECT_EQ(resolved(83).name, "Alpha");
    EXPECT_DOUBLE_EQ(resolved(83).confidence, 0.94);
}

TEST_F(Identity, DesktopEntriesOwnProcessesOutsideAnyBundle)
{
    platform::BundleInfo entry;
    entry.path = "/usr/share/applications/org.example.Editor.desktop";
    entry.identifier = "org.example.Editor";
    entry.displayName = "Editor";
    entry.isDesktopEntry = true;
    entry.entryIsUserFacing = true;
    catalog.bundles[entry.path] = entry;
    catalog.entryOwners[90] = entry.path;
    processes
        = {process(90, 5, "editor", "/usr/bin/editor"), process(91, 6, "spell", "/usr/libexec/spell", 90)};
    EXPECT_EQ(resolved(90).key, "org.example.Editor");
    EXPECT_EQ(resolved(90).name, "Editor");
    EXPECT_EQ(resolved(91).key, "org.example.Editor");
}

TEST_F(Identity, ADeepChainInAnUnopenableBundleStaysCheap)
{
    const std::string bundle = "/Applications/Broken.app";
    processes.push_back(process(1000, 1, "root", bundle + "/Contents/MacOS/root", 1));
    for (std::int32_t pid = 1001; pid < 1400; ++pid)
        processes.push_back(
            process(pid, std::uint64_t(pid), "child", bundle + "/Contents/MacOS/child", pid - 1));
    auto identities = resolveAppIdentities(processes, running, catalog);
    EXPECT_EQ(identities.size(), processes.size());
    EXPECT_EQ(catalog.opens, 1);
}

TEST_F(Identity, OneEntryPerInstance)
{
    processes = {process(5, 1, "a", "/bin/a"), process(5, 1, "a", "/bin/a"), process(5, 2, "a", "/bin/a")};
    EXPECT_EQ(resolveAppIdentities(processes, running, catalog).size(), 2u);
    EXPECT_TRUE(resolveAppIdentities({}, running, catalog).empty());
}

} // namespace
} // namespace jm
