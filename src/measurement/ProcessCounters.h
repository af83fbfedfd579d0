#pragma once

#include "measurement/Records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

// The lowest layer of process measurement: every call asks the kernel afresh and raises nothing; a
// process that cannot be read completely and consistently is left out.

// PIDs in listing order, positive and unique; empty on failure.
std::vector<std::int32_t> listProcessIdentifiers();

std::optional<std::string> processExecutablePath(std::int32_t pid);

// The executable path's last component, else the kernel's short name, else "Process " and the PID.
std::string processDisplayName(std::int32_t pid, const std::optional<std::string>& executablePath);

struct ProcessReading {
    std::vector<ProcessCumulative> processes; // the readable ones, in listing order
    std::int64_t listedCount = 0;             // every listed PID, readable or not
};
ProcessReading readAllProcesses();

std::optional<ProcessCumulative> readProcess(std::int32_t pid);

// PID → start time in ticks for the given PIDs (all listed PIDs when none are given). The first
// entry of a repeated PID wins; unreadable PIDs and start times of 0 are left out.
std::unordered_map<std::int32_t, std::uint64_t> processStartTimes(const std::optional<std::vector<std::int32_t>>& pids = std::nullopt);

} // namespace jm
