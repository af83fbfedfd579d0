/*
 * Writes one process row into a history database for tests that read process data back. A caller
 * fills in the fields it cares about in the row struct, whose defaults describe one editor
 * process, and passes it along with the ID of a sample that is already stored. The date printer
 * sits in the date's own namespace because GoogleTest finds it by argument-dependent lookup.
 */
#pragma once

// Process rows written straight into a history file, beside the sample and application rows of the
// range-read fixture.

#include "store/Database.h"
#include "store/TelemetryStoreError.h"
#include "store/dashboard/HistoryRows.h"

#include "base/Text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace jm {

// Dates in failure messages as seconds since 1970, not as raw bytes.
inline void PrintTo(const Date& date, std::ostream* out)
{
    *out << formatShortestDouble(date.secondsSince1970()) << " s since 1970";
}

} // namespace jm

namespace jm::testing {

struct ProcessRow {
    std::string appKey = "org.example.editor";
    std::int64_t pid = 100;
    std::int64_t startAbs = 5000;
    std::string name = "editor";
    std::optional<std::string> path = "/Applications/Editor.app/Contents/MacOS/editor";
    std::int64_t energy = 0;
    double cpu = 0;
    std::int64_t wakeups = 0;
    std::int64_t bytesRead = 0;
    std::int64_t bytesWritten = 0;
    double active = 0;
    std::int64_t resident = 0;
    bool preventsSleep = false;
    std::optional<std::int64_t> responsiblePID = std::nullopt;
    std::optional<std::int64_t> coalitionID = std::nullopt;
    double enhancedEnergy = 0;
    double gpu = 0;
    std::int64_t networkReceived = 0;
};

inline void insertProcess(Database& database, std::int64_t sampleID, const ProcessRow& row)
{
    // The timestamp is copied from the sample's row, so both tables agree on it; the sample must
    // therefore be inserted first, or the subquery yields NULL. Reusing ?1 takes no new parameter,
    // so the 19 bound values fill 20 columns and must stay in column order.
    auto insert = database.query(
        "INSERT INTO process_samples (sample_id, timestamp, app_key, pid, start_abs, name, path, energy_nj, "
        "cpu_seconds, wakeups, read_bytes, write_bytes, active_seconds, resident_bytes, prevents_sleep, "
        "responsible_pid, coalition_id, enhanced_energy_impact, gpu_seconds, network_received) VALUES (?, "
        "(SELECT timestamp FROM system_samples WHERE id = ?1), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?);",
        "write test rows", sampleID, row.appKey, row.pid, row.startAbs, row.name, row.path, row.energy,
        row.cpu, row.wakeups, row.bytesRead, row.bytesWritten, row.active, row.resident, row.preventsSleep,
        row.responsiblePID, row.coalitionID, row.enhancedEnergy, row.gpu, row.networkReceived);
    insert.run();
}

} // namespace jm::testing
