/*
 * Feeds property lists built in memory to parsePowermetricsCapture and checks the snapshot or the
 * kind of failure that comes back. Most captures are written as XML; binary lists are used where
 * the reply must hold NUL bytes or a date that is not a number. The tests go from the framing and
 * limits of a reply, through the values and keys accepted in a task, to which dictionaries become
 * records and how records are merged, sorted and stored. A capture must yield at least one record
 * or power row to be accepted, so many cases carry a power value just to reach the behaviour they
 * test.
 */
#include "enhanced/PowermetricsParser.h"

#include "BinaryPropertyList.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

using Dictionary = PropertyDictionary;
using Array = PropertyArray;

std::string xml(const PropertyValue& root)
{
    return writeXmlPropertyList(root);
}

// The kind of failure a reply gives: "invalidPayload", "reader" or "none".
std::string failureOf(std::string_view reply)
{
    // An exception of any other type is not caught and fails the calling test, so a case cannot
    // pass on an unexpected kind of error.
    try {
        parsePowermetricsCapture(reply);
        return "none";
    } catch (const EnhancedTelemetryError& error) {
        return error.what();
    } catch (const PropertyListError&) {
        return "reader";
    }
}

// Returns the first record of that name, or null. The pointer leads into the snapshot's own list,
// so the snapshot must stay alive and unchanged while it is used.
const EnhancedProcessRecord* findByName(const EnhancedTelemetrySnapshot& snapshot, std::string_view name)
{
    for (const auto& record : snapshot.processes) {
        if (record.name == name)
            return &record;
    }
    return nullptr;
}

// A capture of one task dictionary (with "pid" 7 and name "t" unless it sets them), plus a power
// row so that the capture is never empty.
EnhancedProcessRecord parsedTask(Dictionary task)
{
    // try_emplace leaves a key that is already there alone, so a test can pass its own "pid", even
    // one of the wrong type. The dictionary is a copy, so the caller's stays as it was.
    task.try_emplace("pid", 7);
    task.try_emplace("name", "t");
    auto snapshot = parsePowermetricsCapture(xml(Dictionary {{"tasks", Array {task}}, {"cpu_power", 1.0}}));
    if (snapshot.processes.size() != 1) {
        // Reports the failure and returns an empty record, so the caller carries on without
        // reading the front of an empty list.
        ADD_FAILURE() << "expected one record, got " << snapshot.processes.size();
        return {};
    }
    return snapshot.processes.front();
}

// The capture the self-verification checks build: one coalition of two tasks with one PID.
Dictionary fixtureCapture()
{
    // The tasks share PID 321 and differ in start time, which keeps them apart as two records.
    // Task A carries every measure but GPU time, Task B only CPU time, and the coalition carries
    // all of them. That lets one capture show which coalition totals survive.
    Dictionary taskA {{"pid", 321}, {"started_abstime_ns", 100}, {"name", "Task A"}, {"cputime_ns", 5000},
        {"energy_impact", 12.5}, {"intr_wakeups", 3}, {"diskio_bytesread", 10}, {"diskio_byteswritten", 20},
        {"bytes_received", 30}, {"bytes_sent", 40}, {"qos_background_ns", 1}, {"qos_utility_ns", 2},
        {"qos_user_initiated_ns", 3}, {"qos_user_interactive_ns", 4}};
    Dictionary taskB {{"pid", 321}, {"started_abstime_ns", 200}, {"name", "Task B"}, {"is_dead", true},
        {"cputime_ns", 700}};
    Dictionary coalition {{"id", 42}, {"responsible_pid", 320}, {"name", "Coalition"}, {"cputime_ns", 9000},
        {"gputime_ns", 800}, {"energy_impact", 20.0}, {"timer_wakeups", 9}, {"diskio_bytesread", 11},
        {"diskio_byteswritten", 21}, {"bytes_received", 31}, {"bytes_sent", 41}, {"qos_background_ns", 5},
        {"qos_utility_ns", 6}, {"qos_user_initiated_ns", 7}, {"qos_user_interactive_ns", 8},
        {"tasks", Array {taskA, taskB}}};
    return Dictionary {{"timestamp", Date::fromReferenceSeconds(780000000)}, {"elapsed_ns", 1000000000},
        {"cpu_power", 1200.0}, {"gpu_power", 320.0}, {"ane_power", 80.0}, {"combined_power", 1600.0},
        {"thermal_pressure", "Nominal"}, {"coalitions", Array {coalition}}};
}

