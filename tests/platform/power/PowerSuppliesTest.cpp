/*
 * Checks how a power supply folder becomes a list of source descriptions, using stored fixture
 * folders and one folder built during the test. A value that cannot be read leaves its key out,
 * and a folder without a battery pack gives an empty list.
 */
#include "platform/power/PowerSupplies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace jm::platform {
namespace {

const std::string fixtures = std::string(JOULEMARKS_TEST_DATA_DIR) + "/power_supply/";

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // Creating the parent first matters because an output stream does not create missing folders.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

TEST(PowerSupplies, readsNumbersInTheirExactKindAndInventsNothing)
{
    auto sources = readPowerSourceDescriptions(fixtures + "charge_charging");
    ASSERT_EQ(sources.size(), 1u);
    // find gives a null pointer for a missing key, so this must stop the test before the
    // dereference below.
    ASSERT_NE(sources[0].find("Current Capacity"), nullptr);
    EXPECT_EQ(sources[0].find("Current Capacity")->kind(), PropertyValue::Kind::signedInteger);
    EXPECT_EQ(*sources[0].find("Is Charging"), PropertyValue(true));

    // Empty, blank and garbled files leave their keys out: nothing reads as 0.
    auto garbled = readPowerSourceDescriptions(fixtures + "garbled");
    ASSERT_EQ(garbled.size(), 1u);
    PropertyDictionary expected {
        {"Type", "InternalBattery"},
        {"Is Present", true},
        {"Power Source State", "AC Power"},
        {"Is Charging", false},
    };
    // Comparing the whole dictionary also catches a key that should have been left out.
    EXPECT_EQ(garbled[0], PropertyValue(expected));
}

TEST(PowerSupplies, noFolderOrNoPackGivesNoSource)
{
    EXPECT_TRUE(readPowerSourceDescriptions(fixtures + "no_such_case").empty());
    EXPECT_TRUE(readPowerSourceDescriptions(fixtures + "no_battery").empty());
    EXPECT_TRUE(readPowerSourceDescriptions(fixtures + "mouse_only").empty());
}

// A pack that appears (docked, hot-plugged) is seen by the next reading.
TEST(PowerSupplies, listsTheFolderAfreshEachTime)
{
    auto folder = std::filesystem::path(::testing::TempDir()) / "power_supply_afresh";
    // A pack left over from an interrupted run would break the first check, which expects no
    // source.
    std::filesystem::remove_all(folder);
    writeFile(folder / "AC" / "type", "Mains\n");
    writeFile(folder / "AC" / "online", "1\n");
    EXPECT_TRUE(readPowerSourceDescriptions(folder).empty());

    writeFile(folder / "BAT0" / "type", "Battery\n");
    writeFile(folder / "BAT0" / "capacity", "42\n");
    auto sources = readPowerSourceDescriptions(folder);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(*sources[0].find("Current Capacity"), PropertyValue(42));
    // No file states a maximum: `capacity` is a percentage, so 42 is reported out of 100.
    EXPECT_EQ(*sources[0].find("Max Capacity"), PropertyValue(100));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace jm::platform
