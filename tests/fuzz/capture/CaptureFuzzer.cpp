// Feeds bytes to the capture parser, which runs both property-list readers on them. A capture it
// accepts must keep the snapshot's promises and survive its stored form unchanged; a refusal must
// be one of the two the parser documents.

#include "enhanced/EnhancedTelemetryError.h"
#include "enhanced/PowermetricsParser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using jm::EnhancedProcessRecord;
using jm::EnhancedTelemetrySnapshot;
using jm::RawPowerMetric;

bool isFiniteNonNegative(double value)
{
    return std::isfinite(value) && value >= 0;
}

bool keepsItsPromises(const EnhancedTelemetrySnapshot& snapshot, std::size_t size)
{
    if (snapshot.processes.empty() && snapshot.power.empty())
        return false;
    if (!snapshot.verifiedProcessStarts.empty() || snapshot.rawByteCount != static_cast<std::int64_t>(size))
        return false;
    if (!snapshot.timestamp.isFinite() || snapshot.power.size() > 4)
        return false;
    for (const RawPowerMetric& row : snapshot.power) {
        if (!isFiniteNonNegative(row.milliwatts) || !row.isEstimated || row.name.empty())
            return false;
    }
    auto byName = [](const RawPowerMetric& a, const RawPowerMetric& b) { return a.name < b.name; };
    if (!std::is_sorted(snapshot.power.begin(), snapshot.power.end(), byName))
        return false;
    double previousImpact = INFINITY;
    for (const EnhancedProcessRecord& record : snapshot.processes) {
        if (record.isInvalid || record.name.empty() || record.childTaskCount < 0)
            return false;
        if (record.energyImpact && !isFiniteNonNegative(*record.energyImpact))
            return false;
        if (record.pid && *record.pid < 0)
            return false;
        if (std::any_of(
                record.memberPIDs.begin(), record.memberPIDs.end(), [](std::int32_t pid) { return pid < 1; }))
            return false;
        double impact = record.energyImpact.value_or(0);
        if (impact > previousImpact)
            return false;
        previousImpact = impact;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    EnhancedTelemetrySnapshot snapshot;
    try {
        snapshot = jm::parsePowermetricsCapture(bytes);
    } catch (const jm::EnhancedTelemetryError& error) {
        if (error.kind() != jm::EnhancedTelemetryError::Kind::invalidPayload)
            std::abort();
        return 0;
    } catch (const jm::PropertyListError& error) {
        if (std::string_view(error.what()).empty())
            std::abort(); // the reader always gives its reason
        return 0;
    }
    if (!keepsItsPromises(snapshot, size))
        std::abort();
    // Whatever parses must be storable, and read back as the very same snapshot.
    auto json = jm::encodeEnhancedSnapshot(snapshot);
    if (!json)
        std::abort();
    auto decoded = jm::decodeEnhancedSnapshot(*json);
    if (!decoded || !(*decoded == snapshot))
        std::abort();
    return 0;
}
