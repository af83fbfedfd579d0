/*
 * Checks how telemetry records are matched to live processes and how a snapshot is written to JSON
 * and read back. Matching needs a verified start time for each process id, which the snapshot
 * holds in memory but leaves out of its stored form. Encoding and decoding both return an empty
 * result on failure, and the tests try bad input in each direction. The last checks cover hashing
 * and text that JSON cannot hold.
 */
#include "measurement/EnhancedRecords.h"
#include "Fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

namespace jm {
namespace {

EnhancedProcessRecord task(std::int32_t pid, std::string name = "task")
{
    EnhancedProcessRecord record;
    record.pid = pid;
    record.name = std::move(name);
    return record;
}

TEST(EnhancedRecords, OnlyAVerifiedUnambiguousLiveTaskIsCredited)
{
    EnhancedTelemetrySnapshot snapshot;
    auto dead = task(500, "dead");
    dead.isTerminated = true;
    auto coalition = task(600, "coalition");
    coalition.pid.reset();
    coalition.responsiblePID = 600;
    coalition.isCoalitionAggregate = true;
    // Process 500 has one live and one ended record, 700 has two live ones, and the coalition has
    // only a responsible process id. Only the live record of 500 can therefore be matched without
    // doubt.
    snapshot.processes = {task(500), dead, task(700), task(700, "reused"), coalition};
    std::vector<ProcessCumulative> probed {
        testing::process(500, 1000, "a"), testing::process(700, 5, "b"), testing::process(600, 9, "c")};
    // Without verified start times nothing is matched, even where the process ids agree.
    EXPECT_TRUE(snapshot.verifiedRecordsByPID(probed).empty());

    snapshot.verifiedProcessStarts = {{500, 1000}, {700, 5}, {600, 9}};
    auto matched = snapshot.verifiedRecordsByPID(probed);
    ASSERT_EQ(matched.size(), 1u);
    EXPECT_EQ(matched.at(500).name, "task");

    // A start time that differs by one means the id may now belong to another process, so the
    // record is no longer credited.
    probed[0].startAbsoluteTime = 1001;
    EXPECT_TRUE(snapshot.verifiedRecordsByPID(probed).empty());
}

TEST(EnhancedRecords, StoredFormRoundTripsAndLeavesAbsentFieldsOut)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromReferenceSeconds(789.25);
    snapshot.rawByteCount = 4096;
    snapshot.elapsedNanoseconds = 1'000'000'000;
    EnhancedProcessRecord bare;
    bare.name = "bare";
    auto full = task(42, "full");
    full.responsiblePID = 41;
    full.coalitionID = std::numeric_limits<std::uint64_t>::max();
    full.startedAbsoluteTime = 77;
    // The repeated id checks that the list is stored as it is, neither sorted into a set nor
    // stripped of duplicates. The largest unsigned coalition id above likewise must survive
    // without passing through a signed or real number.
    full.memberPIDs = {1, 1, 3};
    full.cpuNanoseconds = 10;
    full.energyImpact = 2.5;
    full.networkBytesSent = 9;
    snapshot.processes = {full, bare};
    snapshot.power = {RawPowerMetric {"cpu_power", "CPU power", 1234.5, true}};
    snapshot.thermalPressure = "Nominal";

    auto encoded = encodeEnhancedSnapshot(snapshot);
    ASSERT_TRUE(encoded);
    auto json = nlohmann::json::parse(*encoded);
    EXPECT_EQ(json.size(), 6u);
    EXPECT_FALSE(json.contains("verifiedProcessStarts"));
    // A record with only a name still writes its flags, child count and member list. Optional
    // fields without a value are left out altogether, not written as null.
    std::set<std::string> bareKeys;
    for (const auto& [key, value] : json["processes"][1].items())
        bareKeys.insert(key);
    EXPECT_EQ(bareKeys,
        (std::set<std::string> {
            "isCoalitionAggregate", "childTaskCount", "memberPIDs", "name", "isTerminated", "isInvalid"}));
    EXPECT_EQ(decodeEnhancedSnapshot(*encoded), snapshot);

    // The start times are not stored, so the decoded snapshot lacks this entry and must differ
    // from the one encoded.
    snapshot.verifiedProcessStarts[42] = 77;
    EXPECT_NE(decodeEnhancedSnapshot(*encodeEnhancedSnapshot(snapshot)), snapshot);
}

TEST(EnhancedRecords, AnyMalformedFieldMakesTheWholePayloadUnreadable)
{
    // This smallest payload leaves out elapsedNanoseconds and has a null thermalPressure, and both
    // are accepted as absent.
    const std::string base
        = R"({"timestamp":1.5,"processes":[{"isCoalitionAggregate":false,"childTaskCount":0,"memberPIDs":[],"name":"x","isTerminated":false,"isInvalid":false}],"power":[],"rawByteCount":3,"thermalPressure":null})";
    auto decoded = decodeEnhancedSnapshot(base);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->thermalPressure);

    // Each call parses the base text afresh, so one edit never carries over into the next check.
    auto edited = [&](const std::function<void(nlohmann::json&)>& change) {
        auto json = nlohmann::json::parse(base);
        change(json);
        return decodeEnhancedSnapshot(json.dump());
    };
    EXPECT_FALSE(edited([](auto& json) { json["processes"][0].erase("memberPIDs"); }));
    // 4294967296 is 2 to the 32nd, which would wrap to 0 in a 32-bit id, so it has to be refused
    // instead of narrowed.
    EXPECT_FALSE(edited([](auto& json) { json["processes"][0]["pid"] = 4294967296LL; }));
    EXPECT_FALSE(edited([](auto& json) { json["processes"][0]["cpuNanoseconds"] = -1; }));
    EXPECT_FALSE(edited([](auto& json) { json["processes"][0]["name"] = 3; }));
    EXPECT_FALSE(edited([](auto& json) { json["rawByteCount"] = "3"; }));
    EXPECT_FALSE(edited([](auto& json) { json.erase("power"); }));
    EXPECT_TRUE(edited([](auto& json) { json["unknown"] = 1; }));
    EXPECT_FALSE(decodeEnhancedSnapshot("{not json"));
}

TEST(EnhancedRecords, EncodingRefusesNumbersThatAreNotFinite)
{
    EnhancedTelemetrySnapshot snapshot;
    auto record = task(1);
    // JSON has no infinity, and nlohmann::json would write null in its place, so the encoder has
    // to refuse the value itself.
    record.energyImpact = std::numeric_limits<double>::infinity();
    snapshot.processes = {record};
    EXPECT_FALSE(encodeEnhancedSnapshot(snapshot));
}

TEST(EnhancedRecords, EqualValuesHashAlike)
{
    // The two zeros compare equal but differ in their sign bit. Hashing the raw bits would give
    // equal records different hashes and break lookups in unordered containers.
    auto positive = task(1), negative = task(1);
    positive.energyImpact = 0.0;
    negative.energyImpact = -0.0;
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(EnhancedRecordHash()(positive), EnhancedRecordHash()(negative));
}

} // namespace
} // namespace jm

namespace jm {
namespace {

TEST(EnhancedRecords, TextThatIsNotUtf8CannotBeStored)
{
    EnhancedTelemetrySnapshot snapshot;
    // The byte 0xFF never occurs in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise take in any hex digits that follow.
    snapshot.processes = {task(1, std::string("bad \xff name"))};
    EXPECT_FALSE(encodeEnhancedSnapshot(snapshot));
}

} // namespace
} // namespace jm
