#pragma once

#include "base/Date.h"
#include "measurement/EnhancedRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// One lifetime of one process: a PID can be reused, the start time tells the lifetimes apart.
struct ProcessInstanceKey {
    std::int32_t pid = 0;
    std::uint64_t startAbsoluteTime = 0;
    bool operator==(const ProcessInstanceKey&) const = default;
};

struct ProcessInstanceKeyHash {
    std::size_t operator()(const ProcessInstanceKey& key) const
    {
        std::size_t seed = std::hash<std::int32_t>()(key.pid);
        return seed
            ^ (std::hash<std::uint64_t>()(key.startAbsoluteTime) + 0x9E3779B97F4A7C15ULL + (seed << 6)
                + (seed >> 2));
    }
};

// One process's cumulative counters at one reading; all run from the process's start.
struct ProcessCumulative {
    std::int32_t pid = 0;
    std::int32_t parentPID = 0;
    std::uint32_t uid = 0;
    std::uint64_t startAbsoluteTime = 0;
    std::string name;
    std::optional<std::string> executablePath;
    std::uint64_t userNanoseconds = 0;
    std::uint64_t systemNanoseconds = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    std::uint64_t energyNanojoules = 0;
    std::uint64_t residentBytes = 0;

    ProcessInstanceKey key() const { return {pid, startAbsoluteTime}; }
    bool operator==(const ProcessCumulative&) const = default;
};

inline constexpr std::string_view batteryPowerSource = "Battery Power";
inline constexpr std::string_view acPowerSource = "AC Power";
inline constexpr std::string_view unavailablePowerSource = "Unavailable";

// The whole machine's power state at one reading.
struct BatterySnapshot {
    std::optional<double> percent;
    std::string powerSource;
    bool isCharging = false;
    std::optional<std::int64_t> currentMilliamps;
    std::optional<std::int64_t> voltageMillivolts;
    std::optional<std::int64_t> systemMinutesRemaining;
    bool lowPowerMode = false;

    // The discharge power, only while discharging on battery with a usable current and voltage.
    std::optional<double> watts() const;
    bool operator==(const BatterySnapshot&) const = default;
};

// A running application as the desktop reports it.
struct RunningAppIdentity {
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundleURL; // a file path
    bool isActive = false;
    bool isUserFacing = false;
    bool isPrimaryApplication = false;
    // The desktop tells which window has focus, so isActive was measured. False where it cannot
    // (a Wayland compositor that tells no other program): isActive is then false, and no
    // foreground time is credited to anyone.
    bool focusKnown = true;
    bool operator==(const RunningAppIdentity&) const = default;
};

// The application one process instance is attributed to.
struct ResolvedAppIdentity {
    std::string key;
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundlePath;
    double confidence = 0;
    bool isUserFacing = false;
    bool operator==(const ResolvedAppIdentity&) const = default;
};

enum class SessionEventType {
    launch,
    unplugged,
    charging,
    sleep,
    wake,
    reboot,
    userSwitch,
    permissionChange,
    telemetryGap,
    clockChange
};

std::string_view rawValue(SessionEventType type);
// The case a stored text names, by exact match; none when it names no case.
std::optional<SessionEventType> sessionEventTypeFromRawValue(std::string_view text);

struct SessionEvent {
    SessionEventType type = SessionEventType::launch;
    Date timestamp;
    double uptime = 0;
    std::string detail;
    bool operator==(const SessionEvent&) const = default;
};

// A short stand-in for the kernel's boot identifier, for where only 32 bits fit: the history keeps
// the one of its newest sample. Never 0, which stands for none.
std::uint32_t bootFingerprint(std::string_view bootIdentity);

// The newest saved reading, read back from the history to resume the sampling engine.
struct RecordedState {
    Date timestamp;
    double uptime = 0;
    BatterySnapshot battery;
    // The boot the reading was saved in, when the history knows it.
    std::optional<std::uint32_t> bootFingerprint;
};

