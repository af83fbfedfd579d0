#pragma once

#include "platform/bus/BusConnection.h"
#include "platform/plist/PropertyValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jm::platform {

// One inhibitor lock as logind lists it.
struct InhibitorLock {
    std::string what; // colon-separated: "sleep", "idle", "shutdown", "handle-lid-switch" …
    std::string who;
    std::string why;
    std::string mode; // "block" or "delay"
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    bool operator==(const InhibitorLock&) const = default;
};

// logind's current inhibitor locks; none when logind or the bus cannot be asked or does not answer
// within the power readings' budget. Never starts logind.
std::optional<std::vector<InhibitorLock>> listInhibitorLocks(
    const BusLocation& bus = BusLocation::systemBus());

// Power assertions by process: each key is a PID (an integer) and each value an array of assertion
// descriptions with the keys "AssertType" (text) and "AssertLevel" (integer, 255 when on).
using PowerAssertionsByProcess = std::vector<std::pair<PropertyValue, PropertyValue>>;

// The locks as power assertions, one entry per PID in order of first appearance and one assertion
// per item of `what`. A blocking "sleep" lock reads as "PreventSystemSleep" and a blocking "idle"
// lock as "PreventUserIdleSystemSleep", both at level 255; any other item keeps its own name as its
// type, and a lock that only delays is at level 0, since neither keeps the machine awake.
PowerAssertionsByProcess powerAssertionsByProcess(const std::vector<InhibitorLock>& locks);

// The same for the live inhibitor list; none when it cannot be read.
std::optional<PowerAssertionsByProcess> readPowerAssertionsByProcess(
    const BusLocation& bus = BusLocation::systemBus());

} // namespace jm::platform