TEST(PowermetricsParser, TheFixtureCaptureGivesCoalitionAndBothTasks)
{
    std::string reply = xml(fixtureCapture());
    auto snapshot = parsePowermetricsCapture(reply);

    EXPECT_EQ(snapshot.timestamp, Date::fromReferenceSeconds(780000000));
    EXPECT_EQ(snapshot.elapsedNanoseconds, 1000000000u);
    EXPECT_EQ(snapshot.thermalPressure, "Nominal");
    // The size is that of the reply as received.
    EXPECT_EQ(snapshot.rawByteCount, static_cast<std::int64_t>(reply.size()));
    EXPECT_TRUE(snapshot.verifiedProcessStarts.empty());
    ASSERT_EQ(snapshot.processes.size(), 3u);

    const auto* coalition = findByName(snapshot, "Coalition");
    ASSERT_TRUE(coalition);
    EXPECT_TRUE(coalition->isCoalitionAggregate);
    EXPECT_EQ(coalition->coalitionID, 42u);
    EXPECT_EQ(coalition->responsiblePID, 320);
    EXPECT_EQ(coalition->childTaskCount, 2);
    // The shared PID is listed once per task, not once per distinct value.
    EXPECT_EQ(coalition->memberPIDs, (std::vector<std::int32_t> {321, 321}));
    EXPECT_EQ(coalition->gpuNanoseconds, 800u) << "no member carries GPU time";
    // A coalition total is dropped as soon as a valid member reports the same measure. Here 9000
    // goes because the tasks report 5000 and 700, and adding up all records would otherwise count
    // that time twice. One reporting member is enough: only Task A has an energy impact, and the
    // coalition's 20.0 is still dropped.
    EXPECT_EQ(coalition->cpuNanoseconds, std::nullopt);
    EXPECT_EQ(coalition->energyImpact, std::nullopt);
    // The coalition gives timer_wakeups and Task A gives intr_wakeups. They count as the same
    // measure, so the member's figure removes the coalition's although the keys differ.
    EXPECT_EQ(coalition->wakeups, std::nullopt);
    EXPECT_EQ(coalition->networkBytesReceived, std::nullopt);
    EXPECT_EQ(coalition->qosBackgroundNanoseconds, std::nullopt);
    EXPECT_EQ(coalition->qosUserInteractiveNanoseconds, std::nullopt);

    const auto* a = findByName(snapshot, "Task A");
    const auto* b = findByName(snapshot, "Task B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pid, 321);
    EXPECT_EQ(a->startedAbsoluteTime, 100u);
    // A task takes its coalition's id; the task dictionary itself has none.
    EXPECT_EQ(a->coalitionID, 42u);
    EXPECT_FALSE(a->isCoalitionAggregate);
    EXPECT_FALSE(a->isTerminated);
    EXPECT_EQ(a->wakeups, 3u);
    // A measure the task does not mention stays absent and does not become 0.
    EXPECT_EQ(a->gpuNanoseconds, std::nullopt);
    EXPECT_EQ(b->startedAbsoluteTime, 200u);
    EXPECT_TRUE(b->isTerminated);
    EXPECT_EQ(b->cpuNanoseconds, 700u);
    EXPECT_EQ(b->energyImpact, std::nullopt);

    // Highest impact first; Task B and the coalition have none and sort by name, descending.
    EXPECT_EQ(snapshot.processes[0].name, "Task A");
    EXPECT_EQ(snapshot.processes[1].name, "Task B");
    EXPECT_EQ(snapshot.processes[2].name, "Coalition");

    // The rows come in a fixed order with the combined figure first, neither the order in the
    // fixture nor the alphabetical order of the keys.
    ASSERT_EQ(snapshot.power.size(), 4u);
    EXPECT_EQ(snapshot.power[0].key, "combined_power");
    EXPECT_EQ(snapshot.power[0].name, "CPU + GPU + Neural Engine");
    EXPECT_EQ(snapshot.power[0].milliwatts, 1600.0);
    EXPECT_TRUE(snapshot.power[0].isEstimated);
    EXPECT_EQ(snapshot.power[1].name, "CPU power");
    EXPECT_EQ(snapshot.power[2].name, "GPU power");
    EXPECT_EQ(snapshot.power[3].name, "Neural Engine power");
}

TEST(PowermetricsParser, ReplyFramingAndSizeBounds)
{
    std::string document = xml(Dictionary {{"cpu_power", 5.0}});
    // Builds a reply of exactly `size` bytes: the document, a NUL and then filler. The filler is
    // ignored as text but still counts towards the size limit.
    auto padded = [&](std::size_t size) {
        std::string reply = document + '\0';
        reply.resize(size, 'x');
        return reply;
    };
    struct Case {
        const char* what;
        std::string reply;
        const char* failure;
    };
    // Two kinds of failure are told apart. Text that cannot be read as a property list gives the
    // reader's own error, while a reply of the wrong size or a list of the wrong shape gives
    // invalidPayload. The binary case shows that the cut at the first NUL applies to text only,
    // since a binary list would be destroyed by it.
    const Case cases[] = {
        {"empty", "", "invalidPayload"},
        {"a NUL first", std::string(1, '\0') + document, "invalidPayload"},
        {"text up to the NUL, the rest ignored", document + '\0' + "garbage\0more", "none"},
        {"exactly the largest reply", padded(largestCaptureBytes), "none"},
        {"one byte more", padded(largestCaptureBytes + 1), "invalidPayload"},
        {"a binary list holding NUL bytes", testing::binaryPropertyList({{"gpu_power", 2.5}}), "none"},
        {"a root that is an array", xml(Array {Dictionary {{"cpu_power", 5.0}}}), "invalidPayload"},
        {"no property list", "hello, world", "reader"},
        {"a broken binary list", "bplist00\x01\x02", "reader"},
        {"neither records nor power", xml(Dictionary {{"thermal_pressure", "Nominal"}}), "invalidPayload"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.reply), c.failure) << c.what;

    std::string trailing = document + '\0' + "trailing";
    // The count covers the whole reply, including the NUL and the ignored bytes after it.
    EXPECT_EQ(parsePowermetricsCapture(trailing).rawByteCount, static_cast<std::int64_t>(trailing.size()));
    auto binary = parsePowermetricsCapture(testing::binaryPropertyList({{"gpu_power", 2.5}}));
    ASSERT_EQ(binary.power.size(), 1u);
    EXPECT_EQ(binary.power[0].milliwatts, 2.5);
}

TEST(PowermetricsParser, DepthAndNodeCountLimits)
{
    // A leaf `levels` below the root: the root, then levels - 1 arrays.
    auto nested = [](std::size_t levels) {
        PropertyValue value = 1;
        // Wraps the leaf once per level. For 64 levels the loop runs 63 times, and the dictionary
        // entry itself makes the last level.
        for (std::size_t level = 1; level < levels; ++level)
            value = Array {value};
        return xml(Dictionary {{"cpu_power", 1.0}, {"deep", value}});
    };
    // The limit is inclusive: a value 64 levels below the root passes and one at 65 fails.
    EXPECT_EQ(failureOf(nested(64)), "none");
    EXPECT_EQ(failureOf(nested(65)), "invalidPayload");
    // Deeper than the property-list reader itself goes: still the capture's own error.
    EXPECT_EQ(failureOf(nested(200)), "invalidPayload");

    // The root, its power value, the list and its elements.
    auto withNodes = [](std::size_t nodes) {
        // Three nodes are taken by the root, the power value and the list, so for 10 nodes the
        // list gets 7 elements. Keys are not counted, or the capture at the exact limit would be
        // refused.
        return xml(Dictionary {{"cpu_power", 1.0}, {"many", Array(nodes - 3, PropertyValue(0))}});
    };
    EXPECT_EQ(failureOf(withNodes(mostCaptureNodes)), "none");
    EXPECT_EQ(failureOf(withNodes(mostCaptureNodes + 1)), "invalidPayload");
}

TEST(PowermetricsParser, ValuesAreTakenOnlyInTheirExactKind)
{
    // The first value past the unsigned 64-bit range. The largest unsigned integer rounds up to
    // this same number as a double, so a range check on reals has to exclude it: converting it to
    // an integer would be undefined.
    constexpr double twoTo64 = 18446744073709551616.0;
    struct Case {
        const char* what;
        PropertyValue value;
        std::optional<std::uint64_t> cpu;
    };
    // A real is taken only if it is whole, not negative and in range, and nothing is rounded or
    // clamped: 1.5 is dropped, not cut to 1. Booleans and text are not read as numbers. A rejected
    // value still leaves a record, because it is the presence of the key that makes the dictionary
    // a measured task.
    const Case cases[] = {
        {"an integer", 12, 12u},
        {"the largest unsigned", PropertyValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max()},
        {"a whole real", 2.0, 2u},
        {"minus zero", -0.0, 0u},
        {"a fraction", 1.5, std::nullopt},
        {"a negative integer", -1, std::nullopt},
        {"2^64 as a real", twoTo64, std::nullopt},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        {"a Boolean", true, std::nullopt},
        {"a number as text", "12", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsedTask(Dictionary {{"cputime_ns", c.value}}).cpuNanoseconds, c.cpu) << c.what;

    struct PidCase {
        const char* what;
        PropertyValue value;
        std::optional<std::int32_t> pid;
    };
    // A PID must fit a signed 32-bit integer and not be negative. Zero is a valid PID and has to
    // stay distinct from an absent one.
    const PidCase pids[] = {
        {"zero", 0, 0},
        {"the largest", 2147483647, 2147483647},
        {"2^31", std::int64_t(2147483648), std::nullopt},
        {"minus one", -1, std::nullopt},
        {"a Boolean", true, std::nullopt},
        {"text", "7", std::nullopt},
    };
    for (const auto& c : pids) {
        // A task whose PID is rejected still becomes a record, just without a PID; parsedTask()
        // would report a failure if it vanished.
        auto record = parsedTask(Dictionary {{"pid", c.value}, {"cputime_ns", 1}});
        EXPECT_EQ(record.pid, c.pid) << c.what;
    }

    // The impact is a real number, so an integer is converted, but a negative or Boolean value is
    // dropped.
    EXPECT_EQ(parsedTask(Dictionary {{"energy_impact", 3}}).energyImpact, 3.0);
    EXPECT_EQ(parsedTask(Dictionary {{"energy_impact", -1.0}}).energyImpact, std::nullopt);
    EXPECT_EQ(parsedTask(Dictionary {{"energy_impact", false}}).energyImpact, std::nullopt);
    EXPECT_TRUE(parsedTask(Dictionary {{"cputime_ns", 1}, {"is_dead", true}}).isTerminated);
}

TEST(PowermetricsParser, FallbackKeysPassOverRejectedWakeupsButNotRejectedBytes)
{
    // For bytes read, the first key is present but holds text, so the value is absent and the 7
    // under the second key is never consulted. For bytes written the first key is missing, and the
    // second supplies 8.
    auto bytes
        = parsedTask(Dictionary {{"diskio_bytesread", "text"}, {"rbytes_diff", 7}, {"wbytes_diff", 8}});
    EXPECT_EQ(bytes.bytesRead, std::nullopt) << "a present key decides even when its value is rejected";
    EXPECT_EQ(bytes.bytesWritten, 8u);

    // Wakeups work the other way round: a rejected value is passed over and the next key is tried,
    // here giving 4.
    EXPECT_EQ(parsedTask(Dictionary {{"intr_wakeups", "text"}, {"wakeups", 4}}).wakeups, 4u);
    // The keys are alternatives in a fixed order and are neither added up nor compared:
    // intr_wakeups wins with 1 over 4, and on the next line idle_wakeups wins over timer_wakeups.
    EXPECT_EQ(parsedTask(Dictionary {{"intr_wakeups", 1}, {"wakeups", 4}}).wakeups, 1u);
    EXPECT_EQ(parsedTask(Dictionary {{"timer_wakeups", 6}, {"idle_wakeups", 5}}).wakeups, 5u);
    // Each direction falls back on its own: ibytes is used because bytes_received is missing,
    // while bytes_sent is present and wins over obytes.
    auto network = parsedTask(Dictionary {{"ibytes", 9}, {"bytes_sent", 3}, {"obytes", 4}});
    EXPECT_EQ(network.networkBytesReceived, 9u);
    EXPECT_EQ(network.networkBytesSent, 3u);
}

TEST(PowermetricsParser, WhichDictionariesBecomeRecords)
{
    // A PID alone is not enough for a record; some measure must be named too.
    Dictionary noMetric {{"pid", 1}, {"name", "no metric"}};
    // A measure without a PID or responsible PID gives no record either. The dictionary is still
    // searched, so the task nested in it is found.
    Dictionary wakeupCounts {{"timer_wakeups", 5}, {"name", "wakeup counts"},
        {"nested", Dictionary {{"pid", 2}, {"cputime_ns", 1}, {"name", "inside counts"}}}};
    // The ALL_TASKS entry has a PID and a measure but is left out by its name, while the task
    // inside it is kept.
    Dictionary allTasks {{"pid", 3}, {"cputime_ns", 1}, {"name", "ALL_TASKS"},
        {"tasks", Array {Dictionary {{"pid", 4}, {"cputime_ns", 1}, {"name", "inside all"}}}}};
    Dictionary unnamed {{"pid", 5}, {"cputime_ns", 1}, {"name", ""}};
    // A responsible PID can stand in for a missing PID as the mark of a process. It is kept in its
    // own field, and the PID stays absent.
    Dictionary responsibleOnly {{"responsible_pid", 6}, {"cputime_ns", 1}, {"name", "responsible only"}};
    Dictionary invalid {{"pid", 8}, {"cputime_ns", 1}, {"name", "invalid"}, {"invalid", true}};
    // A flag that is present but not a Boolean rules the record out. "yes" does not mark the task
    // as dead, and "no" on the next line does not mean that it is valid.
    Dictionary deadAsText {{"pid", 9}, {"cputime_ns", 1}, {"name", "dead as text"}, {"is_dead", "yes"}};
    Dictionary invalidAsText {{"pid", 10}, {"cputime_ns", 1}, {"name", "invalid as text"}, {"invalid", "no"}};
    Dictionary root {{"cpu_power", 1.0},
        {"list",
            Array {noMetric, wakeupCounts, allTasks, unnamed, responsibleOnly, invalid, deadAsText,
                invalidAsText}}};
    auto snapshot = parsePowermetricsCapture(xml(root));

    std::vector<std::string> names;
    for (const auto& record : snapshot.processes)
        names.push_back(record.name);
    // Sorted so that the check is about which records exist and not about their order. Uppercase
    // sorts before lowercase in this comparison, so "Unknown activity" comes first.
    std::sort(names.begin(), names.end());
    // An empty name is stored as "Unknown activity": the history refuses empty names.
    EXPECT_EQ(names,
        (std::vector<std::string> {"Unknown activity", "inside all", "inside counts", "responsible only"}));
    const auto* responsible = findByName(snapshot, "responsible only");
    ASSERT_TRUE(responsible);
    EXPECT_EQ(responsible->pid, std::nullopt);
    EXPECT_EQ(responsible->responsiblePID, 6);
    EXPECT_EQ(responsible->coalitionID, std::nullopt);
}

// The sampler says what a document lacks in two dictionaries of counts; neither is a record, and
// the records beside them read as they would without them.
TEST(PowermetricsParser, TheSamplersCoverageDictionariesAreNoRecords)
{
    // The zero bytes received are a measured value and have to stay 0, not turn into an absent
    // one, when the sampler reports gaps elsewhere.
    Dictionary task {{"pid", 7}, {"cputime_ns", 5}, {"name", "worker"}, {"bytes_received", 0}};
    Dictionary plain {{"cpu_power", 1.0}, {"tasks", Array {task}}};
    Dictionary said = plain;
    // Some of these keys resemble measures of a task, such as the unmatched byte counts, but none
    // is one and there is no PID, so neither dictionary can become a record.
    said["descriptor_scan"]
        = Dictionary {{"complete", false}, {"tasks_without_network", 3}, {"tasks_without_gpu", 0},
            {"unmatched_sockets", 1}, {"unmatched_bytes_received", 64}, {"unmatched_bytes_sent", 64}};
    said["task_scan"] = Dictionary {{"complete", false}, {"tasks_not_read", 16000}, {"tasks_left_out", 2}};
    auto without = parsePowermetricsCapture(xml(plain));
    auto with = parsePowermetricsCapture(xml(said));
    ASSERT_EQ(with.processes.size(), 1u);
    // Only the records are compared. The snapshots as a whole differ at least in their byte count.
    EXPECT_EQ(with.processes, without.processes);
    EXPECT_EQ(with.processes[0].networkBytesReceived, 0u);
}

TEST(PowermetricsParser, CoalitionTotalsAndIdentifiers)
{
    // An invalid member and one without a PID do not take the coalition's own totals away.
    Dictionary invalidMember {{"pid", 11}, {"cputime_ns", 5}, {"invalid", true}, {"responsible_pid", 99}};
    Dictionary anonymousMember {{"cputime_ns", 5}, {"name", "anonymous"}};
    // Its CPU time is text and gets rejected, but its energy impact is accepted, so this one
    // member removes one coalition total and leaves the other.
    Dictionary rejectedMember {
        {"pid", 12}, {"cputime_ns", "lots"}, {"energy_impact", 1.0}, {"name", "rejected"}};
    Dictionary inner {{"cputime_ns", 3}, {"name", "inner coalition"}};
    Dictionary coalition {{"id", 77}, {"name", "outer"}, {"cputime_ns", 100}, {"energy_impact", 9.0},
        {"tasks", Array {invalidMember, anonymousMember, rejectedMember}}, {"coalitions", Array {inner}}};
    // There is no power value here: records alone are enough for a capture to be accepted.
    auto snapshot = parsePowermetricsCapture(xml(Dictionary {{"coalitions", Array {coalition}}}));

    const auto* outer = findByName(snapshot, "outer");
    ASSERT_TRUE(outer);
    // The three members fail for different reasons: one is invalid, one has no PID and one gives
    // text. The coalition's own 100 therefore stays, and the nested coalition's 3 does not affect
    // it.
    EXPECT_EQ(outer->cpuNanoseconds, 100u) << "no valid member's CPU time is accepted";
    EXPECT_EQ(outer->energyImpact, std::nullopt) << "a valid member carries its own impact";
    // The coalition names no responsible PID itself, so it is taken from its members.
    EXPECT_EQ(outer->responsiblePID, 99) << "the first member's that passes, valid or not";
    EXPECT_EQ(outer->memberPIDs, (std::vector<std::int32_t> {11, 12}));
    // Every member is counted, including the invalid one and the one without a PID, which is why
    // the count is 3 but only two PIDs are listed.
    EXPECT_EQ(outer->childTaskCount, 3);

    const auto* member = findByName(snapshot, "rejected");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->coalitionID, 77u);
    const auto* nested = findByName(snapshot, "inner coalition");
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->isCoalitionAggregate);
    EXPECT_EQ(nested->coalitionID, std::nullopt) << "a coalition without an id has none, even inside another";
    // It names a measure but neither a PID nor a responsible PID, so it is no record, though the
    // coalition counted it.
    EXPECT_EQ(findByName(snapshot, "anonymous"), nullptr);
}

