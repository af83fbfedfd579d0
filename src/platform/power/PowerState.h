#pragma once

#include "platform/bus/BusConnection.h"

#include <string>

namespace jm::platform {

// Low Power Mode: the power profile "power-saver" (power-profiles-daemon on the system bus), else
// the ACPI platform profile "low-power". Never blocks for long: a missing or hung bus reads as off
// for the profile and falls through to the ACPI file.
bool lowPowerModeEnabled();

// What the main thread may ask, which must never wait on a bus: the ACPI platform profile alone.
// The next capture, on the engine's thread, asks the profile daemon too.
bool lowPowerModeFromPlatformProfile();

// The same decision with the ACPI profile file given, for fixtures; `askProfileDaemon` false skips
// the bus.
bool lowPowerModeEnabled(const std::string& platformProfilePath, bool askProfileDaemon);

// The same decision with the profile daemon asked on the given bus.
bool lowPowerModeEnabled(const std::string& platformProfilePath, const BusLocation& bus);

} // namespace jm::platform
