#include "enhanced/PowermetricsParser.h"

#include "base/Text.h"
#include "enhanced/CaptureRecords.h"
#include "enhanced/CaptureValues.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "platform/plist/PropertyList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jm {
namespace {

using namespace capture;

// ---- power keys -------------------------------------------------------------------------------

struct PowerKey {
    std::string_view key;
    std::string_view name;
};
constexpr std::array<PowerKey, 4> rawPowerMetrics = {{
    {"cpu_power", "CPU power"},
    {"gpu_power", "GPU power"},
    {"ane_power", "Neural Engine power"},
    {"combined_power", "CPU + GPU + Neural Engine"},
}};

const PowerKey* powerKeyNamed(std::string_view key)
{
    for (const auto& power : rawPowerMetrics) {
        if (power.key == key)
            return &power;
    }
    return nullptr;
}

// ---- shape ------------------------------------------------------------------------------------

// Refuses a document deeper than the walks over it (below and in `captureRecords`) may recurse, or
// larger than they may visit.
void validatePlistShape(const PropertyValue& root)
{
    std::vector<std::pair<const PropertyValue*, std::size_t>> pending {{&root, 0}};
    std::size_t seen = 1;
    auto open = [&](const auto& children, std::size_t depth) {
        if (children.empty())
            return;
        if (depth + 1 > deepestCaptureNode || seen + children.size() > mostCaptureNodes)
            throw EnhancedTelemetryError::invalidPayload();
        seen += children.size();
    };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (const auto* dictionary = node->dictionary()) {
            open(*dictionary, depth);
            for (const auto& entry : *dictionary)
                pending.emplace_back(&entry.second, depth + 1);
        } else if (const auto* array = node->array()) {
            open(*array, depth);
            for (const auto& element : *array)
                pending.emplace_back(&element, depth + 1);
        }
    }
}

// ---- power rows and texts ---------------------------------------------------------------------

void collectRawPowerMetrics(const PropertyValue& node, std::map<std::string_view, RawPowerMetric>& rows)
{
    if (const auto* dictionary = node.dictionary()) {
        for (const auto& [key, value] : *dictionary) {
            const PowerKey* power = powerKeyNamed(key);
            if (auto milliwatts = power ? nonNegativeDouble(&value) : std::nullopt)
                rows[power->key]
                    = RawPowerMetric {std::string(power->key), std::string(power->name), *milliwatts, true};
            collectRawPowerMetrics(value, rows);
        }
    } else if (const auto* array = node.array()) {
        for (const auto& element : *array)
            collectRawPowerMetrics(element, rows);
    }
}

// The node's own text under the key, else the first found in its values, depth first.
const std::string* firstStringValue(std::string_view key, const PropertyValue& node)
{
    if (const auto* dictionary = node.dictionary()) {
        if (const PropertyValue* own = member(*dictionary, key); own && own->string())
            return own->string();
        for (const auto& entry : *dictionary) {
            if (const auto* found = firstStringValue(key, entry.second))
                return found;
        }
    } else if (const auto* array = node.array()) {
        for (const auto& element : *array) {
            if (const auto* found = firstStringValue(key, element))
                return found;
        }
    }
    return nullptr;
}

std::vector<RawPowerMetric> sortedPower(std::map<std::string_view, RawPowerMetric>& rows)
{
    std::vector<RawPowerMetric> power;
    for (auto& entry : rows)
        power.push_back(std::move(entry.second));
    std::sort(power.begin(), power.end(),
        [](const RawPowerMetric& a, const RawPowerMetric& b) { return a.name < b.name; });
    return power;
}

// ---- the document ----------------------------------------------------------------------------

// A binary list may hold NUL bytes; a text one ends at the NUL the power tool writes after it.
std::string_view documentOf(std::string_view reply)
{
    if (startsWith(reply, "bplist00"))
        return reply;
    return untilNul(reply);
}

Date captureTime(const PropertyDictionary& root)
{
    const PropertyValue* timestamp = member(root, "timestamp");
    // A date that is no finite instant could never be stored; it is as good as none.
    if (timestamp && timestamp->date() && timestamp->date()->isFinite())
        return *timestamp->date();
    return Date::now();
}

} // namespace

EnhancedTelemetrySnapshot parsePowermetricsCapture(std::string_view reply)
{
    if (reply.empty() || reply.size() > largestCaptureBytes)
        throw EnhancedTelemetryError::invalidPayload();
    std::string_view document = documentOf(reply);
    if (document.empty())
        throw EnhancedTelemetryError::invalidPayload();
    auto read = readPropertyList(document);
    // A document past the reader's bounds is past the capture's own, which are smaller.
    if (!read && read.exceedsLimits)
        throw EnhancedTelemetryError::invalidPayload();
    if (!read)
        throw PropertyListError(read.error);
    const PropertyValue& root = *read.value;
    const PropertyDictionary* rootDictionary = root.dictionary();
    if (!rootDictionary)
        throw EnhancedTelemetryError::invalidPayload();
    validatePlistShape(root);

    auto records = captureRecords(root);
    std::map<std::string_view, RawPowerMetric> rows;
    collectRawPowerMetrics(root, rows);
    if (records.empty() && rows.empty())
        throw EnhancedTelemetryError::invalidPayload();

    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = captureTime(*rootDictionary);
    snapshot.elapsedNanoseconds = unsignedMember(*rootDictionary, "elapsed_ns");
    if (const auto* pressure = firstStringValue("thermal_pressure", root))
        snapshot.thermalPressure = *pressure;
    snapshot.processes = std::move(records);
    snapshot.power = sortedPower(rows);
    snapshot.rawByteCount = static_cast<std::int64_t>(reply.size());
    return snapshot;
}

} // namespace jm
