#pragma once

// Fixed readings for the measurement rules: processes, bundles and a whole machine whose every
// reading the test sets.

#include "measurement/MachineSource.h"
#include "platform/desktop/Bundles.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace jm::testing {

inline ProcessCumulative process(std::int32_t pid, std::uint64_t start, std::string name,
    std::optional<std::string> executable = std::nullopt, std::int32_t parent = 1)
{
    ProcessCumulative reading;
    reading.pid = pid;
    reading.parentPID = parent;
    reading.startAbsoluteTime = start;
    reading.name = std::move(name);
    reading.executablePath = std::move(executable);
    return reading;
}

// Bundles by path; paths missing from the map cannot be opened.
class FixtureCatalog final : public platform::BundleCatalog {
public:
    std::map<std::string, platform::BundleInfo> bundles;
    std::map<std::int32_t, std::string> entryOwners;
    int opens = 0;

    std::optional<platform::BundleInfo> open(const std::string& path) override
    {
        ++opens;
        auto found = bundles.find(path);
        return found == bundles.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> owningEntryPath(std::int32_t pid, const std::optional<std::string>&) override
    {
        auto found = entryOwners.find(pid);
        return found == entryOwners.end() ? std::nullopt : std::optional(found->second);
    }

    void addApp(
        const std::string& path, std::optional<std::string> identifier, std::optional<std::string> name)
    {
        platform::BundleInfo info;
        info.path = path;
        info.identifier = std::move(identifier);
        info.name = std::move(name);
        bundles[path] = info;
    }
};

// A machine whose clocks and readings the test sets before each capture.
class FixedMachineSource final : public MachineSource {
public:
    struct State {
        Date now = Date::fromReferenceSeconds(800'000'000);
        double uptime = 1000;
        std::uint64_t ticks = 1'000'000'000'000;
        std::optional<double> secondsPerTick = 1e-9;
        BatterySnapshot battery;
        ProcessReading processes;
        std::optional<std::unordered_set<std::int32_t>> sleepers;
        std::unordered_map<std::int32_t, std::uint64_t> startTimes;
        FixtureCatalog catalog;
        std::optional<std::string> bootIdentity;
        // What the kernel answers, in turn, when asked whether the wall clock is synchronized; the
        // last answer repeats, and none at all means it cannot tell.
        std::vector<std::optional<bool>> clockStatus;
        std::size_t clockStatusRead = 0;

        // Moves both clocks on by the same step, as a machine that stayed awake does.
        void advance(double seconds)
        {
            now = now + seconds;
            uptime += seconds;
            ticks += std::uint64_t(seconds * 1e9);
        }
    };
    explicit FixedMachineSource(State& state)
        : state_(state)
    { }

    Date now() override { return state_.now; }
    double uptime() override { return state_.uptime; }
    std::uint64_t ticks() override { return state_.ticks; }
    std::optional<double> secondsPerTick() override { return state_.secondsPerTick; }
    BatterySnapshot battery() override { return state_.battery; }
    ProcessReading processes() override { return state_.processes; }
    std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() override
    {
        return state_.sleepers;
    }
    std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>&) override
    {
        return state_.startTimes;
    }
    ResolvedIdentities identities(
        const std::vector<ProcessCumulative>& processes, const RunningApplications& apps) override
    {
        return resolveAppIdentities(processes, apps, state_.catalog);
    }
    std::optional<std::string> bootIdentity() override { return state_.bootIdentity; }
    std::optional<bool> clockSynchronized() override
    {
        const auto& answers = state_.clockStatus;
        if (answers.empty())
            return std::nullopt;
        return answers[std::min(state_.clockStatusRead++, answers.size() - 1)];
    }

private:
    State& state_;
};

inline BatterySnapshot onBattery(double percent = 0.8)
{
    BatterySnapshot battery;
    battery.percent = percent;
    battery.powerSource = std::string(batteryPowerSource);
    return battery;
}

inline BatterySnapshot onAC(bool charging)
{
    BatterySnapshot battery;
    battery.percent = 0.8;
    battery.powerSource = std::string(acPowerSource);
    battery.isCharging = charging;
    return battery;
}

} // namespace jm::testing
