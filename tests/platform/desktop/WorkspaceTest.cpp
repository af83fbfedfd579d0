/*
 * Checks the list of running applications and its change notices against a control-group tree and
 * a process table made of plain files, so no desktop session is needed. UnitTree writes both trees
 * and passes their paths to makeWorkspace through WorkspaceSources. The tests then read
 * runningApplications(), or wait on the change descriptor and collect the result with
 * takeChanges(). The last test calls oldestProcess directly, with a process table alone.
 */
#include "platform/desktop/Workspace.h"
#include "platform/desktop/UserUnits.h"

#include "DesktopFixtures.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <filesystem>

namespace jm::platform {
namespace {

using testing::ScratchFolder;

// Entry files of the first data directory that fixtureSources lists. desktopData is an inline
// variable from a header included above, so it is initialised before this string is built from it.
const std::string home = testing::desktopData + "/home/applications/";

// A user's control-group tree with the process table that goes with it.
class UnitTree {
public:
    // units_ is declared before root_, so its folder already exists when makeFolder runs;
    // declaring root_ first would call into a ScratchFolder that is not yet constructed.
    UnitTree()
        : root_(units_.makeFolder("user@1000.service"))
    { }

    std::string root() const { return root_; }
    // Hands out paths only. The tree must outlive a workspace made from them, since its destructor
    // removes both folders.
    WorkspaceSources sources() const
    {
        WorkspaceSources sources;
        sources.desktop = testing::fixtureSources(proc_.path());
        sources.desktop.controlGroupHierarchies = {units_.path()};
        sources.userUnitsRoot = root_;
        return sources;
    }
    // A group with these processes, each started at the given time.
    void addGroup(
        const std::string& relative, const std::vector<std::pair<std::int32_t, std::uint64_t>>& processes)
    {
        std::vector<std::int32_t> pids;
        for (auto [pid, start] : processes) {
            pids.push_back(pid);
            testing::writeProcess(proc_, pid, start);
        }
        // The group is written after its processes' stat files, so a workspace woken by the new
        // folder finds the start times already there.
        testing::writeGroup(units_, "user@1000.service/" + relative, pids);
    }
    // The process table keeps its entries, so an application can leave the list only because its
    // group is gone.
    void removeGroup(const std::string& relative) { std::filesystem::remove_all(root_ + "/" + relative); }

private:
    ScratchFolder units_;
    ScratchFolder proc_;
    std::string root_;
};

// The pointer leads into the given vector and is valid only as long as that vector; calls that
// pass runningApplications() directly just test it for null.
const WorkspaceApplication* withPid(const std::vector<WorkspaceApplication>& applications, std::int32_t pid)
{
    auto found = std::find_if(applications.begin(), applications.end(),
        [&](const WorkspaceApplication& application) { return application.pid == pid; });
    return found == applications.end() ? nullptr : &*found;
}

TEST(Workspace, ApplicationUnitsAreRunningApplicationsByTheirOldestProcess)
{
    UnitTree tree;
    // A terminal: the server in its slice, and shells in tab scopes that are no applications.
    tree.addGroup("app.slice/app-gnome-org.gnome.Terminal-2245.scope", {{51, 900}, {50, 500}, {52, 700}});
    tree.addGroup("app.slice/app-org.kde.dolphin.slice/app-org.kde.dolphin@a1b2.service", {{60, 100}});
    tree.addGroup("app.slice/app-org.kde.dolphin.slice/app-org.kde.dolphin@a1b2.service/sub", {{61, 50}});
    // The doubled backslash puts a literal \x2d in the folder name, the unit-name escape for a
    // dash; the identifier expected below is "background-agent".
    tree.addGroup("app.slice/app-gnome-background\\x2dagent-7.scope", {{70, 100}});
    tree.addGroup("app.slice/app-gnome-org.example.Unknown-9.scope", {{80, 100}});
    tree.addGroup("app.slice/dbus.service", {{90, 10}});
    tree.addGroup("session.slice/org.gnome.Shell@x11.service", {{91, 10}});
    auto workspace = makeWorkspace(tree.sources());
    auto applications = workspace->runningApplications();

    // Seven groups give three applications: the "sub" group counts towards dolphin's unit, and the
    // units of pids 80, 90 and 91 are left out.
    ASSERT_EQ(applications.size(), 3u);
    // Pid 50 started at 500, before 52 at 700 and 51 at 900, although 51 is listed first.
    const auto* terminal = withPid(applications, 50);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->bundlePath, home + "org.gnome.Terminal.desktop");
    EXPECT_EQ(terminal->bundleIdentifier, "org.gnome.Terminal");
    EXPECT_EQ(terminal->localizedName, "Terminal");
    EXPECT_TRUE(terminal->regularActivationPolicy);
    EXPECT_FALSE(terminal->isActive);
    EXPECT_FALSE(terminal->terminated);
    // The oldest process of a unit may sit in one of its sub-groups.
    const auto* dolphin = withPid(applications, 61);
    ASSERT_TRUE(dolphin);
    EXPECT_EQ(dolphin->bundleIdentifier, "org.kde.dolphin");
    // A unit whose entry users never see runs in the background.
    const auto* agent = withPid(applications, 70);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->bundleIdentifier, "background-agent");
    EXPECT_FALSE(agent->regularActivationPolicy);
}

