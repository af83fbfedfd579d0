/*
 * Runs posted work on one thread in the order it was queued; the destructor blocks until
 * everything still queued has run.
 */
#include "base/SerialExecutor.h"

namespace jm {

SerialExecutor::SerialExecutor()
    : worker_([this](std::stop_token stop) { run(stop); })
{ }

SerialExecutor::~SerialExecutor()
{
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
}

void SerialExecutor::post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialExecutor::run(std::stop_token stop)
{
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            // After a stop request the wait returns at once, so remaining work is still taken one
            // by one.
            if (queue_.empty())
                return; // stop requested and nothing left to run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so work can post more.
        work();
    }
}

} // namespace jm
