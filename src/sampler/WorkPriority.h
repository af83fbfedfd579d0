#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/UniqueFd.h"

namespace jm::sampler {

// The four levels of work priority the sample reports, from Linux's scheduling policy and nice
// value of each thread:
//
//   background        SCHED_IDLE, or nice 10 and above
//   utility           nice 1 to 9, or SCHED_BATCH at nice 0 and above
//   userInitiated     SCHED_OTHER at nice 0: ordinary work
//   userInteractive   a negative nice, or a real-time policy (FIFO, round robin, deadline)
enum class WorkPriority { background, utility, userInitiated, userInteractive };

// A thread's level from its policy number (as `stat` gives it) and nice value.
WorkPriority workPriorityOf(std::uint32_t policy, std::int64_t nice);

// CPU nanoseconds at each level, indexed by WorkPriority.
using PriorityTimes = std::array<std::uint64_t, 4>;

// One thread's time on a CPU so far (`schedstat`, exact nanoseconds) and, when asked for, its
// level now (from `stat`).
struct ThreadReading {
    std::uint64_t runtime = 0;
    std::optional<WorkPriority> priority;
    bool operator==(const ThreadReading&) const = default;
};
using ThreadReadings = std::unordered_map<std::int32_t, ThreadReading>;

// Per-thread scheduler figures of processes under a folder laid out like /proc.
class ThreadScheduleReader {
public:
    explicit ThreadScheduleReader(const std::string& procRoot);

    // The process's threads; none when they cannot be listed, or none of their times can be read
    // (a kernel that keeps no per-thread times). A thread that ends while it is read is left out.
    std::optional<ThreadReadings> read(std::int32_t pid, bool withPriority) const;

    // The level of the process's main thread, from the process's own `stat`.
    std::optional<WorkPriority> mainThreadPriority(std::int32_t pid) const;

private:
    UniqueFd root_;
};

// The CPU time each level got between two readings of one process: each thread's growth in time,
// at the level it has at the second reading. A thread that is new since `before` (or every
// thread, when `before` is none: the process started since) counts from 0. Threads whose level is
// unknown are left out.
PriorityTimes priorityTimesBetween(const ThreadReadings* before, const ThreadReadings& after);

} // namespace jm::sampler