TEST(PowermetricsParser, DuplicatesKeepTheRecordWithMoreEvidence)
{
    auto capture = [](Array tasks) { return parsePowermetricsCapture(xml(Dictionary {{"tasks", tasks}})); };

    // Both tasks have the same PID and no start time, so they count as one process. The first has
    // two measures against one and is kept although it came earlier.
    auto richer = capture({Dictionary {{"pid", 1}, {"cputime_ns", 1}, {"gputime_ns", 2}, {"name", "first"}},
        Dictionary {{"pid", 1}, {"cputime_ns", 1}, {"name", "second"}}});
    ASSERT_EQ(richer.processes.size(), 1u);
    EXPECT_EQ(richer.processes[0].name, "first");

    auto tie = capture({Dictionary {{"pid", 1}, {"cputime_ns", 1}, {"name", "first"}},
        Dictionary {{"pid", 1}, {"wakeups", 1}, {"name", "second"}}});
    ASSERT_EQ(tie.processes.size(), 1u);
    EXPECT_EQ(tie.processes[0].name, "second") << "a tie goes to the later record";

    // The start time is part of a record's identity, so a PID that was used again does not merge
    // with its earlier process.
    auto lifetimes = capture({Dictionary {{"pid", 1}, {"started_abstime_ns", 5}, {"cputime_ns", 1}},
        Dictionary {{"pid", 1}, {"started_abstime_ns", 6}, {"cputime_ns", 1}}});
    EXPECT_EQ(lifetimes.processes.size(), 2u) << "two lifetimes of one PID stay apart";

    // An invalid record never displaces a valid one.
    auto invalid = capture({Dictionary {{"pid", 1}, {"cputime_ns", 1}, {"name", "valid"}},
        Dictionary {
            {"pid", 1}, {"cputime_ns", 1}, {"gputime_ns", 1}, {"invalid", true}, {"name", "invalid"}}});
    ASSERT_EQ(invalid.processes.size(), 1u);
    EXPECT_EQ(invalid.processes[0].name, "valid");
}

