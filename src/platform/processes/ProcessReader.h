#pragma once

#include "base/UniqueFd.h"
#include "platform/processes/CpuTimeSplit.h"
#include "platform/processes/ProcessStat.h"
#include "platform/processes/TaskStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm::platform {

// One process's cumulative counters at one reading, as Linux gives them.
struct ProcessSample {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    std::uint32_t uid = 0; // effective user
    std::uint64_t startTime = 0; // nanoseconds of CLOCK_BOOTTIME; never 0
    std::string shortName; // the kernel's name: raw bytes, not always UTF-8
    std::optional<std::string> executablePath; // raw bytes; none for kernel threads or when hidden
    std::uint64_t userNanoseconds = 0;
    std::uint64_t systemNanoseconds = 0;
    std::uint64_t voluntarySwitches = 0; // summed over the threads, exited ones included
    // Summed over the threads' own `io`, exited threads included. The process's own `io` is not
    // used: it absorbs the figures of reaped children, which are counted as processes of their own.
    // None when no thread's `io` could be read (another user's process, for one).
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::uint64_t residentBytes = 0;
    std::uint64_t threadCount = 0; // threads at this reading, from `stat`
    bool isKernelThread = false;
    bool operator==(const ProcessSample&) const = default;
};

struct ProcessListing {
    std::vector<ProcessSample> processes; // the readable ones, in listing order
    std::int64_t listedCount = 0; // every listed process, readable or not
};

// Reads processes from a folder laid out like /proc. A process is readable when its `stat` is:
// kernel threads and other users' processes included. A process that goes away while it is read is
// left out, never given with a mix of old and new figures: every file is read through one open
// descriptor of its folder, which fails once that process is gone even if its PID is reused.
//
// The reader remembers each process instance (PID and start time) between readings, for two
// reasons. Sums over threads must never fall when a thread exits, so each thread's last figures
// are kept and an exited thread's stay in the sum. And a process whose start time and CPU time are
// unchanged has not run, so its threads, path and user are not read again; that keeps a reading of
// a mostly idle system cheap.
//
// `readAll` and `read` change what is remembered and need one caller at a time. The const members
// read nothing remembered and may run on any thread, also during a reading.
class ProcessReader {
public:
    // The live system: /proc, with CPU time from each process's CPU clock (nanoseconds, every
    // thread, any user).
    static ProcessReader live();

    // A folder laid out like /proc, with CPU time from `stat`'s 10 ms ticks; for fixtures, where no
    // live clock belongs to the folder's processes. Empty readings when the folder cannot be opened.
    explicit ProcessReader(const std::string& root);

    ProcessReader(ProcessReader&&) noexcept;
    ProcessReader& operator=(ProcessReader&&) noexcept;
    ~ProcessReader();

    // PIDs in listing order, positive and unique; empty when the folder cannot be listed.
    std::vector<std::int32_t> listProcesses() const;

    // Lists and reads every process, and forgets the instances that are gone.
    ProcessListing readAll();

    std::optional<ProcessSample> read(std::int32_t pid);

    // Without touching the remembered instances: one `stat` read, one `exe` link read.
    std::optional<std::uint64_t> startTime(std::int32_t pid) const;
    std::optional<std::string> executablePath(std::int32_t pid) const;
    std::optional<std::string> shortName(std::int32_t pid) const;

private:
    // One thread's last figures; `refresh` counts the refreshes of its process that listed it.
    struct ThreadFigures {
        std::uint64_t voluntarySwitches = 0;
        std::optional<TaskIo> io;
        std::uint64_t refresh = 0;
    };
    // What is remembered of one process instance between readings.
    struct Instance {
        std::uint64_t startTime = 0;
        std::optional<std::uint64_t> cpuReading; // the raw CPU figure that tells whether it ran
        CpuTimeSplit cpu;
        std::unordered_map<std::int32_t, ThreadFigures> threads;
        // Figures of threads that have exited, so that their work stays in the sums.
        std::uint64_t exitedSwitches = 0;
        std::optional<TaskIo> exitedIo;
        std::optional<std::string> executablePath;
        std::uint32_t uid = 0;
        std::uint64_t refreshes = 0;
        std::uint64_t pass = 0; // the last full reading that found it

        // Moves a thread's figures into the exited ones: it has gone, or its id now names a newer
        // thread.
        void keepExited(const ThreadFigures& thread);
    };
    enum class CpuSource { processClock, statTicks };

    ProcessReader(const std::string& root, CpuSource cpuSource);
    std::optional<ProcessSample> readOne(std::int32_t pid);
    std::optional<std::uint64_t> cpuClock(std::int32_t pid) const;
    bool refresh(int folder, const ProcessStat& stat, Instance& instance) const;
    // `notAProcess`: the PID is a thread of another process, which /proc also answers for.
    enum class ThreadsRead { whole, partly, notAProcess };
    ThreadsRead refreshThreads(int folder, std::int32_t pid, Instance& instance) const;

    UniqueFd root_;
    CpuSource cpuSource_;
    std::unordered_map<std::int32_t, Instance> instances_;
    std::uint64_t pass_ = 0;
};

// The ids named by a /proc folder's entries (processes in /proc, threads in task/), in the folder's
// order, each only in the canonical decimal form the kernel writes; none when it cannot be listed.
std::optional<std::vector<std::int32_t>> listProcessFolderIds(int folder);

} // namespace jm::platform
