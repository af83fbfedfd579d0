/*
 * Decides what may be written to the history, and repairs outside texts that would otherwise be
 * refused. The two validate functions each run one yes-or-no check over a whole capture or
 * snapshot and raise a single error, so one bad field refuses the entire record. withStorableTexts
 * works on its own copy and has to run before validateInterval to be of use, since validation
 * changes nothing. The checks share no state and build on the same small range, date and text
 * tests.
 */
#include "store/Validation.h"

#include "store/TelemetryStoreError.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace jm {
namespace {

// Absolute slack for comparing sums of rounded doubles: shares of 0.7 and 0.3000005 still add up
// to 1, while 0.7 and 0.30001 do not.
constexpr double tolerance = 0.000001;
constexpr std::int64_t largestCount = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t largestRawByteCount = std::int64_t {16} * 1024 * 1024;
// January 1 of the years 1 and 4001, 00:00 UTC, in seconds since 1970.
constexpr double distantPast = -62135596800.0;
constexpr double distantFuture = 64092211200.0;

bool isFiniteNonNegative(double value)
{
    return std::isfinite(value) && value >= 0;
}
bool isFiniteNonNegative(const std::optional<double>& value)
{
    return !value || isFiniteNonNegative(*value);
}
bool isFraction(double value)
{
    return isFiniteNonNegative(value) && value <= 1;
}
bool isOptionalStorableText(const std::optional<std::string>& text)
{
    return !text || isStorableText(*text);
}

bool isValidProcess(const ProcessInterval& process)
{
    return isStorableText(process.name) && isOptionalStorableText(process.executablePath)
        && isFiniteNonNegative(process.cpuSeconds) && isFiniteNonNegative(process.activeSeconds)
        && isFiniteNonNegative(process.enhancedEnergyImpact)
        && isFiniteNonNegative(process.enhancedCPUSeconds) && isFiniteNonNegative(process.gpuSeconds);
}

bool isValidEvent(const SessionEvent& event)
{
    return isStorableDate(event.timestamp) && isFiniteNonNegative(event.uptime)
        && isStorableText(event.detail, false);
}

// Aggregate rows are left out: two plain rows and one aggregate give 2, which is what the app's
// processCount must equal.
std::int64_t countOfProcesses(const AppInterval& app)
{
    std::int64_t count = 0;
    for (const auto& process : app.processes)
        count += process.isCoalitionAggregate ? 0 : 1;
    return count;
}

bool hasValidCounts(const SystemInterval& interval)
{
    return interval.readableProcessCount >= 0 && interval.readableProcessCount <= largestCount
        && interval.totalProcessCount >= interval.readableProcessCount
        && interval.totalProcessCount <= largestCount;
}

// Two sums must agree within the tolerance: attributed and unallocated make 1, and the apps'
// shares make the attributed part. With 0.6 and 0.4, apps of 0.5 and 0.1 pass; with no apps at
// all, the attributed share has to be about 0.
bool hasValidShares(const SystemInterval& interval)
{
    if (!isFraction(interval.attributedShare) || !isFraction(interval.unallocatedShare)
        || std::fabs(interval.attributedShare + interval.unallocatedShare - 1) > tolerance)
        return false;
    double sum = 0;
    for (const auto& app : interval.apps)
        sum += app.attributedShare;
    // This sum is taken before the apps are checked one by one, so a NaN or infinite share among
    // them is caught here.
    return std::isfinite(sum) && std::fabs(sum - interval.attributedShare) <= tolerance;
}

bool isValidSystemInterval(const SystemInterval& interval)
{
    if (!isStorableDate(interval.timestamp) || !isFiniteNonNegative(interval.uptime)
        || !isFiniteNonNegative(interval.duration)
        || !std::isfinite(interval.timestamp.secondsSince1970() - interval.duration))
        return false;
    if (!hasValidCounts(interval))
        return false;
    if (!isStorableText(interval.battery.powerSource)
        || (interval.battery.percent && !isFraction(*interval.battery.percent)))
        return false;
    if (!hasValidShares(interval))
        return false;
    for (const auto& app : interval.apps) {
        if (!isValidInterval(app, interval))
            return false;
    }
    if (interval.event && !isValidEvent(*interval.event))
        return false;
    for (const auto& event : interval.laterEvents) {
        if (!isValidEvent(event))
            return false;
    }
    return !interval.enhanced
        || (interval.enhanced->rawByteCount >= 1 && interval.enhanced->rawByteCount <= largestRawByteCount);
}

bool isValidSnapshot(const EnhancedTelemetrySnapshot& snapshot)
{
    if (!isStorableDate(snapshot.timestamp) || snapshot.rawByteCount < 1
        || snapshot.rawByteCount > largestRawByteCount)
        return false;
    if (snapshot.thermalPressure && !isStorableText(*snapshot.thermalPressure, false))
        return false;
    for (const auto& metric : snapshot.power) {
        if (!isStorableText(metric.key) || !isStorableText(metric.name)
            || !isFiniteNonNegative(metric.milliwatts))
            return false;
    }
    for (const auto& record : snapshot.processes) {
        if (!isStorableText(record.name) || record.childTaskCount < 0
            || !isFiniteNonNegative(record.energyImpact))
            return false;
    }
    return true;
}

void makeStorableName(std::string& name)
{
    if (isStorableText(name, false))
        return;
    // NULs go first, since dropping them may already bring the name within the limit.
    std::erase(name, '\0');
    if (name.size() <= longestStoredText)
        return;
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at 65,534,
    // the byte at 65,536 is its last one, so `end` steps back to 65,534 and the whole character
    // goes.
    std::size_t end = longestStoredText;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end; // never split a character: `end` is where the first one that does not fit begins
    name.resize(end);
}

// Text is required by default, so an empty path or identifier is dropped too.
void dropUnstorable(std::optional<std::string>& text)
{
    if (text && !isStorableText(*text))
        text.reset();
}

} // namespace