TEST(PowermetricsParser, RecordsSortByImpactThenNameDescending)
{
    Array tasks;
    auto add = [&](int pid, const char* name, std::optional<double> impact) {
        // The CPU time makes each task a record even when it has no impact, and the distinct PIDs
        // keep the tasks from being merged.
        Dictionary task {{"pid", pid}, {"name", name}, {"cputime_ns", 1}};
        if (impact)
            task["energy_impact"] = *impact;
        tasks.push_back(task);
    };
    add(1, "alpha", 5.0);
    add(2, "beta", 5.0);
    add(3, "none", std::nullopt);
    add(4, "half", 0.5);
    add(5, "zero", 0.0);
    // Canonically "é" is "e" and an accent, so it sorts between "e" and "f", unlike its bytes.
    add(6, "f", 7.0);
    // Written as the two bytes of its UTF-8 form. Compared by bytes, 0xC3 is greater than "f", and
    // the name would come first among those with impact 7.
    add(7, "\xc3\xa9", 7.0);
    add(8, "e", 7.0);
    auto snapshot = parsePowermetricsCapture(xml(Dictionary {{"tasks", tasks}}));
    std::vector<std::string> names;
    for (const auto& record : snapshot.processes)
        names.push_back(record.name);
    ASSERT_EQ(names.size(), 8u);
    // Equal impacts are ordered by name from the end of the alphabet: f, é, e at 7.0, then beta
    // before alpha at 5.0. The last two names are checked apart from these.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
        (std::vector<std::string> {"f", "\xc3\xa9", "e", "beta", "alpha", "half"}));
    // "none" and "zero" both count as 0: descending by name.
    EXPECT_EQ(names[6], "zero");
    EXPECT_EQ(names[7], "none");
}