enum class ImpactDriver { energyImpact, kernelEnergy, cpu, gpu, network, wakeups, disk, mixed, unavailable };

// The display label, which is also the stored text.
std::string_view rawValue(ImpactDriver driver);
std::optional<ImpactDriver> impactDriverFromRawValue(std::string_view label);
const std::vector<ImpactDriver>& allImpactDrivers();

// One process instance over one interval: the growth of its counters and any enhanced evidence.
struct ProcessInterval {
    ProcessInstanceKey key;
    std::int32_t parentPID = 0;
    std::string name;
    std::optional<std::string> executablePath;
    ResolvedAppIdentity app;
    std::uint64_t energyNanojoules = 0;
    double cpuSeconds = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    std::uint64_t residentBytes = 0;
    bool preventsSleep = false;
    double activeSeconds = 0;
    std::optional<std::int32_t> responsiblePID;
    std::optional<std::uint64_t> coalitionID;
    bool isCoalitionAggregate = false;
    bool isTerminated = false;
    std::optional<double> enhancedEnergyImpact;
    std::optional<double> enhancedCPUSeconds;
    std::optional<double> gpuSeconds;
    std::optional<std::uint64_t> networkBytesReceived;
    std::optional<std::uint64_t> networkBytesSent;
    std::optional<std::uint64_t> qosBackgroundNanoseconds;
    std::optional<std::uint64_t> qosUtilityNanoseconds;
    std::optional<std::uint64_t> qosUserInitiatedNanoseconds;
    std::optional<std::uint64_t> qosUserInteractiveNanoseconds;
    bool operator==(const ProcessInterval&) const = default;
};

// One application over one interval; counters are saturating sums over its processes.
struct AppInterval {
    std::string key;
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundlePath;
    int modelVersion = 0;
    double attributedShare = 0;
    double impactScore = 0;
    double confidence = 0;
    ImpactDriver dominantDriver = ImpactDriver::unavailable;
    std::uint64_t energyNanojoules = 0;
    double cpuSeconds = 0;
    std::uint64_t wakeups = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    double activeSeconds = 0;
    double runningSeconds = 0;
    double foregroundSeconds = 0;
    bool presenceObserved = false;
    // Foreground time was observed with the running time; false where the desktop could not tell
    // which window had focus, and foregroundSeconds is then 0 and means nothing.
    bool foregroundObserved = true;
    std::int64_t processCount = 0;
    bool preventsSleep = false;
    double enhancedEnergyImpact = 0;
    double enhancedCPUSeconds = 0;
    double gpuSeconds = 0;
    std::uint64_t networkBytesReceived = 0;
    std::uint64_t networkBytesSent = 0;
    std::uint64_t qosBackgroundNanoseconds = 0;
    std::uint64_t qosUtilityNanoseconds = 0;
    std::uint64_t qosUserInitiatedNanoseconds = 0;
    std::uint64_t qosUserInteractiveNanoseconds = 0;
    std::int64_t enhancedProcessCount = 0;
    std::vector<ProcessInterval> processes;
    bool operator==(const AppInterval&) const = default;
};

// One measured interval of the whole machine.
struct SystemInterval {
    Date timestamp;
    double uptime = 0;
    double duration = 0;
    BatterySnapshot battery;
    std::int64_t readableProcessCount = 0;
    std::int64_t totalProcessCount = 0;
    double attributedShare = 0;
    double unallocatedShare = 1;
    std::vector<AppInterval> apps;
    std::optional<SessionEvent> event;
    std::optional<EnhancedTelemetrySnapshot> enhanced;
    bool sleepPreventionAvailable = false;
    std::vector<SessionEvent> laterEvents;
    // The kernel held the wall clock synchronized when `timestamp` was read, so it is exact.
    bool clockSynchronized = false;
    bool operator==(const SystemInterval&) const = default;
};

} // namespace jm
