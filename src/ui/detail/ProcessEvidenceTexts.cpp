/*
 * Puts the figures and flags of a ProcessSummary into words for table cells, tool tips, spoken
 * text and lists of evidence cells. The functions keep no state and build on one another, so the
 * same process reads alike wherever it appears. Two kinds of gap are kept apart: a dash stands for
 * a sampled figure with nothing recorded, and unavailableText for a standard CPU time whose clock
 * units were not verified.
 */
#include "ui/detail/ProcessEvidenceTexts.h"

#include "base/Saturating.h"
#include "ui/common/DisplayFormatters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace jm {
namespace {

const QString separator = QStringLiteral(" \u00b7 ");
const QString dash = QStringLiteral("\u2014");

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Zero, negative numbers and NaN all count as nothing measured.
bool isAboveZero(double value)
{
    return value > 0; // NaN fails too
}

// Infinity passes isAboveZero, so it needs the second test to end up as a dash. A small value such
// as 0.004 is above zero and is still printed as a number.
QString twoDigits(double value)
{
    return isAboveZero(value) && std::isfinite(value) ? text(decimalText(value, 2, 2)) : dash;
}

QString sampledDuration(double seconds)
{
    return isAboveZero(seconds) ? text(compactDuration(seconds)) : dash;
}

// Uses the same test as sampledDuration, so a spoken form exists exactly when the cell shows a
// duration. Zero seconds gives a dash there and no spoken text here.
std::optional<QString> spokenSampledDuration(double seconds)
{
    return isAboveZero(seconds) ? std::optional(text(spokenDuration(seconds))) : std::nullopt;
}

// For sampled traffic, where zero is shown as a dash. Disk counters bypass this helper and print
// zero as a figure.
QString bytesOrDash(std::uint64_t bytes)
{
    return bytes != 0 ? text(byteCountLabel(bytes)) : dash;
}

// The fields are filled by position, so the order must follow EvidenceCell::Content. Title and
// value are both strings, and swapping them would still compile.
EvidenceCell::Content cell(const QString& title, const QString& value, std::string symbol,
    std::optional<QString> explanation = std::nullopt, std::optional<QString> spoken = std::nullopt)
{
    return {title, value, std::move(symbol), std::move(explanation), false, std::move(spoken)};
}

} // namespace

// integerText is given a signed number, and a plain cast of a count above
// 9,223,372,036,854,775,807 would turn negative. Larger counts are shown as that limit instead.
QString countText(std::uint64_t count)
{
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return text(integerText(static_cast<std::int64_t>(std::min(count, largest))));
}

// The aggregate test comes first, so a group is never labelled with a process ID even if its
// record carries one. Otherwise pid 412 reads "PID 412", and zero or a negative pid reads "No
// process ID".
QString processIdentityLine(const ProcessSummary& process)
{
    if (process.isCoalitionAggregate)
        return QStringLiteral("Coalition aggregate");
    if (process.pid < 1)
        return QStringLiteral("No process ID");
    return QStringLiteral("PID ") + QString::number(process.pid);
}

// Starts with the identity line and adds what is known. Pid 412 with responsible pid 300,
// coalition 77 and an ended lifetime gives "PID 412 · responsible PID 300 · coalition 77 · process
// ended"; a process responsible for itself leaves the second part out.
QString processIdentityLabel(const ProcessSummary& process)
{
    QStringList parts {processIdentityLine(process)};
    if (process.responsiblePID && *process.responsiblePID != process.pid)
        parts << QStringLiteral("responsible PID ") + QString::number(*process.responsiblePID);
    if (process.coalitionID)
        parts << QStringLiteral("coalition ") + QString::number(*process.coalitionID);
    if (process.isTerminated)
        parts << QStringLiteral("process ended");
    return parts.join(separator);
}

// A plain sum of two unsigned counters could wrap round to a small total, so both traffic sums go
// through saturatingAdd.
std::uint64_t diskTrafficBytes(const ProcessSummary& process)
{
    return saturatingAdd(process.bytesRead, process.bytesWritten);
}

std::uint64_t networkTrafficBytes(const ProcessSummary& process)
{
    return saturatingAdd(process.networkBytesReceived, process.networkBytesSent);
}

// The flag decides, not the value: a verified time of zero is shown as a duration, while an
// unverified one is withheld whatever its number.
QString processCpuTimeText(const ProcessSummary& process)
{
    return process.hasVerifiedCPUTime ? text(compactDuration(process.cpuSeconds))
                                      : QString(unavailableText.data());
}

// Gives the shown text, the tool tip and the spoken text together so that they agree on whether
// the time is verified. The model's display role calls processCpuTimeText directly and so avoids
// making the other two.
ProcessCellText processCpuTimeCell(const ProcessSummary& process)
{
    if (process.hasVerifiedCPUTime) {
        return {processCpuTimeText(process),
            QStringLiteral("Processor work across retained standard observation intervals."),
            QStringLiteral("CPU time: ") + text(spokenDuration(process.cpuSeconds))};
    }
    return {QString(unavailableText.data()),
        QStringLiteral(
            "Clock units for these saved CPU timings could not be verified. Other retained counters "
            "remain available."),
        QStringLiteral(
            "CPU time: Unavailable. Clock units for these saved CPU timings could not be verified.")};
}

