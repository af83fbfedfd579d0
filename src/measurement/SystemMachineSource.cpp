/*
 * Answers each measurement request by forwarding it to the platform and measurement functions, so
 * callers depend only on the MachineSource interface. Clocks, battery, processes and start times
 * are read anew on each call; the boot identity alone is held as state, fetched while the object
 * is being constructed.
 */
#include "measurement/BatteryReadings.h"
#include "measurement/MachineSource.h"
#include "measurement/TickConversion.h"
#include "platform/Clock.h"

namespace jm {
namespace {

class SystemMachineSource final : public MachineSource {
public:
    Date now() override { return Date::now(); }
    double uptime() override { return platform::uptimeSeconds(); }
    std::uint64_t ticks() override { return platform::boottimeNanoseconds(); }
    std::optional<double> secondsPerTick() override { return secondsPerMachTick(); }
    BatterySnapshot battery() override { return readBatterySnapshot(); }
    ProcessReading processes() override { return readAllProcesses(); }
    std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() override
    {
        return readSleepPreventingProcesses();
    }
    std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>& pids) override
    {
        return processStartTimes(pids);
    }
    ResolvedIdentities identities(
        const std::vector<ProcessCumulative>& processes, const RunningApplications& runningApps) override
    {
        // A fresh catalog per capture: bundles replaced on disk between captures are read afresh.
        auto catalog = platform::makeSystemBundleCatalog();
        // The catalog is lent by reference and destroyed when this method returns, so nothing in
        // the result may refer back to it.
        return resolveAppIdentities(processes, runningApps, *catalog);
    }
    // Hands out a copy of the stored value: if the read at construction gave none, it stays none
    // for this object's life.
    std::optional<std::string> bootIdentity() override { return boot_; }
    std::optional<bool> clockSynchronized() override { return platform::readClockSynchronized(); }

private:
    // A process never outlives its boot.
    std::optional<std::string> boot_ = platform::readBootIdentity("/");
};

} // namespace

std::unique_ptr<MachineSource> makeSystemMachineSource()
{
    return std::make_unique<SystemMachineSource>();
}

} // namespace jm
