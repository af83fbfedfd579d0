#pragma once

// What a test cancels ends on later turns of the event loop: a cancelled wait resumes there and
// frees its coroutine frames, and a task whose call is still running on a worker thread ends once
// the worker hands the result back. Each test ends with those turns, so that nothing it left
// running reaches the next test or is cut off when the program ends, where its frames would be
// lost and a worker still running would meet the program's static objects being destroyed.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace jm::testing {

// Whether every other thread of this process is asleep: none is running or waiting on a disk.
inline bool otherThreadsAsleep()
{
    std::string self = std::to_string(::gettid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self)
            continue;
        std::ifstream file(task.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        // The state follows the name, which is in parentheses and may itself hold one.
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue; // the thread has just ended
        char state = stat[close + 2];
        if (state == 'R' || state == 'D')
            return false;
    }
    return true;
}

// Turns the event loop until nothing is posted to it and every worker sleeps, three checks in a
// row; at most `seconds`.
inline void settleLeftoverWork(double seconds = 20)
{
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int quiet = 0; quiet < 3;) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "work left running by the test did not end within " << seconds << " s\n";
            return;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            quiet = 0;
            continue;
        }
        quiet = otherThreadsAsleep() ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class SettleAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { settleLeftoverWork(); }
};

// Installs the listener; call after InitGoogleTest.
inline void settleAfterEachTest()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SettleAfterEachTest);
}

} // namespace jm::testing