TEST(PowermetricsParser, TimestampAndThermalPressure)
{
    // Taken before parsing, so that a substituted time can be bounded from both sides.
    Date before = Date::now();
    auto numeric = parsePowermetricsCapture(xml(Dictionary {{"timestamp", 5.0}, {"cpu_power", 1.0}}));
    EXPECT_GE(numeric.timestamp, before) << "a number is no date: the time of parsing stands in";
    EXPECT_LE(numeric.timestamp, Date::now());

    // A date that is no finite instant could never be stored with its interval.
    auto nan = parsePowermetricsCapture(testing::binaryPropertyList(
        {{"timestamp", testing::BinaryDate {std::numeric_limits<double>::quiet_NaN()}}, {"cpu_power", 1.0}}));
    EXPECT_TRUE(nan.timestamp.isFinite());
    EXPECT_GE(nan.timestamp, before);

    // The text is searched for below the root as well, whatever the key of the dictionary that
    // holds it.
    auto nested = parsePowermetricsCapture(
        xml(Dictionary {{"cpu_power", 1.0}, {"thermal", Dictionary {{"thermal_pressure", "Heavy"}}}}));
    EXPECT_EQ(nested.thermalPressure, "Heavy");
    // The child's key "a" sorts before "thermal_pressure", so a search that simply took entries in
    // key order would find "Heavy" first.
    auto own = parsePowermetricsCapture(xml(Dictionary {{"cpu_power", 1.0}, {"thermal_pressure", "Nominal"},
        {"a", Dictionary {{"thermal_pressure", "Heavy"}}}}));
    EXPECT_EQ(own.thermalPressure, "Nominal") << "the node's own text comes before its children's";
    auto numberPressure
        = parsePowermetricsCapture(xml(Dictionary {{"cpu_power", 1.0}, {"thermal_pressure", 3}}));
    EXPECT_EQ(numberPressure.thermalPressure, std::nullopt);
}

