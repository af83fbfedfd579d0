#include "measurement/EnhancedIdentityResolver.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

namespace jm {
namespace {

ResolvedAppIdentity owner(std::string key, double confidence, bool withBundle = true)
{
    ResolvedAppIdentity identity;
    identity.key = key;
    identity.name = key;
    if (withBundle)
        identity.bundleIdentifier = key;
    identity.confidence = confidence;
    identity.isUserFacing = withBundle;
    return identity;
}

EnhancedProcessRecord task(
    std::optional<std::int32_t> pid, std::optional<std::uint64_t> coalition, std::string name = "task")
{
    EnhancedProcessRecord record;
    record.pid = pid;
    record.coalitionID = coalition;
    record.name = std::move(name);
    return record;
}

EnhancedProcessRecord coalitionTotal(std::uint64_t coalition)
{
    auto record = task(std::nullopt, coalition, "coalition total");
    record.isCoalitionAggregate = true;
    return record;
}

// One capture: the live processes the probe read, whose records are proven by their start times,
// with the identity each of them resolved to.
struct Capture {
    EnhancedTelemetrySnapshot snapshot;
    std::vector<ProcessCumulative> processes;
    ResolvedIdentities identities;

    // A live task of the capture whose start time is verified, owned by `identity`.
    const EnhancedProcessRecord& proven(
        std::int32_t pid, std::optional<std::uint64_t> coalition, const ResolvedAppIdentity& identity)
    {
        std::uint64_t start = 1000 + std::uint64_t(pid);
        snapshot.processes.push_back(task(pid, coalition));
        snapshot.verifiedProcessStarts[pid] = start;
        processes.push_back(testing::process(pid, start, "task"));
        identities[{pid, start}] = identity;
        return snapshot.processes.back();
    }
    void add(EnhancedProcessRecord record) { snapshot.processes.push_back(std::move(record)); }
};

const ResolvedAppIdentity& ownerOf(
    const EnhancedIdentityResolver::Resolution& resolution, const EnhancedProcessRecord& record)
{
    return resolution.recordOwners.at(record);
}

TEST(EnhancedIdentityResolver, CoalitionOwnersAreLearntConfirmedAndLostForGood)
{
    EnhancedIdentityResolver resolver;
    const auto alpha = owner("com.example.alpha", 1.0);
    const auto alphaHelper = owner("com.example.alpha", 0.94);
    const auto beta = owner("com.example.beta", 1.0);
    const auto unprovenTask = task(900, 7, "unproven");

    // First capture: two proven members of one key; the most confident names the coalition. The
    // coalition total joins the new owner at once, a single unproven task not yet.
    Capture first;
    first.proven(11, 7, alphaHelper);
    first.proven(12, 7, alpha);
    first.add(coalitionTotal(7));
    first.add(unprovenTask);
    auto resolution = resolver.resolve(first.snapshot, first.processes, first.identities);
    ASSERT_TRUE(resolver.coalitions.at(7).known);
    EXPECT_EQ(resolver.coalitions.at(7).known->confidence, 1.0);
    EXPECT_EQ(resolution.recordsByPID.size(), 2u);
    EXPECT_EQ(ownerOf(resolution, first.snapshot.processes[0]), alphaHelper);
    EXPECT_EQ(ownerOf(resolution, coalitionTotal(7)), alpha);
    EXPECT_EQ(ownerOf(resolution, unprovenTask).key, "coalition:7");
    EXPECT_EQ(ownerOf(resolution, unprovenTask).confidence, 0.42);
    EXPECT_FALSE(ownerOf(resolution, unprovenTask).isUserFacing);

    // Confirmed by the next capture, the owner takes the unproven task too.
    Capture second;
    second.proven(12, 7, alpha);
    second.add(unprovenTask);
    resolution = resolver.resolve(second.snapshot, second.processes, second.identities);
    EXPECT_EQ(ownerOf(resolution, unprovenTask), alpha);

    // A proven member of another application makes the coalition ambiguous, and the first
    // application coming back does not undo that.
    Capture third;
    third.proven(13, 7, beta);
    resolver.resolve(third.snapshot, third.processes, third.identities);
    EXPECT_TRUE(resolver.coalitions.at(7).isAmbiguous());
    resolution = resolver.resolve(second.snapshot, second.processes, second.identities);
    EXPECT_TRUE(resolver.coalitions.at(7).isAmbiguous());
    EXPECT_EQ(ownerOf(resolution, unprovenTask).key, "coalition:7");

    // Two keys in one capture: ambiguous at once. A member without a bundle owns its own record but
    // teaches its coalition nothing.
    Capture mixed;
    mixed.proven(21, 8, alpha);
    mixed.proven(22, 8, beta);
    const auto& bare = mixed.proven(23, 9, owner("/usr/bin/tool", 0.42, false));
    resolution = resolver.resolve(mixed.snapshot, mixed.processes, mixed.identities);
    EXPECT_TRUE(resolver.coalitions.at(8).isAmbiguous());
    EXPECT_EQ(ownerOf(resolution, bare).key, "/usr/bin/tool");
    EXPECT_FALSE(resolver.coalitions.contains(9));

    resolver.forgetAll();
    EXPECT_TRUE(resolver.coalitions.empty());
}

TEST(EnhancedIdentityResolver, UnprovenRecordsFallBackAndEveryRecordHasAnOwner)
{
    EnhancedIdentityResolver resolver;
    resolver.coalitions[3] = {owner("com.example.alpha", 1.0)};
    auto before = resolver.coalitions;
    auto nothing = resolver.resolve(std::nullopt, {}, {});
    EXPECT_TRUE(nothing.recordsByPID.empty());
    EXPECT_TRUE(nothing.recordOwners.empty());
    EXPECT_EQ(resolver.coalitions, before);

    Capture capture;
    auto ended = task(812, std::nullopt, "ended");
    ended.isTerminated = true;
    auto anonymous = task(std::nullopt, std::nullopt, "anonymous");
    capture.add(ended);
    capture.add(anonymous);
    auto resolution = resolver.resolve(capture.snapshot, capture.processes, capture.identities);
    EXPECT_EQ(resolution.recordOwners.size(), 2u);
    EXPECT_EQ(ownerOf(resolution, ended).key, "pid:812");
    EXPECT_EQ(ownerOf(resolution, ended).name, "ended");
    EXPECT_EQ(ownerOf(resolution, ended).confidence, 0.42);
    EXPECT_FALSE(ownerOf(resolution, ended).isUserFacing);
    EXPECT_FALSE(ownerOf(resolution, ended).bundleIdentifier || ownerOf(resolution, ended).bundlePath);
    EXPECT_EQ(ownerOf(resolution, anonymous).key, "enhanced-name:anonymous");
}

TEST(EnhancedIdentityResolver, AFullMapKeepsOnlyTheCoalitionsTheSnapshotNames)
{
    EnhancedIdentityResolver resolver;
    for (std::uint64_t coalition = 1; coalition <= EnhancedIdentityResolver::coalitionLimit; ++coalition)
        resolver.coalitions[coalition] = {owner("com.example.app" + std::to_string(coalition), 1.0)};
    Capture capture;
    capture.add(task(5, 1));
    capture.add(coalitionTotal(2));
    resolver.resolve(capture.snapshot, capture.processes, capture.identities);
    EXPECT_EQ(resolver.coalitions.size(), 2u);
    EXPECT_TRUE(resolver.coalitions.contains(1));
    EXPECT_TRUE(resolver.coalitions.contains(2));
}

// The hash reaches the saved history through the keys of unmatched records, so it must never change.
TEST(EnhancedIdentityResolver, StableNameHashIsFixed)
{
    EXPECT_EQ(stableNameHash(""), 0x14650FB0739D0383ULL);
    EXPECT_EQ(stableNameHash("abc"), 0xE16801510DB89EFDULL);
}

} // namespace
} // namespace jm
