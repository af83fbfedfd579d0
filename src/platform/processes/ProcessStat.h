#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

// The fields of a process's `stat` line that the counters need. The kernel's name sits in
// parentheses and may itself hold ")", spaces, line ends and bytes that are not UTF-8, so the name
// runs from the first "(" to the last ")"; the numbers follow.
struct ProcessStat {
    std::int32_t pid = 0;
    std::string name; // raw bytes, as the kernel keeps them
    char state = '?';
    std::int32_t parentPid = 0;
    std::uint64_t flags = 0;
    std::uint64_t userTicks = 0; // clock ticks, 10 ms steps
    std::uint64_t systemTicks = 0; // clock ticks
    std::uint64_t threadCount = 0;
    std::uint64_t startTicks = 0; // clock ticks since boot on CLOCK_BOOTTIME
    std::uint64_t residentPages = 0;

    bool isKernelThread() const;
    bool isZombie() const { return state == 'Z'; }
};

// None when the line is not a whole `stat` line: no parentheses, too few fields, a field that is
// not a number of its kind.
std::optional<ProcessStat> parseProcessStat(std::string_view line);

// The clock ticks per second of `stat`'s times (USER_HZ).
std::uint64_t statTicksPerSecond();

// Clock ticks of `stat` to nanoseconds, saturating instead of wrapping.
std::uint64_t statTicksToNanoseconds(std::uint64_t ticks);

// A start time from `stat` as nanoseconds of CLOCK_BOOTTIME, the machine's tick. Never 0: the
// processes started in the first clock tick after boot (kernel threads) report 0 ticks, and 0 is
// kept for "no process", so they get 1 ns instead. Everything that compares start times, here and
// in the root programs, must convert through this one function.
std::uint64_t processStartTimeFromTicks(std::uint64_t startTicks);

} // namespace jm::platform
