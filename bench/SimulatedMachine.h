#pragma once

// The machine the soak runs on: a wall clock, a boot clock that counts on through sleep, a battery
// that drains and charges, and processes that come and go and reuse their PIDs, read by the
// sampling engine through its machine interface.

#include "measurement/AppIdentity.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/MachineSource.h"
#include "measurement/RunningApplications.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jm::bench {

inline constexpr double hour = 3600;
inline constexpr double day = 86400;
// Midnight, UTC, at the start of the first day.
inline constexpr double firstMidnight = 1'750'032'000;
inline constexpr double wakeHour = 7;
inline constexpr std::int32_t firstPID = 300;
inline constexpr std::int32_t pidLimit = 32768;
inline constexpr const char* busyApplication = "Busy Renderer";

struct SimulatedProcess {
    ProcessCumulative reading;
    double cpuShare = 0; // of one core while it runs
    double endsAt = 0; // true time; infinite for the long-lived
    double advancedTo = 0; // true time its counters were last moved to
    std::string appPath; // the application it shows in the workspace, if it is one's main process
    std::uint64_t coalition = 0;
};

// The true time runs on; the wall clock is the true time plus an offset that clock changes move;
// the boot clock counts from the boot, through sleep.
class World {
public:
    double trueTime = firstMidnight + wakeHour * hour;
    double wallOffset = 0;
    double bootTrueTime = trueTime - 20;
    double sleptThisBoot = 0;
    // Whether the kernel holds the wall clock synchronized: network time sets it, a clock set by
    // hand or a new boot clears it.
    bool synchronized = true;
    int bootNumber = 1;
    BatterySnapshot battery;
    std::vector<SimulatedProcess> processes;
    std::int64_t processesStarted = 0;
    std::int64_t applicationsStarted = 0;

    World()
    {
        battery.percent = 0.9;
        battery.powerSource = std::string(acPowerSource);
        battery.isCharging = true;
        battery.voltageMillivolts = 11400;
    }

    double wall() const { return trueTime + wallOffset; }
    // The kernel's identifier of the running boot, new at every restart.
    std::string bootIdentity() const
    {
        return "5eed0000-0000-4000-8000-" + std::to_string(100000000000 + bootNumber);
    }
    double uptime() const { return trueTime - bootTrueTime; }
    double awake() const { return uptime() - sleptThisBoot; }
    std::uint64_t ticks() const { return std::uint64_t(uptime() * 1e9); }

    // Awake time passing: processes run, the battery drains or charges.
    void runFor(double seconds)
    {
        double end = trueTime + seconds;
        for (auto& process : processes)
            advance(process, end);
        std::erase_if(processes, [end](const SimulatedProcess& process) { return process.endsAt <= end; });
        trueTime = end;
        moveBattery(seconds, discharging() ? -0.08 : 0.25);
    }

    // Suspended time: nothing runs, the boot clock counts on.
    void sleepFor(double seconds)
    {
        trueTime += seconds;
        sleptThisBoot += seconds;
        for (auto& process : processes)
            process.advancedTo = trueTime;
        moveBattery(seconds, -0.004);
    }

    // Off, then booted again: every process is gone, PIDs start over.
    void restartAt(double bootTime)
    {
        processes.clear();
        nextPID_ = firstPID;
        trueTime = bootTime;
        bootTrueTime = bootTime - 20;
        sleptThisBoot = 0;
        synchronized = false;
        ++bootNumber;
    }

    void setPower(bool onBattery, bool lowPower)
    {
        battery.powerSource = std::string(onBattery ? batteryPowerSource : acPowerSource);
        battery.isCharging = !onBattery && battery.percent.value_or(0) < 0.999;
        battery.lowPowerMode = lowPower;
    }

    bool discharging() const { return battery.powerSource == batteryPowerSource && !battery.isCharging; }

    std::int32_t spawn(std::string path, std::string name, std::int32_t parent, double cpuShare,
        double lifetime, std::string appPath = {}, std::uint64_t coalition = 0)
    {
        SimulatedProcess process;
        process.reading.pid = nextFreePID();
        process.reading.parentPID = parent;
        process.reading.uid = 1000;
        process.reading.startAbsoluteTime = ticks() + 1;
        process.reading.name = std::move(name);
        process.reading.executablePath = std::move(path);
        process.reading.residentBytes = 40'000'000 + std::uint64_t(process.reading.pid) * 1000;
        process.cpuShare = cpuShare;
        process.endsAt = trueTime + lifetime;
        process.advancedTo = trueTime;
        process.appPath = std::move(appPath);
        process.coalition = coalition;
        processes.push_back(process);
        ++processesStarted;
        return process.reading.pid;
    }

private:
    void advance(SimulatedProcess& process, double end)
    {
        double ran = std::max(0.0, std::min(end, process.endsAt) - process.advancedTo);
        process.advancedTo = end;
        auto& reading = process.reading;
        auto nanoseconds = std::uint64_t(ran * process.cpuShare * 1e9);
        reading.userNanoseconds += nanoseconds - nanoseconds / 5;
        reading.systemNanoseconds += nanoseconds / 5;
        reading.wakeups += std::uint64_t(ran * (2 + 200 * process.cpuShare));
        reading.bytesRead += std::uint64_t(ran * 4096 * process.cpuShare);
        reading.bytesWritten += std::uint64_t(ran * 1024 * process.cpuShare);
    }

