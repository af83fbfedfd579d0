/*
 * Checks how power-source descriptions become a BatterySnapshot, and how per-process assertions
 * become the set of process ids that keep the machine awake. Descriptions come either from test
 * data folders through platform::readPowerSourceDescriptions or from dictionaries built in place,
 * and both kinds end in batterySnapshot. Expected snapshots are built by snapshot() and compared
 * whole, with PrintTo making a mismatch readable. The later tests go from single numbers, to one
 * assertion, to maps of assertions, since each step relies on the one before. The tests share no
 * state and can run in any order.
 */
#include "measurement/BatteryReadings.h"

#include "platform/power/PowerSupplies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace jm {

// GoogleTest finds this by argument-dependent lookup, so it must stay in jm itself; inside the
// unnamed namespace below it would not be found and failures would print raw bytes.
void PrintTo(const BatterySnapshot& s, std::ostream* out)
{
    auto show = [&](const char* name, const auto& value) {
        *out << name << '=';
        // This asks whether the optional holds a value, not whether the value is non-zero, so a
        // current of 0 prints as mA=0 and not as none.
        if (value)
            *out << *value;
        else
            *out << "none";
        *out << ' ';
    };
    show("percent", s.percent);
    *out << "source=\"" << s.powerSource << "\" charging=" << s.isCharging << ' ';
    show("mA", s.currentMilliamps);
    show("mV", s.voltageMillivolts);
    show("minutes", s.systemMinutesRemaining);
    *out << "lowPower=" << s.lowPowerMode;
}