SystemInterval withStorableTexts(SystemInterval interval)
{
    for (auto& app : interval.apps) {
        makeStorableName(app.name);
        dropUnstorable(app.bundleIdentifier);
        dropUnstorable(app.bundlePath);
        for (auto& process : app.processes) {
            makeStorableName(process.name);
            dropUnstorable(process.executablePath);
        }
    }
    return interval;
}

bool isStorableDate(Date date)
{
    double seconds = date.secondsSince1970();
    return std::isfinite(seconds) && seconds >= distantPast && seconds <= distantFuture;
}

bool isStorableText(std::string_view text, bool required)
{
    if (required && text.empty())
        return false;
    // The size counts bytes, and the view carries its own length, so a NUL inside is found instead
    // of ending the text.
    return text.size() <= longestStoredText && text.find('\0') == std::string_view::npos;
}

bool isValidInterval(const AppInterval& app, const SystemInterval& interval)
{
    if (!isStorableText(app.key) || !isStorableText(app.name) || !isOptionalStorableText(app.bundleIdentifier)
        || !isOptionalStorableText(app.bundlePath))
        return false;
    // The share has no upper limit of its own here: isValidSystemInterval has already tied the sum
    // of all shares to the attributed part.
    if (!isFiniteNonNegative(app.attributedShare) || !isFiniteNonNegative(app.impactScore)
        || !isFraction(app.confidence))
        return false;
    if (!isFiniteNonNegative(app.cpuSeconds) || !isFiniteNonNegative(app.activeSeconds)
        || !isFiniteNonNegative(app.runningSeconds))
        return false;
    // Foreground time fits inside running time, and running time inside the capture: in a
    // 10-second interval, 8 running and 4 foreground seconds pass, 4 and 8 fail.
    if (!isFiniteNonNegative(app.foregroundSeconds) || app.foregroundSeconds > app.runningSeconds + tolerance)
        return false;
    if (app.runningSeconds > interval.duration + tolerance)
        return false;
    // Time that was not observed must be exactly 0; the tolerance does not apply.
    if (!app.presenceObserved && (app.runningSeconds != 0 || app.foregroundSeconds != 0))
        return false;
    if (!app.foregroundObserved && app.foregroundSeconds != 0)
        return false;
    if (!isFiniteNonNegative(app.enhancedEnergyImpact) || !isFiniteNonNegative(app.enhancedCPUSeconds)
        || !isFiniteNonNegative(app.gpuSeconds))
        return false;
    if (app.modelVersion < 1 || app.modelVersion > largestCount)
        return false;
    if (app.processCount != countOfProcesses(app))
        return false;
    // The limit is the number of all rows, aggregates included, unlike processCount above.
    if (app.enhancedProcessCount < 0 || std::uint64_t(app.enhancedProcessCount) > app.processes.size())
        return false;
    for (const auto& process : app.processes) {
        if (!isValidProcess(process))
            return false;
    }
    return true;
}

void validateInterval(const SystemInterval& interval)
{
    if (!isValidSystemInterval(interval))
        throw TelemetryStoreError::operationFailed("validate the telemetry sample");
}

void validateEnhancedSnapshot(const EnhancedTelemetrySnapshot& snapshot)
{
    if (!isValidSnapshot(snapshot))
        throw TelemetryStoreError::operationFailed("validate enhanced history");
}

} // namespace jm
