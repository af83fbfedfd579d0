#include "measurement/AttributionEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

using namespace AttributionEngine;

ResolvedAppIdentity app(std::string key, std::string name, double confidence = 1.0)
{
    ResolvedAppIdentity identity;
    identity.key = key;
    identity.name = std::move(name);
    identity.bundleIdentifier = std::move(key);
    identity.confidence = confidence;
    identity.isUserFacing = true;
    return identity;
}

ProcessInterval busy(std::int32_t pid, ResolvedAppIdentity owner, double cpuSeconds = 1)
{
    ProcessInterval interval;
    interval.key = {pid, std::uint64_t(pid)};
    interval.name = owner.name;
    interval.app = std::move(owner);
    interval.cpuSeconds = cpuSeconds;
    interval.activeSeconds = 30;
    return interval;
}

TEST(Attribution, NothingToAttribute)
{
    auto result = attribute({}, 0, 0, false, {}, 30, std::nullopt);
    EXPECT_TRUE(result.apps.empty());
    EXPECT_EQ(result.attributedShare, 0);
    EXPECT_EQ(result.unallocatedShare, 1);
}

TEST(Attribution, CoverageAndConfidenceOfAPublicReading)
{
    std::vector<ProcessInterval> processes;
    for (std::int32_t pid = 1; pid <= 90; ++pid)
        processes.push_back(busy(pid, app("com.example.a", "A")));
    auto result = attribute(processes, 90, 100, false, {}, 30, std::nullopt);
    ASSERT_EQ(result.apps.size(), 1u);
    // Coverage 0.9, base confidence 0.72, scaled by 0.92.
    EXPECT_NEAR(result.attributedShare, 0.59616, 1e-12);
    EXPECT_NEAR(result.unallocatedShare, 1 - 0.59616, 1e-12);
    EXPECT_EQ(result.apps.front().processCount, 90);
}

TEST(Attribution, RowConfidenceFollowsTheEvidence)
{
    struct Case {
        const char* name;
        double identityConfidence;
        std::uint64_t energy;
        double expected;
    } cases[] = {
        {"energy counter, main process", 1.0, 1000, 0.96 * 0.92},
        {"no energy counter", 1.0, 0, 0.56 * 0.92},
        {"owned through its bundle", 0.94, 1000, 0.94 * 0.96 * 0.92},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        auto process = busy(1, app("com.example.a", "A", example.identityConfidence));
        process.energyNanojoules = example.energy;
        auto result = attribute({process}, 1, 1, false, {}, 30, std::nullopt);
        ASSERT_EQ(result.apps.size(), 1u);
        EXPECT_NEAR(result.apps.front().confidence, example.expected, 1e-12);
    }
}

TEST(Attribution, DuplicatesAndUnusableNumbersAreDropped)
{
    auto owner = app("com.example.a", "A");
    auto nanCPU = busy(3, owner, std::numeric_limits<double>::quiet_NaN());
    auto negative = busy(4, owner, -1);
    auto noGPU = busy(5, owner);
    auto result = attribute(
        {busy(1, owner), busy(1, owner), nanCPU, negative, noGPU}, 5, 5, false, {}, 30, std::nullopt);
    ASSERT_EQ(result.apps.size(), 1u);
    EXPECT_EQ(result.apps.front().processCount, 1);
    EXPECT_EQ(result.apps.front().processes.front().key.pid, 5);
}

TEST(Attribution, OnlyUserFacingOwnersGetRows)
{
    auto daemon = busy(2, app("/usr/sbin/daemon", "daemon"), 20);
    daemon.app.isUserFacing = false;
    daemon.app.bundleIdentifier.reset();
    auto result = attribute({busy(1, app("com.example.a", "A")), daemon}, 2, 2, false, {}, 30, std::nullopt);
    ASSERT_EQ(result.apps.size(), 1u);
    EXPECT_EQ(result.apps.front().key, "com.example.a");
    // The daemon's larger impact stays in the remainder.
    EXPECT_LT(result.attributedShare, 0.2);
}

