#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace jm {

// Runs posted work one item at a time, first in first out, on a thread of its own. The thread
// sleeps on a condition variable while the queue is empty, so an idle executor never wakes.
// Destruction runs what is already queued and joins the thread.
class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::function<void()> work);
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> queue_;
    std::jthread worker_;
};

} // namespace jm