    void moveBattery(double seconds, double perHour)
    {
        double level = std::clamp(battery.percent.value_or(0.5) + perHour * seconds / hour, 0.05, 1.0);
        battery.percent = level;
        bool charging = battery.powerSource == acPowerSource && level < 0.999;
        battery.isCharging = charging;
        battery.currentMilliamps = discharging() ? -1100 : (charging ? 2200 : 0);
        battery.systemMinutesRemaining
            = discharging() ? std::optional(std::int64_t(level * 480)) : std::nullopt;
    }

    std::int32_t nextFreePID()
    {
        std::unordered_set<std::int32_t> live;
        for (const auto& process : processes)
            live.insert(process.reading.pid);
        while (live.count(nextPID_))
            step();
        std::int32_t pid = nextPID_;
        step();
        return pid;
    }
    void step() { nextPID_ = nextPID_ + 1 >= pidLimit ? firstPID : nextPID_ + 1; }

    std::int32_t nextPID_ = firstPID;
};

// Bundles named by their paths alone, so that the catalog keeps nothing between captures.
class SoakCatalog final : public platform::BundleCatalog {
public:
    std::optional<platform::BundleInfo> open(const std::string& path) override
    {
        if (!path.ends_with(".app"))
            return std::nullopt;
        std::string stem = std::filesystem::path(path).stem().string();
        platform::BundleInfo info;
        info.path = path;
        std::string identifier = stem;
        std::replace(identifier.begin(), identifier.end(), ' ', '-');
        info.identifier = "org.example.soak." + identifier;
        info.name = stem;
        return info;
    }
    std::optional<std::string> owningEntryPath(std::int32_t, const std::optional<std::string>&) override
    {
        return std::nullopt;
    }
};

class SimulatedMachine final : public MachineSource {
public:
    explicit SimulatedMachine(World& world)
        : world_(world)
    { }

    Date now() override { return Date::fromUnixSeconds(world_.wall()); }
    double uptime() override { return world_.uptime(); }
    std::uint64_t ticks() override { return world_.ticks(); }
    std::optional<double> secondsPerTick() override { return 1e-9; }
    BatterySnapshot battery() override { return world_.battery; }
    ProcessReading processes() override
    {
        ProcessReading reading;
        for (const auto& process : world_.processes)
            reading.processes.push_back(process.reading);
        reading.listedCount = std::int64_t(reading.processes.size()) + 40;
        return reading;
    }
    std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() override
    {
        // The busiest application holds sleep off while it runs on battery.
        std::unordered_set<std::int32_t> sleepers;
        for (const auto& process : world_.processes) {
            if (world_.discharging() && process.reading.name == busyApplication)
                sleepers.insert(process.reading.pid);
        }
        return sleepers;
    }
    std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>& pids) override
    {
        std::unordered_set<std::int32_t> wanted(pids.begin(), pids.end());
        std::unordered_map<std::int32_t, std::uint64_t> starts;
        for (const auto& process : world_.processes) {
            if (wanted.count(process.reading.pid))
                starts.emplace(process.reading.pid, process.reading.startAbsoluteTime);
        }
        return starts;
    }
    ResolvedIdentities identities(
        const std::vector<ProcessCumulative>& processes, const RunningApplications& runningApps) override
    {
        return resolveAppIdentities(processes, runningApps, catalog_);
    }
    std::optional<std::string> bootIdentity() override { return world_.bootIdentity(); }
    std::optional<bool> clockSynchronized() override { return world_.synchronized; }

private:
    World& world_;
    SoakCatalog catalog_;
};

// The applications and services of one boot: a busy application, a few quiet ones with a helper
// each, a terminal with its shell, and system services.
struct Boot {
    std::int32_t shell = 0;
};

Boot startLongLivedProcesses(World& world);

// Short-lived work after each capture: now and then a new application with a helper or two, and
// commands run in the terminal. Most live through one or two captures; PIDs come round again.
void churn(World& world, const Boot& boot, double spacing, std::mt19937_64& random);

// The applications shown in the workspace: each application's main process, the busy one active
// while the user is at the machine.
RunningApplications workspace(const World& world, bool active);

// What the helper would have captured a moment before this capture: each application process
// with its coalition, and two components' power.
EnhancedTelemetrySnapshot enhancedCapture(const World& world);

} // namespace jm::bench
