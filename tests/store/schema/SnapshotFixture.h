/*
 * Builds snapshots whose fields depend on nothing but the record index, so two calls with the same
 * count compare equal and tests can rebuild an expected value instead of keeping it. The JSON
 * helper supplies the reference text for stored payloads.
 */
#pragma once

// Enhanced snapshots shaped like real captures: records with repeated keys and varying counters.

#include "measurement/EnhancedRecords.h"

#include <string>

namespace jm::testing {

// Zero records still give a snapshot with a nonzero raw byte count and power entries, a base for
// tests that add their own processes.
inline EnhancedTelemetrySnapshot snapshotWithRecords(int records)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromUnixSeconds(1700000000.25);
    snapshot.elapsedNanoseconds = 1000000000;
    snapshot.thermalPressure = "Nominal";
    snapshot.rawByteCount = 4096;
    snapshot.power = {{"cpu_power", "CPU power", 812.5, true}, {"gpu_power", "GPU power", 40, true}};
    for (int index = 0; index < records; ++index) {
        EnhancedProcessRecord record;
        record.pid = 100 + index;
        // Integer division forms groups: index 9 gives PID 109, responsible PID 102 and coalition
        // 1.
        record.responsiblePID = 100 + index / 4;
        record.coalitionID = std::uint64_t(index / 8);
        record.startedAbsoluteTime = 9000000000ULL + std::uint64_t(index) * 7919;
        record.name = "worker-" + std::to_string(index % 13);
        record.cpuNanoseconds = std::uint64_t(index) * 104729 % 5000000;
        // Quarters are exact in binary, so the value survives the trip through JSON text
        // unchanged.
        record.energyImpact = double(index % 17) / 4;
        record.wakeups = std::uint64_t(index % 31);
        record.memberPIDs = {100 + index};
        snapshot.processes.push_back(record);
    }
    return snapshot;
}

inline std::vector<std::uint8_t> plainJsonOf(const EnhancedTelemetrySnapshot& snapshot)
{
    // Skips the checks made when a payload is stored. The result is dereferenced untested, so the
    // snapshot must be one that encodes.
    auto json = encodeEnhancedSnapshot(snapshot);
    return {json->begin(), json->end()};
}

} // namespace jm::testing
