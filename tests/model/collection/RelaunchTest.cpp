// A relaunch on the same history: the engine starts from the newest saved reading, so the battery
// session goes on across it, and what changed while the program was not running is still seen.

#include "model/collection/CollectionFixture.h"

#include <fstream>

namespace jm::testing {
namespace {

class OnBattery : public CollectionTest {
protected:
    void SetUp() override
    {
        CollectionTest::SetUp();
        if (!hasPrivateMounts())
            GTEST_SKIP() << "skipped: needs a private mount namespace to put a battery in place";
        supplies = home / "power_supply";
        std::filesystem::copy(
            std::filesystem::path(JOULEMARKS_TEST_DATA_DIR) / "power_supply" / "energy_discharging", supplies,
            std::filesystem::copy_options::recursive);
        ASSERT_TRUE(batteryMount.bind(supplies.string(), "/sys/class/power_supply"));
    }
    void TearDown() override
    {
        releaseModel();
        batteryMount.undo();
        CollectionTest::TearDown();
    }

    void plugIn()
    {
        std::ofstream(supplies / "AC" / "online") << "1\n";
        std::ofstream(supplies / "BAT0" / "status") << "Charging\n";
    }

    // The battery session as the dashboard reads it after the model's own refresh.
    std::optional<DashboardSnapshot> sessionWindow(JoulemarksModel& shownModel)
    {
        shownModel.selectWindow(AnalysisWindow::session);
        if (!spinUntil([&] {
                return shownModel.windowMatchesAccepted() && !shownModel.published().dashboardLoading
                    && shownModel.published().dashboard.sampleCount > 0;
            }))
            return std::nullopt;
        return shownModel.published().dashboard;
    }

    // The kinds of event saved after `after`.
    std::vector<std::string> eventTypesSince(double after) const
    {
        std::vector<std::string> types;
        for (const auto& event : history().events()) {
            if (event.timestamp > after)
                types.push_back(event.type);
        }
        return types;
    }

    std::filesystem::path supplies;
    ScopedMount batteryMount;
};

TEST_F(OnBattery, aRelaunchResumesTheBatterySession)
{
    auto& first = makeModel();
    first.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    clock->wake();
    ASSERT_TRUE(awaitSleeps(2));
    EXPECT_EQ(history().count("SELECT COUNT(*) FROM system_samples WHERE power_source = 'Battery Power'"), 2);
    auto before = sessionWindow(first);
    ASSERT_TRUE(before);
    double lastBefore = history().samples().back().timestamp;

    // The window closes without stopping collection, as quitting does; a new copy starts.
    releaseModel();
    clock->requests.clear();
    auto& second = makeModel();
    second.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    EXPECT_EQ(eventTypesSince(lastBefore), (std::vector<std::string> {"launch"}));
    // The relaunch's first capture only sets baselines; the one after it measures, and both belong
    // to the session that began before the relaunch.
    clock->wake();
    ASSERT_TRUE(awaitSleeps(2));
    auto after = sessionWindow(second);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rangeStart, before->rangeStart);
    EXPECT_EQ(after->sampleCount, before->sampleCount + 1);
}

TEST_F(OnBattery, aChargerPluggedInWhileNotRunningEndsTheSessionAtTheRelaunch)
{
    auto& first = makeModel();
    first.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    double lastBefore = history().samples().back().timestamp;
    releaseModel();

    plugIn();
    clock->requests.clear();
    auto& second = makeModel();
    second.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    EXPECT_EQ(eventTypesSince(lastBefore), (std::vector<std::string> {"charging", "launch"}));
    // On mains now, and inactive: the longest interval.
    EXPECT_EQ(clock->requests.at(0), 240);
}

} // namespace
} // namespace jm::testing
