#include "platform/power/PowerSupplies.h"

#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace jm::platform {
namespace {

// What one supply folder says. Every field is optional: drivers differ in what they offer, and a
// file can vanish while the folder is read.
struct PowerSupply {
    std::optional<std::string> type, scope, status;
    std::optional<std::int64_t> present, online;
    std::optional<std::int64_t> energyNow, energyFull, chargeNow, chargeFull, capacity; // µWh, µAh, %
    std::optional<std::int64_t> current, power, voltage, voltageMinDesign; // µA, µW, µV
    std::optional<std::int64_t> timeToEmpty; // s
};

class SupplyFolder {
public:
    explicit SupplyFolder(int fd)
        : fd_(fd)
    { }

    // A text attribute without its line end; empty reads as absent.
    std::optional<std::string> text(const char* name) const
    {
        auto content = readSmallFileAt(fd_, name, 4096);
        if (!content)
            return std::nullopt;
        auto trimmed = trimAsciiWhitespace(*content);
        if (trimmed.empty())
            return std::nullopt;
        return std::string(trimmed);
    }

    // An integer attribute; anything but a whole decimal number reads as absent.
    std::optional<std::int64_t> integer(const char* name) const
    {
        auto content = text(name);
        return content ? parseInteger(*content) : std::nullopt;
    }

