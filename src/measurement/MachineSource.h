#pragma once

#include "base/Date.h"
#include "measurement/AppIdentity.h"
#include "measurement/ProcessCounters.h"
#include "measurement/Records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jm {

// Everything one capture reads of the machine. The sampling engine reads through this seam so that
// the same engine runs on the live machine and, in checks, on fixed readings.
class MachineSource {
public:
    virtual ~MachineSource() = default;

    virtual Date now() = 0;
    // Uptime in seconds on the clock that keeps counting through sleep.
    virtual double uptime() = 0;
    // The tick clock of process start times.
    virtual std::uint64_t ticks() = 0;
    virtual std::optional<double> secondsPerTick() = 0;
    virtual BatterySnapshot battery() = 0;
    virtual ProcessReading processes() = 0;
    virtual std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() = 0;
    virtual std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>& pids)
        = 0;
    virtual ResolvedIdentities identities(
        const std::vector<ProcessCumulative>& processes, const RunningApplications& runningApps)
        = 0;
    // The kernel's identifier of the running boot; none where it is not known, and then restarts
    // are told from clock changes by the clocks alone.
    virtual std::optional<std::string> bootIdentity() { return std::nullopt; }
    // Whether the kernel holds the wall clock synchronized; none where it cannot tell, which the
    // history treats as not synchronized.
    virtual std::optional<bool> clockSynchronized() { return std::nullopt; }
};

// The live machine: /proc, sysfs, logind and the installed applications.
std::unique_ptr<MachineSource> makeSystemMachineSource();

} // namespace jm
