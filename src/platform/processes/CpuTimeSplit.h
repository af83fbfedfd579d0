#pragma once

#include <cstdint>

namespace jm::platform {

// A process's CPU time in user and kernel mode, in nanoseconds.
struct CpuTimeSplit {
    std::uint64_t user = 0;
    std::uint64_t system = 0;

    std::uint64_t total() const { return user + system; }
    bool operator==(const CpuTimeSplit&) const = default;
};

// Splits an exact total (the process's CPU clock) by the user/system ratio of `stat`'s coarse
// ticks. That ratio moves both ways as ticks land, so neither part is allowed to fall below its
// previous value: the growth since `previous` is shared out, within what keeps both parts
// monotonic. A total below the previous one (it cannot happen on a live clock) is held at the
// previous total. Without any ticks yet the growth counts as user time, or as system time for a
// kernel thread, which has no user mode.
CpuTimeSplit splitCpuTime(CpuTimeSplit previous, std::uint64_t total, std::uint64_t userTicks,
    std::uint64_t systemTicks, bool kernelThread);

} // namespace jm::platform