// The order of the tests decides the label: an aggregate marked as ended still reads "Group
// total", because its tool tip speaks of a group and not of one lifetime. The spoken text is left
// empty for the caller to form.
ProcessCellText processRecordCell(const ProcessSummary& process)
{
    if (process.isCoalitionAggregate)
        return {QStringLiteral("Group total"),
            QStringLiteral("A retained process coalition aggregate, not one process."), {}};
    if (process.isTerminated)
        return {QStringLiteral("Ended"),
            QStringLiteral("This process lifetime ended; retained activity remains in the selected window."),
            {}};
    return {QStringLiteral("Observed"),
        QStringLiteral(
            "Recorded in this window. This does not assert that the process is still running now."),
        {}};
}

// A figure from the enhanced captures that is zero shows as a dash, since zero is not told apart
// from nothing sampled. The network cell shows one only when both directions are zero.
std::vector<EvidenceCell::Content> processEnhancedCells(const ProcessSummary& process)
{
    return {
        cell(QStringLiteral("Relative impact"), twoDigits(process.enhancedEnergyImpact), "bolt.badge.clock",
            QStringLiteral(
                "The sum of Apple's relative Energy Impact readings retained for this record. This is not "
                "watts or battery percentage and cannot fairly be compared across different capture "
                "counts.")),
        cell(QStringLiteral("GPU time"), sampledDuration(process.gpuSeconds), "rectangle.3.group.bubble",
            std::nullopt, spokenSampledDuration(process.gpuSeconds)),
        cell(QStringLiteral("Network traffic"), bytesOrDash(networkTrafficBytes(process)), "network"),
    };
}

// Mixes two rules for zero: disk, wakeups, activity and memory print it as a figure, while sampled
// CPU time and sampled network traffic show a dash.
std::vector<EvidenceCell::Content> processCounterCells(const ProcessSummary& process)
{
    // The four counters go in by position, from background up to interactive. No leading priority
    // gives an empty result, which becomes a dash in its cell.
    auto priority = leadingWorkPriority(process.qosBackgroundNanoseconds, process.qosUtilityNanoseconds,
        process.qosUserInitiatedNanoseconds, process.qosUserInteractiveNanoseconds);
    // Governs only the standard CPU cell, where value, explanation and spoken text must switch
    // together. Sampled CPU time has its own field and is shown even when this is false.
    bool verified = process.hasVerifiedCPUTime;
    return {
        cell(QStringLiteral("Standard CPU time"),
            verified ? text(compactDuration(process.cpuSeconds)) : QString(unavailableText.data()), "cpu",
            verified
                ? std::nullopt
                : std::optional(QStringLiteral(
                    "Clock units for these saved CPU timings could not be verified. Other retained counters, "
                    "including separate sampled CPU readings from enhanced captures, remain available when "
                    "recorded.")),
            verified ? text(spokenDuration(process.cpuSeconds))
                     : QStringLiteral(
                         "Unavailable. Clock units for these saved CPU timings could not be verified.")),
        cell(QStringLiteral("Sampled CPU time"), sampledDuration(process.enhancedCPUSeconds), "cpu",
            QStringLiteral(
                "Processor work during brief enhanced captures, separate from the standard interval CPU "
                "total."),
            spokenSampledDuration(process.enhancedCPUSeconds)),
        cell(QStringLiteral("Disk read"), text(byteCountLabel(process.bytesRead)), "arrow.down.to.line"),
        cell(QStringLiteral("Disk written"), text(byteCountLabel(process.bytesWritten)), "arrow.up.to.line"),
        cell(QStringLiteral("Wakeups"), countText(process.wakeups), "bell.badge"),
        cell(QStringLiteral("Activity detected"), text(compactDuration(process.activeSeconds)),
            "waveform.path.ecg", std::nullopt, text(spokenDuration(process.activeSeconds))),
        cell(QStringLiteral("Peak memory"), text(byteCountLabel(process.peakResidentBytes)), "memorychip",
            QStringLiteral(
                "The largest retained resident-memory reading for this record. Memory use is not a direct "
                "battery-consumption measurement.")),
        cell(QStringLiteral("Sleep request"),
            process.preventsSleep ? QStringLiteral("Recorded in window") : QStringLiteral("Not recorded"),
            "moon.zzz",
            QStringLiteral(
                "A request observed in this window may no longer be active. Missing records do not "
                "guarantee every process was checked.")),
        cell(QStringLiteral("Work priority"), priority ? text(*priority) : dash, "speedometer",
            QStringLiteral(
                "The most represented macOS work priority in positive enhanced counters, not a battery "
                "share.")),
        cell(QStringLiteral("Sampled received"), bytesOrDash(process.networkBytesReceived), "arrow.down"),
        cell(QStringLiteral("Sampled sent"), bytesOrDash(process.networkBytesSent), "arrow.up"),
    };
}

} // namespace jm
