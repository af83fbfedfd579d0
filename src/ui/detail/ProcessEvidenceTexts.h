#pragma once

#include "measurement/DashboardRecords.h"
#include "ui/detail/EvidenceCell.h"

#include <QString>

#include <vector>

namespace jm {

// The texts of one retained process lifetime, shared by the process table and its detail.

// "PID 412 · responsible PID 1 · coalition 7 · process ended": the row's identity, or "Coalition
// aggregate" / "No process ID" in place of the pid; the other parts only when they say something.
QString processIdentityLabel(const ProcessSummary& process);
// The short line under the name: "Coalition aggregate", "No process ID" or "PID 412".
QString processIdentityLine(const ProcessSummary& process);

// A counter as a locale integer with grouping ("1,234").
QString countText(std::uint64_t count);

// Bytes read plus written, saturating at the largest count.
std::uint64_t diskTrafficBytes(const ProcessSummary& process);
std::uint64_t networkTrafficBytes(const ProcessSummary& process);

struct ProcessCellText {
    QString text;
    QString toolTip;
    QString accessibleText;
};
// The table's CPU time: the compact duration when verified, else "Unavailable" with the reason.
ProcessCellText processCpuTimeCell(const ProcessSummary& process);
// Only the shown text of that cell, for drawing: the spoken form costs a locale format per call.
QString processCpuTimeText(const ProcessSummary& process);
// "Group total", "Ended" or "Observed", with what each means.
ProcessCellText processRecordCell(const ProcessSummary& process);

// The detail's cells: the three from brief enhanced captures, then the eleven standard counters.
std::vector<EvidenceCell::Content> processEnhancedCells(const ProcessSummary& process);
std::vector<EvidenceCell::Content> processCounterCells(const ProcessSummary& process);

} // namespace jm
