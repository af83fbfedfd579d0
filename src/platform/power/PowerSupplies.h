#pragma once

#include "platform/plist/PropertyValue.h"

#include <string>
#include <vector>

namespace jm::platform {

inline constexpr const char* systemPowerSupplyFolder = "/sys/class/power_supply";

// The machine's power sources as loosely typed descriptions, listed afresh from `folder` (one
// subfolder per supply, as under /sys/class/power_supply). Every internal battery pack is given
// together as one description, or none at all without a pack:
//   "Type"               "InternalBattery"
//   "Is Present"         true (packs that report themselves absent are left out)
//   "Current Capacity"   the level's numerator: µWh, µAh or percent, whichever is finest …
//   "Max Capacity"       … over its full value in the same unit; packs are summed by energy
//   "Power Source State" "Battery Power" or "AC Power"
//   "Is Charging"        a Boolean
//   "Current"            mA, negative while discharging; × "Voltage" gives the power of all packs
//   "Voltage"            mV
//   "Time to Empty"      minutes, as the kernel estimates it for a single pack
// A key whose reading is missing, empty or garbled is left out, never given as 0. Peripherals'
// batteries (scope "Device": mice, pens) are not the machine's and are ignored.
std::vector<PropertyValue> readPowerSourceDescriptions(const std::string& folder = systemPowerSupplyFolder);

} // namespace jm::platform
