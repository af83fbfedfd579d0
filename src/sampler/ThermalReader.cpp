#include "sampler/ThermalReader.h"

#include "base/Text.h"
#include "platform/Files.h"

#include <dirent.h>

#include <array>
#include <string_view>

namespace jm::sampler {
namespace {

constexpr std::array<const char*, 5> levelNames = {"Nominal", "Moderate", "Heavy", "Trapping", "Sleeping"};
// A zone has at most this many trip points (the kernel's own limit is far lower in practice).
constexpr int mostTripPoints = 64;

std::optional<std::string> readText(const std::string& path)
{
    auto text = platform::readSmallFile(path, 256);
    if (!text)
        return std::nullopt;
    return std::string(trimAsciiWhitespace(*text));
}

std::optional<std::int64_t> readMillidegrees(const std::string& path)
{
    auto text = readText(path);
    return text ? parseInteger(*text) : std::nullopt;
}

int levelOfTripType(std::string_view type)
{
    if (type == "active")
        return 1;
    if (type == "passive")
        return 2;
    if (type == "hot")
        return 3;
    if (type == "critical")
        return 4;
    return 0;
}

// The zone's level; none when its temperature cannot be read or the zone is switched off.
std::optional<int> zoneLevel(const std::string& zone)
{
    if (readText(zone + "/mode") == "disabled")
        return std::nullopt;
    auto temperature = readMillidegrees(zone + "/temp");
    if (!temperature)
        return std::nullopt;
    int level = 0;
    for (int index = 0; index < mostTripPoints; ++index) {
        auto prefix = zone + "/trip_point_" + std::to_string(index) + "_";
        auto type = readText(prefix + "type");
        if (!type)
            break;
        auto trip = readMillidegrees(prefix + "temp");
        // Firmware fills unused trip slots with 0 or with the kernel's "invalid" marker, far below
        // absolute zero; neither is a real limit.
        if (!trip || *trip <= 0)
            continue;
        if (*temperature >= *trip)
            level = std::max(level, levelOfTripType(*type));
    }
    return level;
}

} // namespace

std::optional<std::string> readThermalPressure(const std::string& thermalRoot)
{
    DIR* folder = ::opendir(thermalRoot.c_str());
    if (!folder)
        return std::nullopt;
    std::optional<int> highest;
    while (auto* entry = ::readdir(folder)) {
        if (!startsWith(entry->d_name, "thermal_zone"))
            continue;
        if (auto level = zoneLevel(thermalRoot + "/" + entry->d_name))
            highest = std::max(highest.value_or(0), *level);
    }
    ::closedir(folder);
    if (!highest)
        return std::nullopt;
    return levelNames[static_cast<std::size_t>(*highest)];
}

} // namespace jm::sampler
