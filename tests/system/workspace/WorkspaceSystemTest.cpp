// The running-application list on a real X server with a real window manager: a client with an
// installed desktop entry shows up with its entry as bundle, becomes active when focused, and
// launching, activating and quitting each arrive as a change. Run on the private desktop of
// tests/system/lib/desktop, which gives this process its own home and data folders.

#include "platform/desktop/SystemBundleCatalog.h"
#include "platform/desktop/Workspace.h"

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

extern char** environ;

namespace jm::platform {
namespace {

constexpr auto patience = std::chrono::seconds(20);

// A child process whose standard output the test reads; ended when the test is done with it.
class Child {
public:
    explicit Child(std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        output_ = pipeEnds[0];
        if (failed)
            throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~Child()
    {
        end();
        ::close(output_);
    }
    pid_t pid() const { return pid_; }

    // The first line it prints, waiting at most the test's patience.
    std::string firstLine()
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait {output_, POLLIN, 0};
            if (::poll(&wait, 1, 100) != 1)
                continue;
            char character = 0;
            if (::read(output_, &character, 1) != 1)
                break;
            if (character == '\n')
                return line;
            line += character;
        }
        return line;
    }

    void end()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Waits on the workspace's descriptor, gathering changes, until the condition holds.
bool waitFor(Workspace& workspace, WorkspaceChanges& gathered, const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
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

    Child client({JOULEMARKS_TEST_CLIENT, "testclient", "JoulemarksTestClient"});
    std::string window = client.firstLine();
    ASSERT_FALSE(window.empty()) << "the client showed no window";
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return changes.launched && withPid(*workspace, client.pid()); }))
        << "no launch was noticed";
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
    Child other({otherProgram, "otherclient", "OtherClient"});
    std::string otherWindow = other.firstLine();
    ASSERT_FALSE(otherWindow.empty());
    changes = {};
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return changes.launched && withPid(*workspace, other.pid()); }));
    auto second = withPid(*workspace, other.pid());
    EXPECT_EQ(second->bundlePath, std::nullopt);
    EXPECT_EQ(second->localizedName, "OtherClient");
    EXPECT_EQ(catalog.entryOfWindows(other.pid()), std::nullopt);

    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", otherWindow}));
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return withPid(*workspace, other.pid())->isActive; }));

    changes = {};
    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", window}));
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return changes.activated && withPid(*workspace, client.pid())->isActive; }))
        << "no activation was noticed";
    EXPECT_FALSE(withPid(*workspace, other.pid())->isActive);

    changes = {};
    client.end();
    ASSERT_TRUE(waitFor(*workspace, changes, [&] { return changes.terminated && !withPid(*workspace, client.pid()); }))
        << "no termination was noticed";
    EXPECT_TRUE(withPid(*workspace, other.pid()));
}

} // namespace
} // namespace jm::platform