TEST(Workspace, UnitsAppearingAndGoingAreNoticed)
{
    UnitTree tree;
    tree.addGroup("app.slice/app-org.kde.konsole-1.scope", {{50, 100}});
    auto workspace = makeWorkspace(tree.sources());
    int descriptor = workspace->changeDescriptor();
    ASSERT_GE(descriptor, 0);
    // Waits up to 2000 ms for the descriptor to become readable. A timeout (0) and an error (-1)
    // both count as nothing pending.
    auto pending = [&] {
        pollfd wait {descriptor, POLLIN, 0};
        return ::poll(&wait, 1, 2000) == 1;
    };

    // One call creates the slice and the service within it, so the service may exist before the
    // slice can be watched; the launch must be reported all the same.
    tree.addGroup("app.slice/app-org.kde.dolphin.slice/app-org.kde.dolphin@a1b2.service", {{60, 100}});
    ASSERT_TRUE(pending());
    auto changes = workspace->takeChanges();
    EXPECT_TRUE(changes.launched);
    EXPECT_FALSE(changes.terminated);
    EXPECT_TRUE(withPid(workspace->runningApplications(), 60));

    // A unit made inside the slice now watched.
    tree.addGroup("app.slice/app-org.kde.dolphin.slice/app-org.kde.dolphin@c3d4.service", {{62, 100}});
    ASSERT_TRUE(pending());
    EXPECT_TRUE(workspace->takeChanges().launched);

    tree.removeGroup("app.slice/app-org.kde.konsole-1.scope");
    ASSERT_TRUE(pending());
    changes = workspace->takeChanges();
    EXPECT_TRUE(changes.terminated);
    EXPECT_FALSE(withPid(workspace->runningApplications(), 50));

    // Groups that are no application's make no notice.
    tree.addGroup("app.slice/dbus.service", {{90, 10}});
    // Waking up for such a folder is allowed as long as takeChanges() then reports nothing.
    // Without a wake-up, this step takes the full two seconds.
    if (pending()) {
        EXPECT_FALSE(workspace->takeChanges().any());
    }
}

TEST(Workspace, WithoutDisplayOrServiceManagerTheListIsEmptyAndNothingCanBeNoticed)
{
    ScratchFolder proc;
    WorkspaceSources sources;
    sources.desktop = testing::fixtureSources(proc.path());
    // Runs all four pairings of no display or display ":4242" with no units folder or one that was
    // never created.
    for (std::optional<std::string> display :
        {std::optional<std::string>(), std::optional<std::string>(":4242")}) {
        for (std::optional<std::string> units :
            {std::optional<std::string>(), std::optional(proc / "missing")}) {
            sources.desktop.display = display;
            sources.userUnitsRoot = units;
            auto workspace = makeWorkspace(sources);
            EXPECT_TRUE(workspace->runningApplications().empty());
            EXPECT_EQ(workspace->changeDescriptor(), -1);
            EXPECT_FALSE(workspace->takeChanges().any());
        }
    }
}

TEST(UserUnits, OldestProcessGoesByStartTimeThenPid)
{
    ScratchFolder proc;
    testing::writeProcess(proc, 10, 500);
    testing::writeProcess(proc, 11, 400);
    testing::writeProcess(proc, 12, 400);
    proc.write("13/stat", "13 (broken");
    // Pids 11 and 12 both started at 400, so the lower pid wins although 12 comes first in the
    // list. Pid 13 has a malformed stat file and 14 has none; both are passed over, and a list of
    // only such pids gives no result.
    EXPECT_EQ(oldestProcess({10, 12, 11, 13, 14}, proc.path()), 11);
    EXPECT_EQ(oldestProcess({13, 14}, proc.path()), std::nullopt);
    EXPECT_EQ(oldestProcess({}, proc.path()), std::nullopt);
}

} // namespace
} // namespace jm::platform