namespace {

using std::nullopt;

// The braces fill BatterySnapshot by position, so the order here must follow its members. The last
// value, low power mode, is fixed at false, so the result can only equal a snapshot made with
// false as the second argument of batterySnapshot.
BatterySnapshot snapshot(std::optional<double> percent, std::string source, bool charging,
    std::optional<std::int64_t> milliamps, std::optional<std::int64_t> millivolts,
    std::optional<std::int64_t> minutes = nullopt)
{
    return {percent, std::move(source), charging, milliamps, millivolts, minutes, false};
}

struct SupplyCase {
    const char* folder;
    BatterySnapshot expected;
};

// Real sysfs layouts, end to end through the reader and the snapshot rule.
TEST(BatteryReadings, powerSupplyFoldersGiveTheRightSnapshot)
{
    // The expected current is signed by direction, whatever sign the driver used: -1250 while
    // discharging, 1500 while charging. Without a usable battery the source is Unavailable, while
    // the garbled folder still gives AC Power with every measurement empty.
    const SupplyCase cases[] = {
        // µWh; a driver that reports the discharge current as positive.
        {"energy_discharging", snapshot(0.5, "Battery Power", false, -1250, 12000)},
        // µAh; a driver that reports the charge current as negative.
        {"charge_charging", snapshot(0.5, "AC Power", true, 1500, 11400)},
        // Only a percentage; the current from power ÷ voltage; the kernel's time to empty.
        {"capacity_only", snapshot(0.73, "Battery Power", false, -1200, 7600, 60)},
        // 20 of 40 Wh plus 1 of 2 Ah at 10 V: half full. −12 W at the mean 11.5 V is −1043 mA.
        {"two_packs", snapshot(0.5, "Battery Power", false, -1043, 11500)},
        // Held at 80 % by a threshold: the plugged-in charger decides.
        {"charge_threshold", snapshot(0.8, "AC Power", false, 0, 12600)},
        // The mouse is not the machine's battery; above full is full; no charger listed.
        {"mouse_and_full_pack", snapshot(1.0, "AC Power", false, nullopt, 13000)},
        {"mouse_only", snapshot(nullopt, "Unavailable", false, nullopt, nullopt)},
        {"no_battery", snapshot(nullopt, "Unavailable", false, nullopt, nullopt)},
        {"garbled", snapshot(nullopt, "AC Power", false, nullopt, nullopt)},
    };
    for (const auto& [folder, expected] : cases) {
        auto sources = platform::readPowerSourceDescriptions(
            std::string(JOULEMARKS_TEST_DATA_DIR) + "/power_supply/" + folder);
        EXPECT_EQ(batterySnapshot(sources, false), expected) << folder;
    }
}

// The snapshot keeps whole milliamps, so the product is slightly off: 1.043 A times 11.5 V is
// 11.9945 W, within the 0.01 allowed around 12. The power is positive although the current is
// negative.
TEST(BatteryReadings, twoPacksCurrentTimesVoltageIsTheirPower)
{
    auto sources = platform::readPowerSourceDescriptions(
        std::string(JOULEMARKS_TEST_DATA_DIR) + "/power_supply/two_packs");
    auto watts = batterySnapshot(sources, false).watts();
    ASSERT_TRUE(watts.has_value());
    EXPECT_NEAR(*watts, 12.0, 0.01);
}

PropertyValue battery(PropertyDictionary extra)
{
    extra.emplace("Type", "InternalBattery");
    return PropertyValue(std::move(extra));
}

TEST(BatteryReadings, choosesThePresentInternalBattery)
{
    // The UPS, the empty description and the battery marked as not present are passed over. The
    // entry at 30 then wins over the later one at 40, which would also be accepted on its own,
    // because a missing Is Present does not rule a battery out.
    std::vector<PropertyValue> sources {
        PropertyValue(PropertyDictionary {{"Type", "UPS"}, {"Current Capacity", 10}, {"Max Capacity", 100}}),
        PropertyValue(PropertyDictionary {}),
        battery({{"Is Present", false}, {"Current Capacity", 20}, {"Max Capacity", 100}}),
        battery({{"Is Present", true}, {"Current Capacity", 30}, {"Max Capacity", 100}}),
        battery({{"Current Capacity", 40}, {"Max Capacity", 100}}),
    };
    EXPECT_EQ(batterySnapshot(sources, true).percent, 0.3);
    EXPECT_TRUE(batterySnapshot(sources, true).lowPowerMode);

    // With only a UPS and an absent battery left, the result is Unavailable. That differs from
    // Unknown, which is given when a battery exists but its state is missing or unusable.
    auto none = batterySnapshot({sources[0], sources[2]}, false);
    EXPECT_EQ(none, snapshot(nullopt, "Unavailable", false, nullopt, nullopt));
}

TEST(BatteryReadings, descriptionValuesAreTakenOnlyInTheirKind)
{
    struct Case {
        const char* name;
        PropertyDictionary description;
        BatterySnapshot expected;
    };
    // A value of the wrong kind is dropped, not converted: Is Charging must be a Boolean, so 1
    // leaves it false, and 12000.5 is not rounded to a voltage. A level of 120 of 100 gives no
    // percentage here, and 0 of 0 gives none instead of dividing by zero. A Time to Empty of -1 is
    // passed on unchanged.
    const Case cases[] = {
        {"level 50 of 100", {{"Current Capacity", 50}, {"Max Capacity", 100}},
            snapshot(0.5, "Unknown", false, nullopt, nullopt)},
        {"level above the maximum", {{"Current Capacity", 120}, {"Max Capacity", 100}},
            snapshot(nullopt, "Unknown", false, nullopt, nullopt)},
        {"level 0 of 0", {{"Current Capacity", 0}, {"Max Capacity", 0}},
            snapshot(nullopt, "Unknown", false, nullopt, nullopt)},
        {"Boolean level", {{"Current Capacity", true}, {"Max Capacity", 100}},
            snapshot(nullopt, "Unknown", false, nullopt, nullopt)},
        {"state not text", {{"Power Source State", 1}, {"Is Charging", 1}},
            snapshot(nullopt, "Unknown", false, nullopt, nullopt)},
        {"empty state", {{"Power Source State", ""}}, snapshot(nullopt, "Unknown", false, nullopt, nullopt)},
        {"integral reals", {{"Voltage", 12000.0}, {"Current", -1500.0}, {"Time to Empty", -1}},
            snapshot(nullopt, "Unknown", false, -1500, 12000, -1)},
        {"fractional and Boolean numbers", {{"Voltage", 12000.5}, {"Current", true}, {"Is Charging", true}},
            snapshot(nullopt, "Unknown", true, nullopt, nullopt)},
    };
    for (const auto& [name, description, expected] : cases)
        EXPECT_EQ(batterySnapshot({battery(description)}, false), expected) << name;
}

TEST(BatteryReadings, numberRules)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The three arrays are matched by index, so a new value needs an entry at the same place in
    // both lists of results. The last two values sit at the signed 64-bit limits: 2 to the 63rd is
    // one too large for an integer, while its negative is exactly the minimum and converts.
    PropertyValue values[] = {255, 255.0, 255.5, true, nan, infinity, "255",
        PropertyValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()), 9223372036854775808.0,
        -9223372036854775808.0};
    std::optional<std::int64_t> integers[] = {255, 255, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt,
        nullopt, std::numeric_limits<std::int64_t>::min()};
    // The largest unsigned integer has no exact double, so both the converted value and this
    // literal round to 2 to the 64th and compare equal.
    std::optional<double> doubles[] = {255.0, 255.0, 255.5, nullopt, nullopt, nullopt, nullopt,
        18446744073709551615.0, 9223372036854775808.0, -9223372036854775808.0};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(powerSourceInteger(&values[i]), integers[i]) << i;
        EXPECT_EQ(powerSourceDouble(&values[i]), doubles[i]) << i;
    }
    EXPECT_EQ(powerSourceInteger(nullptr), nullopt);
    EXPECT_EQ(powerSourceDouble(nullptr), nullopt);
}