TEST(PowermetricsParser, PowerRowsKeepTheirValueUnchanged)
{
    // An integer is accepted as a real, and a nested value is found like one at the root. The
    // negative and Boolean values give no row at all, not a row of 0, which leaves two rows of
    // four.
    auto snapshot = parsePowermetricsCapture(xml(Dictionary {{"combined_power", 1600}, {"gpu_power", -1.0},
        {"ane_power", true}, {"processor", Dictionary {{"cpu_power", 0.25}}}}));
    ASSERT_EQ(snapshot.power.size(), 2u);
    EXPECT_EQ(snapshot.power[0].key, "combined_power");
    EXPECT_EQ(snapshot.power[0].milliwatts, 1600.0);
    EXPECT_EQ(snapshot.power[1].key, "cpu_power");
    // A fraction of a milliwatt comes through without rounding.
    EXPECT_EQ(snapshot.power[1].milliwatts, 0.25);
    // Power rows alone make a valid capture, even with no records.
    EXPECT_TRUE(snapshot.processes.empty());
}

TEST(PowermetricsParser, AParsedCaptureSurvivesItsStoredForm)
{
    auto snapshot = parsePowermetricsCapture(xml(fixtureCapture()));
    // Encoding gives an optional result, so it is checked before it is decoded.
    auto json = encodeEnhancedSnapshot(snapshot);
    ASSERT_TRUE(json);
    // Compares the whole snapshot. The fixture holds records with set and with absent measures, so
    // an absent value that came back as 0, or a lost start time or member list, would show up
    // here.
    EXPECT_EQ(decodeEnhancedSnapshot(*json), snapshot);
}

} // namespace
} // namespace jm
