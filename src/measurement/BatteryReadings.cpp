/*
 * Turns loosely typed power-source and assertion values into a battery snapshot and a set of
 * process identifiers. The two read functions fetch the platform's data and hand it to
 * batterySnapshot and sleepPreventingProcesses, which work only on their arguments and so can be
 * run on made-up input. Both paths pass their numbers through powerSourceDouble or
 * powerSourceInteger, so a malformed value becomes an absent one instead of a wrong reading.
 */
#include "measurement/BatteryReadings.h"

#include "platform/power/PowerState.h"
#include "platform/power/PowerSupplies.h"

#include <cmath>
#include <limits>
#include <string>

namespace jm {
namespace {

// The assertion types that keep the machine or its display awake. Disk-idle and every other type
// never count.
const std::unordered_set<std::string>& sleepPreventingAssertionTypes()
{
    static const std::unordered_set<std::string> types {
        "PreventUserIdleSystemSleep",
        "PreventUserIdleDisplaySleep",
        "NetworkClientActive",
        "PreventSystemSleep",
        "NoIdleSleepAssertion",
        "NoDisplaySleepAssertion",
    };
    return types;
}

constexpr std::int64_t assertionOnLevel = 255;

// A text that is present and not empty; an empty text says nothing.
const std::string* nonEmptyText(const PropertyValue* value)
{
    auto text = value ? value->string() : nullptr;
    return text && !text->empty() ? text : nullptr;
}

bool isUsableDescription(const PropertyValue& source)
{
    auto members = source.dictionary();
    return members && !members->empty();
}

bool isInternalBattery(const PropertyValue& source)
{
    auto type = nonEmptyText(source.find("Type"));
    return type && *type == "InternalBattery";
}

// An absent or non-Boolean "Is Present" does not rule a battery out; only false does.
bool isPresent(const PropertyValue& source)
{
    auto present = source.find("Is Present");
    auto flag = present ? present->boolean() : nullptr;
    return !flag || *flag;
}

// The first usable, present internal battery wins and later ones are ignored. The result points
// into sources, so it must not outlive that vector.
const PropertyValue* chosenBattery(const std::vector<PropertyValue>& sources)
{
    for (const auto& source : sources) {
        if (isUsableDescription(source) && isInternalBattery(source) && isPresent(source))
            return &source;
    }
    return nullptr;
}

// A level above the maximum or below zero is dropped, not clipped.
std::optional<double> batteryLevel(const PropertyValue& battery)
{
    auto current = powerSourceDouble(battery.find("Current Capacity"));
    auto maximum = powerSourceDouble(battery.find("Max Capacity"));
    // The maximum is checked to be above zero before the division. 4200 of 5000 gives 0.84, while
    // 5100 of 5000 gives none.
    if (!current || !maximum || *maximum <= 0 || *current < 0 || *current > *maximum)
        return std::nullopt;
    return *current / *maximum;
}

BatterySnapshot snapshotOf(const PropertyValue& battery, bool lowPowerMode)
{
    BatterySnapshot snapshot;
    snapshot.percent = batteryLevel(battery);
    auto state = nonEmptyText(battery.find("Power Source State"));
    snapshot.powerSource = state ? *state : "Unknown";
    auto charging = battery.find("Is Charging");
    // A missing or non-Boolean flag counts as not charging.
    snapshot.isCharging = charging && charging->boolean() && *charging->boolean();
    snapshot.currentMilliamps = powerSourceInteger(battery.find("Current"));
    snapshot.voltageMillivolts = powerSourceInteger(battery.find("Voltage"));
    snapshot.systemMinutesRemaining = powerSourceInteger(battery.find("Time to Empty"));
    snapshot.lowPowerMode = lowPowerMode;
    return snapshot;
}

BatterySnapshot noBattery(bool lowPowerMode)
{
    BatterySnapshot snapshot;
    snapshot.powerSource = "Unavailable";
    snapshot.lowPowerMode = lowPowerMode;
    return snapshot;
}

std::optional<std::int32_t> processIdentifier(const PropertyValue& key)
{
    auto pid = powerSourceInteger(&key);
    // The range check keeps the cast below from truncating: 0, negative numbers and anything above
    // 2147483647 are refused.
    if (!pid || *pid < 1 || *pid > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

// The assertions of one process, or none when the value is not an array of descriptions.
const PropertyArray* assertionList(const PropertyValue& value)
{
    auto assertions = value.array();
    if (!assertions)
        return nullptr;
    // One entry that is not a dictionary disqualifies the whole list, so the process is not
    // reported even if its other entries would count.
    for (const auto& assertion : *assertions) {
        if (!assertion.dictionary())
            return nullptr;
    }
    return assertions;
}

bool holdsSleepPreventingAssertion(const PropertyArray& assertions)
{
    for (const auto& assertion : assertions) {
        if (isSleepPreventingAssertion(assertion))
            return true;
    }
    return false;
}

} // namespace

std::optional<double> powerSourceDouble(const PropertyValue* value)
{
    if (!value || !value->isNumber())
        return std::nullopt;
    auto number = value->numberAsDouble();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

std::optional<std::int64_t> powerSourceInteger(const PropertyValue* value)
{
    if (!value || !value->isNumber())
        return std::nullopt;
    // Integers are tried before the floating-point route, because a double cannot hold every
    // integer above 2^53 exactly.
    if (auto integer = value->signedInteger())
        return *integer;
    // Held unsigned only above the signed range, which no 64-bit signed integer can give back.
    if (value->unsignedIntegerValue())
        return std::nullopt;
    auto real = value->real();
    // 2^63 itself is representable as a double but not as a signed 64-bit integer.
    constexpr double twoToThe63 = 9223372036854775808.0;
    // The range is tested before the cast, since converting an out-of-range double to an integer
    // is undefined in C++. The lower bound -2^63 is accepted and the upper bound 2^63 is not. 12.0
    // passes and becomes 12; 12.5 differs from its truncation and gives none.
    if (!real || !std::isfinite(*real) || *real < -twoToThe63 || *real >= twoToThe63
        || std::trunc(*real) != *real)
        return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

BatterySnapshot batterySnapshot(const std::vector<PropertyValue>& sources, bool lowPowerMode)
{
    auto battery = chosenBattery(sources);
    // The low power mode is carried over in both cases, so it is known even on a machine without a
    // battery.
    return battery ? snapshotOf(*battery, lowPowerMode) : noBattery(lowPowerMode);
}

BatterySnapshot readBatterySnapshot()
{
    return batterySnapshot(platform::readPowerSourceDescriptions(), platform::lowPowerModeEnabled());
}

bool isSleepPreventingAssertion(const PropertyValue& assertion)
{
    auto type = nonEmptyText(assertion.find("AssertType"));
    if (!type || !sleepPreventingAssertionTypes().contains(*type))
        return false;
    // An absent or non-integral level is an empty optional, which compares unequal to the number,
    // so no separate check is needed.
    return powerSourceInteger(assertion.find("AssertLevel")) == assertionOnLevel;
}

std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses(
    const std::optional<AssertionsByProcess>& assertions)
{
    // None means the assertions are unknown; an empty set means they were read and no process
    // qualified. Callers have to keep the two apart.
    if (!assertions)
        return std::nullopt;
    std::unordered_set<std::int32_t> pids;
    for (const auto& [key, value] : *assertions) {
        auto pid = processIdentifier(key);
        auto list = assertionList(value);
        // An entry with a bad key or a malformed list is skipped without affecting the other
        // processes.
        if (pid && list && holdsSleepPreventingAssertion(*list))
            pids.insert(*pid);
    }
    return pids;
}

std::optional<std::unordered_set<std::int32_t>> readSleepPreventingProcesses()
{
    return sleepPreventingProcesses(platform::readPowerAssertionsByProcess());
}

} // namespace jm
