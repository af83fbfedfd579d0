#pragma once

#include "measurement/Records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

// The lowest layer of process measurement. Nothing is raised; a process that cannot be read
// completely and consistently is left out. Start times are nanoseconds of the machine's tick
// clock, CPU times nanoseconds. Energy, instructions and cycles are 0: Linux counts none of them
// per process.
//
// `readAllProcesses` and `readProcess` share one reader that remembers each process instance
// between calls, so that sums over a process's threads never fall when a thread exits, and so that
// a process that has not run since the last reading is not read again. They take turns on a lock
// and may be called from any thread; the other functions read afresh and need no lock.

// PIDs in listing order, positive and unique; empty on failure.
std::vector<std::int32_t> listProcessIdentifiers();

std::optional<std::string> processExecutablePath(std::int32_t pid);

// The executable path's last component, else the kernel's short name, else "Process " and the PID.
std::string processDisplayName(std::int32_t pid, const std::optional<std::string>& executablePath);

struct ProcessReading {
    std::vector<ProcessCumulative> processes; // the readable ones, in listing order
    std::int64_t listedCount = 0; // every listed PID, readable or not
};
ProcessReading readAllProcesses();

std::optional<ProcessCumulative> readProcess(std::int32_t pid);

// PID → start time in ticks for the given PIDs (all listed PIDs when none are given). The first
// entry of a repeated PID wins; unreadable PIDs and start times of 0 are left out.
std::unordered_map<std::int32_t, std::uint64_t> processStartTimes(
    const std::optional<std::vector<std::int32_t>>& pids = std::nullopt);

} // namespace jm
