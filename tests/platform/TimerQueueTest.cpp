/*
 * Work is scheduled on a real queue with short delays, and the test thread waits on a condition
 * variable until the callbacks have reported. The callbacks write to shared locals under a mutex,
 * since they may run on another thread. The waits give up after 5 s, so a queue that loses work
 * fails the test and does not hang it.
 */
#include "platform/TimerQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace jm::platform {
namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, RunsWorkInOrderOfDueTimeAndNeverWhatWasCancelled)
{
    TimerQueue queue;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ran;
    auto note = [&](int value) {
        return [&, value] {
            std::lock_guard lock(mutex);
            ran.push_back(value);
            changed.notify_all();
        };
    };
    queue.schedule(60ms, note(3));
    // Had the cancel failed, 99 would come due between 1 and 2, and the first three entries would
    // be 1, 99, 2.
    auto cancelled = queue.schedule(20ms, note(99));
    queue.schedule(10ms, note(1));
    queue.schedule(40ms, note(2));
    EXPECT_TRUE(queue.cancel(cancelled));
    EXPECT_FALSE(queue.cancel(cancelled));

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int> {1, 2, 3}));
}

TEST(TimerQueue, WorkMayScheduleMoreAndAQueueWithWorkLeftEndsAtOnce)
{
    // Declared outside the block so that they outlive the queue, whose callbacks use them.
    std::mutex mutex;
    std::condition_variable changed;
    bool second = false;
    {
        TimerQueue queue;
        queue.schedule(1ms, [&] {
            queue.schedule(1ms, [&] {
                std::lock_guard lock(mutex);
                second = true;
                changed.notify_all();
            });
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return second; }));
        queue.schedule(1h, [] { ADD_FAILURE() << "work left at destruction ran"; });
    }
}

} // namespace
} // namespace jm::platform
