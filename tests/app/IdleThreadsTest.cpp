// The shared thread pool that Qt's raster engine draws with, as the windowed start leaves it: the
// pooled threads that drawing the main window's dashboard starts wait for their next work with no
// deadline, so none wakes between two samples to expire. Read from the kernel: a thread blocked
// in a wait names the wait's timeout in /proc/self/task/TID/syscall.
#include "app/QuietIdle.h"
#include "model/dashboard/ModelFixture.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainToolbar.h"

#include <QMainWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jm::testing {
namespace {

std::string firstLine(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    return line;
}

// The threads of this process that Qt's shared pool runs.
std::vector<std::filesystem::path> pooledThreads()
{
    std::vector<std::filesystem::path> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (firstLine(task.path() / "comm") == "Thread (pooled)")
            threads.push_back(task.path());
    }
    return threads;
}

// A blocked thread's system call: its number and its six arguments. Nothing while it runs.
std::optional<std::vector<std::string>> blockedCall(const std::filesystem::path& thread)
{
    std::istringstream line(firstLine(thread / "syscall"));
    std::vector<std::string> fields;
    for (std::string field; line >> field;)
        fields.push_back(field);
    if (fields.size() < 7)
        return std::nullopt; // "running", or the thread has ended
    fields.resize(7);
    return fields;
}

constexpr const char* futexCall = "202";

// The futex wait a pooled thread sleeps in once its work is done, waiting up to 10 s for the
// thread to reach it.
std::optional<std::vector<std::string>> idleWait(const std::filesystem::path& thread)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto call = blockedCall(thread);
        if (call && call->front() == futexCall)
            return call;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

using IdleWindow = ModelTest;

TEST_F(IdleWindow, PooledThreadsThatADrawingStartsWaitForWorkWithoutADeadline)
{
    if (firstLine("/proc/self/syscall").empty())
        GTEST_SKIP() << "skipped: this kernel does not show a thread's system call";
    keepIdleWindowQuiet();
    showFirstDashboard();
    // The content as the main window holds it, at the window's default size.
    QMainWindow window;
    auto* content = new ContentView(std::move(model), false, false);
    window.setCentralWidget(content);
    window.addToolBar(content->toolbar());
    window.resize(1180, 760);
    window.show();
    spinFor(0.05);
    window.grab(); // draws all of it, as the repaint after a sample does
    auto threads = pooledThreads();
    if (threads.empty())
        GTEST_SKIP() << "skipped: this Qt drew the window with no pooled thread, so none can wake";
    for (const auto& thread : threads) {
        auto wait = idleWait(thread);
        ASSERT_TRUE(wait.has_value()) << thread << " never settled into a wait for work";
        // futex(address, operation, value, timeout, ...): a timeout would end the wait 30 s on.
        EXPECT_EQ((*wait)[4], "0x0") << thread << " waits with a deadline, and will wake to expire";
    }
}

} // namespace
} // namespace jm::testing