    // The instantaneous figure, else the driver's running average.
    std::optional<std::int64_t> nowOrAverage(const char* now, const char* average) const
    {
        auto value = integer(now);
        return value ? value : integer(average);
    }

private:
    int fd_;
};

PowerSupply readSupply(const SupplyFolder& folder)
{
    PowerSupply supply;
    supply.type = folder.text("type");
    supply.scope = folder.text("scope");
    supply.status = folder.text("status");
    supply.present = folder.integer("present");
    supply.online = folder.integer("online");
    supply.energyNow = folder.nowOrAverage("energy_now", "energy_avg");
    supply.energyFull = folder.integer("energy_full");
    supply.chargeNow = folder.nowOrAverage("charge_now", "charge_avg");
    supply.chargeFull = folder.integer("charge_full");
    supply.capacity = folder.integer("capacity");
    supply.current = folder.nowOrAverage("current_now", "current_avg");
    supply.power = folder.nowOrAverage("power_now", "power_avg");
    supply.voltage = folder.nowOrAverage("voltage_now", "voltage_avg");
    supply.voltageMinDesign = folder.integer("voltage_min_design");
    supply.timeToEmpty = folder.nowOrAverage("time_to_empty_now", "time_to_empty_avg");
    return supply;
}

std::vector<std::string> entryNames(DIR* directory)
{
    std::vector<std::string> names;
    while (auto entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<PowerSupply> readSupplies(const std::string& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory)
        return {};
    std::vector<PowerSupply> supplies;
    for (const auto& name : entryNames(directory.get())) {
        // The class folder holds links to the devices, so following links is the point here.
        UniqueFd supplyFd(
            ::openat(::dirfd(directory.get()), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (supplyFd)
            supplies.push_back(readSupply(SupplyFolder(supplyFd.get())));
    }
    return supplies;
}

bool isPeripheral(const PowerSupply& supply)
{
    return supply.scope == "Device";
}

bool isPack(const PowerSupply& supply)
{
    return supply.type == "Battery" && !isPeripheral(supply) && supply.present != std::int64_t(0);
}

bool isCharger(const PowerSupply& supply)
{
    // Older kernels name USB charger kinds in the type itself ("USB_PD", "USB_C" …).
    return supply.type && (*supply.type == "Mains" || startsWith(*supply.type, "USB"))
        && !isPeripheral(supply);
}

enum class LevelUnit { energy, charge, percent };

struct PackLevel {
    std::int64_t now = 0;
    std::int64_t full = 0;
    LevelUnit unit = LevelUnit::percent;
};

// A reading above full is a full battery; a negative one or an empty full value is unusable.
std::optional<PackLevel> levelFrom(
    std::optional<std::int64_t> now, std::optional<std::int64_t> full, LevelUnit unit)
{
    if (!now || !full || *now < 0 || *full <= 0)
        return std::nullopt;
    return PackLevel {std::min(*now, *full), *full, unit};
}

// The finest level a pack offers: energy, else charge, else the driver's rounded percentage.
std::optional<PackLevel> finestLevel(const PowerSupply& pack)
{
    if (auto level = levelFrom(pack.energyNow, pack.energyFull, LevelUnit::energy))
        return level;
    if (auto level = levelFrom(pack.chargeNow, pack.chargeFull, LevelUnit::charge))
        return level;
    return levelFrom(pack.capacity, std::int64_t(100), LevelUnit::percent);
}

// Charge becomes energy at the pack's design voltage (else its present one), so that packs of
// different voltages add up to what they hold.
std::optional<PackLevel> energyLevel(const PowerSupply& pack)
{
    auto level = finestLevel(pack);
    if (!level || level->unit == LevelUnit::energy)
        return level;
    auto volts = pack.voltageMinDesign ? pack.voltageMinDesign : pack.voltage;
    if (level->unit != LevelUnit::charge || !volts || *volts <= 0)
        return std::nullopt;
    auto toEnergy = [&](std::int64_t microampHours) {
        return std::llround(double(microampHours) * double(*volts) / 1e6);
    };
    return PackLevel {toEnergy(level->now), toEnergy(level->full), LevelUnit::energy};
}

// One pack's own unit; several packs only by energy, and none when any of them cannot say.
std::optional<PackLevel> combinedLevel(const std::vector<PowerSupply>& packs)
{
    if (packs.size() == 1)
        return finestLevel(packs.front());
    PackLevel total {0, 0, LevelUnit::energy};
    for (const auto& pack : packs) {
        auto level = energyLevel(pack);
        // A sum past the 64-bit range can only come from garbled figures.
        if (!level || __builtin_add_overflow(total.now, level->now, &total.now)
            || __builtin_add_overflow(total.full, level->full, &total.full))
            return std::nullopt;
    }
    return total;
}

// µA with our sign: negative while discharging, positive while charging. Drivers disagree on the
// sign, so it comes from the status; an idle pack keeps the driver's.
std::optional<double> packCurrent(const PowerSupply& pack)
{
    std::optional<double> current;
    if (pack.current)
        current = double(*pack.current);
    else if (pack.power && pack.voltage && *pack.voltage > 0)
        current = double(*pack.power) / double(*pack.voltage) * 1e6;
    if (!current)
        return std::nullopt;
    if (pack.status == "Discharging")
        return -std::fabs(*current);
    if (pack.status == "Charging")
        return std::fabs(*current);
    return current;
}

struct Electrical {
    std::optional<std::int64_t> milliamps;
    std::optional<std::int64_t> millivolts;
};

std::optional<std::int64_t> toMilli(std::optional<double> micro)
{
    if (!micro)
        return std::nullopt;
    return std::llround(*micro / 1000);
}

Electrical singlePackElectrical(const PowerSupply& pack)
{
    std::optional<double> voltage;
    if (pack.voltage && *pack.voltage > 0)
        voltage = double(*pack.voltage);
    return {toMilli(packCurrent(pack)), toMilli(voltage)};
}

// One voltage (the packs' mean) and the current that, at that voltage, carries the power of all
// packs together. Without every pack's current and voltage the total is unknown.
Electrical combinedElectrical(const std::vector<PowerSupply>& packs)
{
    if (packs.size() == 1)
        return singlePackElectrical(packs.front());
    double voltageSum = 0, powerSum = 0; // µV, µA·µV
    bool currentKnown = true;
    for (const auto& pack : packs) {
        if (!pack.voltage || *pack.voltage <= 0)
            return {};
        voltageSum += double(*pack.voltage);
        auto current = packCurrent(pack);
        if (current)
            powerSum += *current * double(*pack.voltage);
        else
            currentKnown = false;
    }
    double voltage = voltageSum / double(packs.size());
    Electrical result;
    result.millivolts = std::llround(voltage / 1000);
    if (currentKnown)
        result.milliamps = std::llround(powerSum / voltage / 1000);
    return result;
}

bool anyPackIs(const std::vector<PowerSupply>& packs, const char* status)
{
    return std::any_of(
        packs.begin(), packs.end(), [&](const PowerSupply& pack) { return pack.status == status; });
}

// A discharging pack means the machine runs on battery. "Not charging" (a charge threshold), "Full"
// and "Unknown" (an idle pack) say nothing about the plug, so the chargers decide; a machine that
// lists none is taken to be on external power.
std::string powerSourceState(const std::vector<PowerSupply>& packs, const std::vector<PowerSupply>& supplies)
{
    if (anyPackIs(packs, "Discharging"))
        return "Battery Power";
    if (anyPackIs(packs, "Charging"))
        return "AC Power";
    bool chargerListed = false;
    for (const auto& supply : supplies) {
        if (!isCharger(supply) || !supply.online)
            continue;
        chargerListed = true;
        if (*supply.online == 1)
            return "AC Power";
    }
    return chargerListed ? "Battery Power" : "AC Power";
}

// The kernel's own estimate, in whole minutes. With several packs one pack's figure is not the
// machine's, and nothing here adds them up.
std::optional<std::int64_t> minutesToEmpty(const std::vector<PowerSupply>& packs)
{
    if (packs.size() != 1 || !packs.front().timeToEmpty || *packs.front().timeToEmpty < 0)
        return std::nullopt;
    return *packs.front().timeToEmpty / 60;
}

PropertyValue describeBattery(const std::vector<PowerSupply>& packs, const std::vector<PowerSupply>& supplies)
{
    PropertyDictionary description {
        {"Type", "InternalBattery"},
        {"Is Present", true},
        {"Power Source State", powerSourceState(packs, supplies)},
        {"Is Charging", anyPackIs(packs, "Charging")},
    };
    if (auto level = combinedLevel(packs)) {
        description["Current Capacity"] = PropertyValue(level->now);
        description["Max Capacity"] = PropertyValue(level->full);
    }
    auto electrical = combinedElectrical(packs);
    if (electrical.milliamps)
        description["Current"] = PropertyValue(*electrical.milliamps);
    if (electrical.millivolts)
        description["Voltage"] = PropertyValue(*electrical.millivolts);
    if (auto minutes = minutesToEmpty(packs))
        description["Time to Empty"] = PropertyValue(*minutes);
    return description;
}

} // namespace

std::vector<PropertyValue> readPowerSourceDescriptions(const std::string& folder)
{
    auto supplies = readSupplies(folder);
    std::vector<PowerSupply> packs;
    std::copy_if(supplies.begin(), supplies.end(), std::back_inserter(packs), isPack);
    if (packs.empty())
        return {};
    return {describeBattery(packs, supplies)};
}

} // namespace jm::platform
