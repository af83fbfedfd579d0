#pragma once

#include "measurement/Records.h"
#include "platform/plist/PropertyValue.h"
#include "platform/power/Inhibitors.h"

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jm {

// Loosely typed values are taken only in their exact kind: a Boolean is never a number, a value
// that is not finite is never taken, and an integer must be exactly integral.
std::optional<double> powerSourceDouble(const PropertyValue* value);
std::optional<std::int64_t> powerSourceInteger(const PropertyValue* value);

// The battery snapshot of a given list of power-source descriptions (keys "Type", "Is Present",
// "Current Capacity", "Max Capacity", "Power Source State", "Is Charging", "Current", "Voltage",
// "Time to Empty"). "Unavailable" with every number absent when no internal battery is listed;
// "Unknown" when the chosen battery's state is missing, not text or empty.
BatterySnapshot batterySnapshot(const std::vector<PropertyValue>& sources, bool lowPowerMode);

// The snapshot of this machine, from its power supplies and power profile.
BatterySnapshot readBatterySnapshot();

// True for an assertion of one of the six sleep-preventing types at level 255.
bool isSleepPreventingAssertion(const PropertyValue& assertion);

// Assertions by process: each entry's key is the PID and its value an array of descriptions.
using AssertionsByProcess = platform::PowerAssertionsByProcess;

// The PIDs holding a sleep-preventing assertion; none when the list could not be read.
std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses(
    const std::optional<AssertionsByProcess>& assertions);

// The same for this machine, from logind's blocking inhibitors.
std::optional<std::unordered_set<std::int32_t>> readSleepPreventingProcesses();

} // namespace jm
