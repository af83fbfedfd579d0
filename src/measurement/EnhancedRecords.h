#pragma once

#include "base/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

struct ProcessCumulative;

// One estimated component power row of an enhanced capture.
struct RawPowerMetric {
    std::string key;
    std::string name;
    double milliwatts = 0;
    bool isEstimated = true;

    const std::string& id() const { return key; }
    bool operator==(const RawPowerMetric&) const = default;
};

// One task or one coalition of an enhanced capture. A metric the capture did not carry is none.
struct EnhancedProcessRecord {
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> responsiblePID;
    std::optional<std::uint64_t> coalitionID;
    std::optional<std::uint64_t> startedAbsoluteTime;
    bool isCoalitionAggregate = false;
    std::int64_t childTaskCount = 0;
    std::vector<std::int32_t> memberPIDs;
    std::string name;
    bool isTerminated = false;
    bool isInvalid = false;
    std::optional<std::uint64_t> cpuNanoseconds;
    std::optional<std::uint64_t> gpuNanoseconds;
    std::optional<double> energyImpact;
    std::optional<std::uint64_t> wakeups;
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::uint64_t> networkBytesReceived;
    std::optional<std::uint64_t> networkBytesSent;
    std::optional<std::uint64_t> qosBackgroundNanoseconds;
    std::optional<std::uint64_t> qosUtilityNanoseconds;
    std::optional<std::uint64_t> qosUserInitiatedNanoseconds;
    std::optional<std::uint64_t> qosUserInteractiveNanoseconds;

    bool operator==(const EnhancedProcessRecord&) const = default;
};

// One parsed enhanced capture.
struct EnhancedTelemetrySnapshot {
    Date timestamp;
    std::optional<std::uint64_t> elapsedNanoseconds;
    std::vector<EnhancedProcessRecord> processes;
    std::vector<RawPowerMetric> power;
    std::optional<std::string> thermalPressure;
    std::int64_t rawByteCount = 0;
    // Process start times the client proved to span the whole request. Never stored.
    std::unordered_map<std::int32_t, std::uint64_t> verifiedProcessStarts;

    bool operator==(const EnhancedTelemetrySnapshot&) const = default;

    // The one live task record that may be credited to each probed process, proven by its verified
    // start time; a PID with two live task records is ambiguous and gets none.
    std::unordered_map<std::int32_t, EnhancedProcessRecord> verifiedRecordsByPID(
        const std::vector<ProcessCumulative>& processes) const;
};

struct EnhancedRecordHash {
    std::size_t operator()(const EnhancedProcessRecord& record) const;
};
struct EnhancedSnapshotHash {
    std::size_t operator()(const EnhancedTelemetrySnapshot& snapshot) const;
};

// The stored JSON form. Encoding fails (none) only on a double that is not finite; decoding fails as
// a whole on a missing required key, a wrong type or an integer outside its field's width.
std::optional<std::string> encodeEnhancedSnapshot(const EnhancedTelemetrySnapshot& snapshot);
std::optional<EnhancedTelemetrySnapshot> decodeEnhancedSnapshot(std::string_view json);

} // namespace jm