TEST(Attribution, RunningApplicationsWithoutActivityGetAPresenceRow)
{
    PresenceResult presence;
    presence.observed = true;
    presence.running = {{"com.example.idle", 600}, {"com.example.a", 30}};
    presence.foreground = {{"com.example.idle", 900}};
    RunningAppIdentity idle;
    idle.name = "Idle";
    idle.bundleIdentifier = "com.example.idle";
    idle.bundleURL = "/Applications/Idle.app";
    idle.isUserFacing = true;
    presence.identities["com.example.idle"] = idle;

    auto result
        = attribute({busy(1, app("com.example.a", "A"))}, 1, 1, false, presence, std::nullopt, std::nullopt);
    ASSERT_EQ(result.apps.size(), 2u);
    const auto& row = result.apps.back();
    EXPECT_EQ(row.key, "com.example.idle");
    EXPECT_EQ(row.impactScore, 0);
    EXPECT_EQ(row.dominantDriver, ImpactDriver::unavailable);
    EXPECT_EQ(row.runningSeconds, 600);
    EXPECT_EQ(row.foregroundSeconds, 600);
    EXPECT_EQ(row.bundlePath, "/Applications/Idle.app");
    EXPECT_TRUE(row.presenceObserved);
}

TEST(Attribution, ZeroDurationCreditsNothing)
{
    auto result = attribute({busy(1, app("com.example.a", "A"))}, 1, 1, false, {}, 0, std::nullopt);
    ASSERT_EQ(result.apps.size(), 1u);
    EXPECT_EQ(result.apps.front().confidence, 0);
    EXPECT_EQ(result.attributedShare, 0);
    EXPECT_EQ(result.apps.front().cpuSeconds, 1);
}

TEST(Attribution, ExtremeCountersStayFinite)
{
    auto first = busy(1, app("com.example.a", "A"), std::numeric_limits<double>::max());
    auto second = busy(2, app("com.example.a", "A"), std::numeric_limits<double>::max());
    for (auto* process : {&first, &second}) {
        process->energyNanojoules = std::numeric_limits<std::uint64_t>::max() - 1;
        process->wakeups = std::numeric_limits<std::uint64_t>::max();
    }
    auto result = attribute({first, second}, 2, 2, false, {}, 30, std::nullopt);
    ASSERT_EQ(result.apps.size(), 1u);
    EXPECT_EQ(result.apps.front().energyNanojoules, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(std::isfinite(result.apps.front().impactScore));
    EXPECT_TRUE(std::isfinite(result.attributedShare));
}

TEST(Attribution, TheDominantDriver)
{
    Components mixed;
    mixed.energyImpact = 10;
    mixed.cpu = 7.3;
    EXPECT_EQ(dominantDriver(mixed), ImpactDriver::mixed);
    Components clear = mixed;
    clear.cpu = 7.1;
    EXPECT_EQ(dominantDriver(clear), ImpactDriver::energyImpact);
    EXPECT_EQ(dominantDriver({}), ImpactDriver::unavailable);
    Components tie;
    tie.gpu = 3;
    tie.disk = 3;
    EXPECT_EQ(dominantDriver(tie), ImpactDriver::mixed);
}

TEST(Attribution, TheMostConfidentProcessNamesTheRow)
{
    auto result = attribute(
        {busy(1, app("com.example.a", "Beta", 1.0)), busy(2, app("com.example.a", "Alpha", 0.94))}, 2, 2,
        false, {}, 30, std::nullopt);
    EXPECT_EQ(result.apps.front().name, "Beta");
    result = attribute(
        {busy(1, app("com.example.a", "Beta", 0.94)), busy(2, app("com.example.a", "Alpha", 0.94))}, 2, 2,
        false, {}, 30, std::nullopt);
    EXPECT_EQ(result.apps.front().name, "Alpha");
}

} // namespace
} // namespace jm