// Both parts are PropertyValue rather than text and number, so that tests can also pass the wrong
// kind, such as 255 as the type.
PropertyValue assertion(PropertyValue type, PropertyValue level)
{
    return PropertyValue(
        PropertyDictionary {{"AssertType", std::move(type)}, {"AssertLevel", std::move(level)}});
}

TEST(BatteryReadings, sleepPreventingAssertions)
{
    for (const char* type :
        {"PreventUserIdleSystemSleep", "PreventUserIdleDisplaySleep", "NetworkClientActive",
            "PreventSystemSleep", "NoIdleSleepAssertion", "NoDisplaySleepAssertion"}) {
        EXPECT_TRUE(isSleepPreventingAssertion(assertion(type, 255))) << type;
        EXPECT_TRUE(isSleepPreventingAssertion(assertion(type, 255.0))) << type;
    }
    // Each entry breaks one condition: the level is zero, a Boolean, fractional, NaN or missing,
    // or the type is not in the list above or not text.
    const PropertyValue notCounting[] = {
        assertion("PreventUserIdleSystemSleep", 0),
        assertion("PreventUserIdleSystemSleep", true),
        assertion("PreventUserIdleSystemSleep", 255.5),
        assertion("PreventUserIdleSystemSleep", std::numeric_limits<double>::quiet_NaN()),
        assertion("PreventDiskIdle", 255),
        assertion("UnknownAssertion", 255),
        assertion(255, 255),
        PropertyValue(PropertyDictionary {{"AssertType", "PreventSystemSleep"}}),
        PropertyValue(PropertyDictionary {}),
    };
    for (const auto& value : notCounting)
        EXPECT_FALSE(isSleepPreventingAssertion(value));
}

TEST(BatteryReadings, sleepPreventingProcessesByPid)
{
    // No answer stays apart from an empty answer: nullopt in gives nullopt out, but an empty map
    // gives an empty set.
    EXPECT_EQ(sleepPreventingProcesses(nullopt), nullopt);
    EXPECT_EQ(sleepPreventingProcesses(AssertionsByProcess {}), std::unordered_set<std::int32_t> {});

    auto on = assertion("PreventSystemSleep", 255);
    auto off = assertion("PreventSystemSleep", 0);
    // Zero, negative and Boolean keys are refused, as is 2147483648, one past the largest 32-bit
    // id, while the real 2147483647.0 fits and counts. One active assertion is enough for process
    // 11, but a single stray element discards the whole list of process 14.
    AssertionsByProcess assertions {
        {PropertyValue(0), PropertyValue(PropertyArray {on})},
        {PropertyValue(-5), PropertyValue(PropertyArray {on})},
        {PropertyValue(std::int64_t(2147483648)), PropertyValue(PropertyArray {on})},
        {PropertyValue(true), PropertyValue(PropertyArray {on})},
        {PropertyValue(10), PropertyValue(PropertyArray {on, on})},
        {PropertyValue(11), PropertyValue(PropertyArray {off, on})},
        {PropertyValue(12), PropertyValue(PropertyArray {off})},
        {PropertyValue(13), PropertyValue(on)}, // not an array
        {PropertyValue(14), PropertyValue(PropertyArray {on, 7})}, // not all descriptions
        {PropertyValue(2147483647.0), PropertyValue(PropertyArray {on})},
    };
    EXPECT_EQ(sleepPreventingProcesses(assertions), (std::unordered_set<std::int32_t> {10, 11, 2147483647}));
}

// logind's locks, as the platform layer turns them into assertions: only blocking sleep and idle
// locks keep the machine awake.
TEST(BatteryReadings, blockingSleepAndIdleLocksPreventSleep)
{
    // Process 102 only delays sleep and 103 blocks only shutdown and the lid switch, so neither
    // counts. Process 104 holds two locks, and its sleep lock counts although its shutdown lock
    // does not.
    std::vector<platform::InhibitorLock> locks {
        {"sleep", "a", "", "block", 0, 100},
        {"idle", "b", "", "block", 0, 101},
        {"sleep:idle", "c", "", "delay", 0, 102},
        {"shutdown:handle-lid-switch", "d", "", "block", 0, 103},
        {"shutdown", "e", "", "block", 0, 104},
        {"sleep", "e", "", "block", 0, 104},
    };
    EXPECT_EQ(sleepPreventingProcesses(platform::powerAssertionsByProcess(locks)),
        (std::unordered_set<std::int32_t> {100, 101, 104}));
}

} // namespace
} // namespace jm
