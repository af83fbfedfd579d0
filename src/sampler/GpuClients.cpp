/*
 * Parses the `fdinfo` text of a DRM client and works out the GPU time used between two readings.
 * `parseGpuClient()` splits the text into keys and values, and `readLine()` files each known one
 * under its engine's name. `gpuNanoseconds()` prefers busy times and falls back to
 * `timeFromCycles()` when the later reading has none.
 */
#include "sampler/GpuClients.h"

#include "base/Saturating.h"
#include "base/Text.h"

#include <algorithm>

namespace jm::sampler {
namespace {

constexpr std::string_view enginePrefix = "drm-engine-";
// This prefix itself begins with `enginePrefix`, so `readLine()` must test it first; otherwise a
// capacity line would be handled as an engine called "capacity-vcs".
constexpr std::string_view capacityPrefix = "drm-engine-capacity-";
constexpr std::string_view cyclesPrefix = "drm-cycles-";
constexpr std::string_view totalCyclesPrefix = "drm-total-cycles-";

// "1234 ns" → 1234; anything else is none.
std::optional<std::uint64_t> nanosecondValue(std::string_view value)
{
    if (!endsWith(value, " ns"))
        return std::nullopt;
    return parseUnsigned(trimAsciiWhitespace(value.substr(0, value.size() - 3)));
}

void readLine(std::string_view key, std::string_view value, GpuClient& client, bool& hasDriver, bool& hasId)
{
    if (key == "drm-driver") {
        client.driver = std::string(value);
        hasDriver = !value.empty();
    } else if (key == "drm-pdev") {
        client.device = std::string(value);
    } else if (key == "drm-client-id") {
        auto id = parseUnsigned(value);
        hasId = id.has_value();
        client.clientId = id.value_or(0);
    } else if (startsWith(key, capacityPrefix)) {
        // A count of zero is dropped, which leaves the class at the default of one engine in
        // `timeFromCycles()`. Keeping it would cap the class's busy share at nothing.
        if (auto count = parseUnsigned(value); count && *count > 0)
            client.engineCapacity[std::string(key.substr(capacityPrefix.size()))] = *count;
    } else if (startsWith(key, enginePrefix)) {
        if (auto time = nanosecondValue(value))
            client.engineNanoseconds[std::string(key.substr(enginePrefix.size()))] = *time;
    } else if (startsWith(key, cyclesPrefix)) {
        // Busy and total cycles come on separate lines in either order; whichever is first creates
        // the entry, and the other half stays 0 until its line is read.
        if (auto cycles = parseUnsigned(value))
            client.engineCycles[std::string(key.substr(cyclesPrefix.size()))].busy = *cycles;
    } else if (startsWith(key, totalCyclesPrefix)) {
        if (auto cycles = parseUnsigned(value))
            client.engineCycles[std::string(key.substr(totalCyclesPrefix.size()))].total = *cycles;
    }
}

std::optional<std::uint64_t> timeFromCycles(
    const GpuClient& before, const GpuClient& after, std::uint64_t elapsedNanoseconds)
{
    // Stays empty until some engine can be compared, which keeps "no usable reading" apart from a
    // measured zero.
    std::optional<double> nanoseconds;
    for (const auto& [engine, cycles] : after.engineCycles) {
        auto earlier = before.engineCycles.find(engine);
        // The total must have grown: an equal one would divide by zero, and a smaller one would
        // wrap in the unsigned subtraction below.
        if (earlier == before.engineCycles.end() || cycles.total <= earlier->second.total)
            continue;
        double busy = static_cast<double>(counterGrowth(cycles.busy, earlier->second.busy));
        double total = static_cast<double>(cycles.total - earlier->second.total);
        auto capacity = after.engineCapacity.find(engine);
        double engines = capacity == after.engineCapacity.end() ? 1.0 : static_cast<double>(capacity->second);
        // If busy cycles grow by 600 while the total grows by 1000, the share is 0.6, or 0.6 s of
        // a 1 s window. With a capacity of 2, a growth of 1500 gives 1.5 s; without a capacity
        // line it is cut to 1 s.
        nanoseconds = nanoseconds.value_or(0)
            + std::min(busy / total, engines) * static_cast<double>(elapsedNanoseconds);
    }
    if (!nanoseconds)
        return std::nullopt;
    return clampedCast<std::uint64_t>(*nanoseconds);
}

} // namespace

std::string GpuClient::key() const
{
    return driver + " " + device + " " + formatUnsigned(clientId);
}

std::optional<GpuClient> parseGpuClient(std::string_view fdinfo)
{
    GpuClient client;
    bool hasDriver = false;
    bool hasId = false;
    for (auto line : splitText(fdinfo, '\n')) {
        // Splitting at the first colon keeps values that contain colons whole, such as the PCI
        // address "0000:00:02.0".
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        readLine(trimAsciiWhitespace(line.substr(0, colon)), trimAsciiWhitespace(line.substr(colon + 1)),
            client, hasDriver, hasId);
    }
    // A cycle count without its total (or the reverse) is half a reading.
    std::erase_if(client.engineCycles, [](const auto& entry) { return entry.second.total == 0; });
    if (!hasDriver || !hasId)
        return std::nullopt;
    return client;
}

std::optional<std::uint64_t> gpuNanoseconds(
    const GpuClient* before, const GpuClient& after, std::uint64_t elapsedNanoseconds)
{
    if (!after.engineNanoseconds.empty()) {
        std::uint64_t sum = 0;
        for (const auto& [engine, time] : after.engineNanoseconds) {
            std::uint64_t start = 0;
            if (before) {
                auto earlier = before->engineNanoseconds.find(engine);
                // An engine missing from the earlier reading counts from 0. With render going from
                // 500 to 800 and a new video engine at 100, the sum is 300 + 100 = 400.
                start = earlier == before->engineNanoseconds.end() ? 0 : earlier->second;
            }
            sum = saturatingAdd(sum, counterGrowth(time, start));
        }
        return sum;
    }
    if (!before || after.engineCycles.empty())
        return std::nullopt;
    return timeFromCycles(*before, after, elapsedNanoseconds);
}

} // namespace jm::sampler
