/*
 * Maps event types and impact drivers to their stored texts and back, works out discharge power
 * from a battery snapshot, and hashes a boot identity into a nonzero 32-bit number. Each enum has
 * one constant table that serves both directions of the lookup, so the two cannot disagree. The
 * driver table also sets the order of the driver list.
 */
#include "measurement/Records.h"

#include "measurement/NameTable.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace jm {
namespace {

constexpr NameTable<SessionEventType, 10> sessionEventNames {{
    {SessionEventType::launch, "launch"},
    {SessionEventType::unplugged, "unplugged"},
    {SessionEventType::charging, "charging"},
    {SessionEventType::sleep, "sleep"},
    {SessionEventType::wake, "wake"},
    {SessionEventType::reboot, "reboot"},
    {SessionEventType::userSwitch, "userSwitch"},
    {SessionEventType::permissionChange, "permissionChange"},
    {SessionEventType::telemetryGap, "telemetryGap"},
    {SessionEventType::clockChange, "clockChange"},
}};

// These labels are stored as well as shown: after a rewording, texts saved with the old label
// would no longer match.
constexpr NameTable<ImpactDriver, 9> impactDriverLabels {{
    {ImpactDriver::energyImpact, "Apple Energy Impact"},
    {ImpactDriver::kernelEnergy, "Processor activity"},
    {ImpactDriver::cpu, "CPU activity"},
    {ImpactDriver::gpu, "GPU activity"},
    {ImpactDriver::network, "Network activity"},
    {ImpactDriver::wakeups, "Wakeups"},
    {ImpactDriver::disk, "Disk activity"},
    {ImpactDriver::mixed, "Mixed activity"},
    {ImpactDriver::unavailable, "Limited evidence"},
}};

} // namespace

std::optional<double> BatterySnapshot::watts() const
{
    // A negative current means discharging, so zero or positive current gives no result.
    if (powerSource != batteryPowerSource || isCharging || !currentMilliamps || *currentMilliamps >= 0
        || !voltageMillivolts || *voltageMillivolts < 1)
        return std::nullopt;
    // Milliamps times millivolts is microwatts: -1500 mA at 12000 mV gives 18,000,000 / 1,000,000
    // = 18 W.
    double result
        = std::fabs(static_cast<double>(*currentMilliamps) * static_cast<double>(*voltageMillivolts))
        / 1000000.0;
    return std::isfinite(result) ? std::optional(result) : std::nullopt;
}

std::string_view rawValue(SessionEventType type)
{
    return nameOf(sessionEventNames, type);
}

std::optional<SessionEventType> sessionEventTypeFromRawValue(std::string_view text)
{
    return valueOf(sessionEventNames, text);
}

std::uint32_t bootFingerprint(std::string_view bootIdentity)
{
    // FNV-1a: stable across builds and machines, which a standard-library hash is not.
    std::uint32_t hash = 2166136261u;
    // Unsigned bytes keep values above 127 from sign-extending into the hash's upper bits.
    for (unsigned char byte : bootIdentity) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::string_view rawValue(ImpactDriver driver)
{
    return nameOf(impactDriverLabels, driver);
}
std::optional<ImpactDriver> impactDriverFromRawValue(std::string_view label)
{
    return valueOf(impactDriverLabels, label);
}

const std::vector<ImpactDriver>& allImpactDrivers()
{
    // Built once, on the first call, in table order.
    static const std::vector<ImpactDriver> drivers = [] {
        std::vector<ImpactDriver> result;
        for (const auto& entry : impactDriverLabels)
            result.push_back(entry.first);
        return result;
    }();
    return drivers;
}

} // namespace jm
