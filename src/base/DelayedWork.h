#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace jm {

// Runs work once after a delay. The machine's implementation counts on a clock that keeps going
// through suspend; tests drive one of their own. Work runs on a thread of the scheduler's choosing,
// never inside `schedule`, and never while the scheduler holds a lock of its own, so it may
// schedule or cancel again.
class DelayedWorkScheduler {
public:
    using Id = std::uint64_t;

    virtual ~DelayedWorkScheduler() = default;

    // Never returns 0, so callers may keep 0 for "nothing scheduled".
    virtual Id schedule(std::chrono::nanoseconds delay, std::function<void()> work) = 0;

    // True when the work had not started and now never will; false when it has run, is running or
    // was never scheduled.
    virtual bool cancel(Id id) = 0;
};

} // namespace jm
