#pragma once

#include "base/DelayedWork.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace jm::testing {

// A clock that moves only when the test says: work falls due as the test advances time, and runs
// on the test's thread.
class ManualScheduler final : public DelayedWorkScheduler {
public:
    Id schedule(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        std::lock_guard lock(mutex_);
        Id id = nextId_++;
        due_.emplace(std::pair(now_ + delay, id), std::move(work));
        return id;
    }

    bool cancel(Id id) override
    {
        std::lock_guard lock(mutex_);
        for (auto entry = due_.begin(); entry != due_.end(); ++entry) {
            if (entry->first.second == id) {
                due_.erase(entry);
                return true;
            }
        }
        return false;
    }

    // Runs, in order, the work that falls due up to `step` from now.
    void advance(std::chrono::nanoseconds step)
    {
        std::chrono::nanoseconds end;
        {
            std::lock_guard lock(mutex_);
            end = now_ + step;
        }
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (due_.empty() || due_.begin()->first.first > end) {
                    now_ = end;
                    return;
                }
                now_ = due_.begin()->first.first;
                work = std::move(due_.begin()->second);
                due_.erase(due_.begin());
            }
            work();
        }
    }

    std::chrono::nanoseconds now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    std::size_t scheduledCount() const
    {
        std::lock_guard lock(mutex_);
        return due_.size();
    }

private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_ {0};
    Id nextId_ = 1;
    std::map<std::pair<std::chrono::nanoseconds, Id>, std::function<void()>> due_;
};

} // namespace jm::testing
