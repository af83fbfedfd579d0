#pragma once

#include <optional>
#include <string>

namespace jm::sampler {

// The machine's thermal pressure from its thermal zones' trip points, under a folder laid out like
// /sys/class/thermal. Each enabled zone whose temperature can be read is at the level of the
// highest kind of trip point it has reached:
//
//   no trip point reached   "Nominal"
//   an "active" one         "Moderate"  (fans or other active cooling step up)
//   a "passive" one         "Heavy"     (the kernel slows the processor down)
//   a "hot" one             "Trapping"  (the platform is told the zone is overheating)
//   a "critical" one        "Sleeping"  (the machine shuts down or suspends)
//
// The machine's pressure is the highest level of any zone. None when no zone can be read.
std::optional<std::string> readThermalPressure(const std::string& thermalRoot);

} // namespace jm::sampler
