// The running-application list on a real X server with a real window manager: a client with an
// installed desktop entry shows up with its entry as bundle, becomes active when focused, and
// launching, activating and quitting each arrive as a change. Run on the private desktop of
// tests/system/lib/desktop, which gives this process its own home and data folders.

#include "platform/desktop/SystemBundleCatalog.h"
#include "platform/desktop/Workspace.h"
#include "system/lib/SpawnedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace jm::platform {
namespace {

// Waits on the workspace's descriptor, gathering changes, until the condition holds.
bool waitFor(Workspace& workspace, WorkspaceChanges& gathered, const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + testing::patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd wait {workspace.changeDescriptor(), POLLIN, 0};
        if (::poll(&wait, 1, 200) == 1) {
            auto changes = workspace.takeChanges();
            gathered.launched = gathered.launched || changes.launched;
            gathered.terminated = gathered.terminated || changes.terminated;
            gathered.activated = gathered.activated || changes.activated;
        }
    }
    return true;
}

std::optional<WorkspaceApplication> withPid(Workspace& workspace, pid_t pid)
{
    auto applications = workspace.runningApplications();
    auto found = std::find_if(applications.begin(), applications.end(),
        [&](const WorkspaceApplication& application) { return application.pid == pid; });
    return found == applications.end() ? std::nullopt : std::optional(*found);
}

bool run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WorkspaceOnARealDisplay, AClientWithAnEntryRunsIsActivatedAndQuits)
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(dataHome && std::getenv("DISPLAY")) << "run this on the private desktop";
    // Only this test's entry is installed, whatever the machine has or whichever unit the test
    // itself runs in.
    std::string systemData = std::string(dataHome) + "/../system-data";
    std::filesystem::create_directories(systemData);
    ::setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
    std::string entry = std::string(dataHome) + "/applications/org.joulemarks.TestClient.desktop";
    std::filesystem::create_directories(std::string(dataHome) + "/applications");
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Test Client\nIcon=test-client\n"
                            "StartupWMClass=JoulemarksTestClient\nExec=" JOULEMARKS_TEST_CLIENT " %U\n";

    auto workspace = makeSystemWorkspace();
    ASSERT_GE(workspace->changeDescriptor(), 0);
    WorkspaceChanges changes;

    testing::SpawnedChild client({JOULEMARKS_TEST_CLIENT, "testclient", "JoulemarksTestClient"});
    std::string window = client.nextLine();
    ASSERT_FALSE(window.empty()) << "the client showed no window";
    ASSERT_TRUE(waitFor(*workspace, changes, [&] {
        return changes.launched && withPid(*workspace, client.pid());
    })) << "no launch was noticed";
    auto application = withPid(*workspace, client.pid());
    EXPECT_EQ(application->bundlePath, entry);
    EXPECT_EQ(application->bundleIdentifier, "org.joulemarks.TestClient");
    EXPECT_EQ(application->localizedName, "Test Client");
    EXPECT_EQ(application->executablePath, std::filesystem::canonical(JOULEMARKS_TEST_CLIENT).string());
    EXPECT_TRUE(application->regularActivationPolicy);
    EXPECT_FALSE(application->terminated);

    // Its window is what places it: the catalog that identity asks says the same.
    SystemBundleCatalog catalog(DesktopSources::fromEnvironment());
    EXPECT_EQ(catalog.entryOfWindows(client.pid()), entry);
    EXPECT_EQ(catalog.owningEntryPath(client.pid(), application->executablePath), entry);

    // A second client, a program no entry starts and whose class names none, takes the focus as
    // it opens.
    std::string otherProgram = std::string(dataHome) + "/../other-client";
    std::filesystem::copy_file(JOULEMARKS_TEST_CLIENT, otherProgram);
    testing::SpawnedChild other({otherProgram, "otherclient", "OtherClient"});
    std::string otherWindow = other.nextLine();
    ASSERT_FALSE(otherWindow.empty());
    changes = {};
    ASSERT_TRUE(
        waitFor(*workspace, changes, [&] { return changes.launched && withPid(*workspace, other.pid()); }));
    // It is an application of its own, keyed and named by its program.
    auto second = withPid(*workspace, other.pid());
    EXPECT_EQ(second->bundlePath, second->executablePath);
    EXPECT_EQ(second->localizedName, "other-client");
    EXPECT_EQ(catalog.entryOfWindows(other.pid()), std::nullopt);

    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", otherWindow}));
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return withPid(*workspace, other.pid())->isActive; }));

    changes = {};
    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", window}));
    ASSERT_TRUE(waitFor(*workspace, changes, [&] {
        return changes.activated && withPid(*workspace, client.pid())->isActive;
    })) << "no activation was noticed";
    EXPECT_FALSE(withPid(*workspace, other.pid())->isActive);

    changes = {};
    client.end();
    ASSERT_TRUE(waitFor(*workspace, changes, [&] {
        return changes.terminated && !withPid(*workspace, client.pid());
    })) << "no termination was noticed";
    EXPECT_TRUE(withPid(*workspace, other.pid()));
}

} // namespace
} // namespace jm::platform
