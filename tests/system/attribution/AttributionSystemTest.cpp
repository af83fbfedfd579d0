// The whole measurement chain on a real desktop: an application started from its desktop entry
// keeps a helper process and a shell command busy, and a daemon outside it burns CPU too. The real
// sampling engine, with the desktop's running list and presence, must give the application one
// row holding all three of its processes with running and foreground time, and leave the daemon
// to the unallocated remainder. Run on the private desktop of tests/system/lib/desktop.

#include "measurement/RunningApplications.h"
#include "measurement/SamplingEngine.h"
#include "platform/Clock.h"
#include "platform/desktop/Workspace.h"
#include "system/lib/SpawnedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace jm {
namespace {

constexpr const char* entryIdentifier = "org.joulemarks.Burner";

bool run(std::vector<std::string> command)
{
    testing::SpawnedChild child(std::move(command));
    int status = 0;
    ::waitpid(child.pid(), &status, 0);
    child.forget();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void installEntry()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(dataHome) << "run this test through tests/system/lib/desktop";
    std::filesystem::create_directories(std::string(dataHome) + "/applications");
    std::ofstream(std::string(dataHome) + "/applications/" + entryIdentifier + ".desktop")
        << "[Desktop "
           "Entry]\nType=Application\nName=Burner\nStartupWMClass="
           "JoulemarksBurner\nExec=" JOULEMARKS_TEST_CLIENT " burner JoulemarksBurner --busy\n";
}

const AppInterval* rowOf(const SystemInterval& interval, std::int32_t pid)
{
    for (const auto& app : interval.apps) {
        for (const auto& process : app.processes) {
            if (process.key.pid == pid)
                return &app;
        }
    }
    return nullptr;
}

// The model's loop in small: observe the desktop, and before each capture drain the presence
// with a fresh snapshot and hand both to the engine.
class Collection {
public:
    SystemInterval capture()
    {
        auto running = runningApplicationIdentities(*workspace_);
        SamplingEngine::SampleInput input;
        input.presence = presence_.drain(running, platform::uptimeSeconds());
        input.runningApplications = std::move(running);
        input.expectedInterval = 2;
        return engine_.sample(input);
    }

private:
    std::unique_ptr<platform::Workspace> workspace_ = platform::makeSystemWorkspace();
    AppPresenceTracker presence_;
    SamplingEngine engine_;
};

TEST(Attribution, AnApplicationItsHelperAndItsCommandFormOneRow)
{
    installEntry();
    testing::SpawnedChild daemon({"/bin/sh", "-c", "while :; do :; done"});
    testing::SpawnedChild application({JOULEMARKS_TEST_CLIENT, "burner", "JoulemarksBurner", "--busy"});
    std::string window = application.nextLine();
    ASSERT_FALSE(window.empty()) << "the application showed no window";
    std::istringstream children(application.nextLine());
    int helper = 0, command = 0;
    children >> helper >> command;
    ASSERT_GT(helper, 0);
    ASSERT_GT(command, 0);
    ASSERT_TRUE(run({"xdotool", "windowactivate", "--sync", window}));

    Collection collection;
    collection.capture();
    SystemInterval interval;
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        interval = collection.capture();
    }
    ::kill(command, SIGKILL);

    ASSERT_GT(interval.duration, 1);
    const AppInterval* row = rowOf(interval, application.pid());
    ASSERT_TRUE(row) << "the application has no row";
    EXPECT_EQ(row->key, entryIdentifier);
    EXPECT_EQ(row->name, "Burner");
    EXPECT_EQ(rowOf(interval, helper), row) << "the helper is not in the application's row";
    EXPECT_EQ(rowOf(interval, command), row) << "the command is not in the application's row";
    EXPECT_GE(row->processCount, 3);
    EXPECT_GT(row->cpuSeconds, 1.5);
    EXPECT_TRUE(row->presenceObserved);
    EXPECT_GT(row->runningSeconds, 1);
    EXPECT_GT(row->foregroundSeconds, 1);
    EXPECT_LE(row->foregroundSeconds, row->runningSeconds);

    EXPECT_FALSE(rowOf(interval, daemon.pid())) << "the daemon was attributed to an application";
    EXPECT_LT(interval.attributedShare, 1);
}

} // namespace
} // namespace jm
