/*
 * Walks a property tree from a powermetrics capture, makes a record from each task or coalition
 * entry it accepts, drops invalid and duplicate ones, and sorts the rest. A coalition keeps a
 * metric only where none of its usable member tasks reports it, so the same work is not counted on
 * both. Metrics are optional fields, so one that was not reported stays apart from a zero.
 * `captureRecords` runs the steps in order, and sorting must come last because removing duplicates
 * puts the records in the order of their keys.
 */
#include "enhanced/CaptureRecords.h"

#include "base/CanonicalText.h"
#include "base/Text.h"
#include "enhanced/CaptureValues.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>

namespace jm {
namespace {

using namespace capture;

// A dictionary carrying any of these (with any value) may describe a task.
constexpr std::array<std::string_view, 19> taskMetricKeys = {"energy_impact", "cputime_ns", "gputime_ns",
    "wakeups", "timer_wakeups", "idle_wakeups", "intr_wakeups", "diskio_bytesread", "diskio_byteswritten",
    "rbytes_diff", "wbytes_diff", "bytes_received", "bytes_sent", "ibytes", "obytes", "qos_background_ns",
    "qos_utility_ns", "qos_user_initiated_ns", "qos_user_interactive_ns"};

// Summary rows of the task list, not tasks: they would count every task twice.
constexpr std::array<std::string_view, 3> aggregateTaskNames
    = {"ALL_TASKS", "DEAD_TASKS", "DEAD_TASKS_COALITION"};

constexpr std::string_view unknownActivity = "Unknown activity";

template <std::size_t N> bool contains(const std::array<std::string_view, N>& table, std::string_view value)
{
    return std::find(table.begin(), table.end(), value) != table.end();
}

// ---- task records -----------------------------------------------------------------------------

// A dictionary the capture flags as invalid, or whose dead flag is no Boolean.
bool isInvalidTask(const PropertyDictionary& dictionary)
{
    const PropertyValue* invalid = member(dictionary, "invalid");
    // An "invalid" entry that is no Boolean counts as invalid too; an absent one, or one that is
    // false, does not.
    if (invalid && (!invalid->boolean() || *invalid->boolean()))
        return true;
    const PropertyValue* dead = member(dictionary, "is_dead");
    return dead && !dead->boolean();
}

// The pointers lead into the capture's own tree, so they are good only while `entry` is. Elements
// that are no dictionaries are left out, and a missing or mistyped list gives no tasks.
std::vector<const PropertyDictionary*> tasksOf(const PropertyDictionary& entry)
{
    std::vector<const PropertyDictionary*> tasks;
    const PropertyValue* list = member(entry, "tasks");
    if (const auto* array = list ? list->array() : nullptr) {
        for (const auto& element : *array) {
            if (const auto* task = element.dictionary())
                tasks.push_back(task);
        }
    }
    return tasks;
}

// True when a valid member task carries the metric itself, so the coalition's own total would
// repeat evidence its task records already hold.
bool membersCarryMetric(
    std::initializer_list<std::string_view> keys, const std::vector<const PropertyDictionary*>& tasks)
{
    for (const auto* task : tasks) {
        // An invalid task is dropped later, and one without either process ID never becomes a
        // record. Their metrics would be lost, so they must not suppress the coalition's total.
        if (isInvalidTask(*task) || (!has(*task, "pid") && !has(*task, "responsible_pid")))
            continue;
        for (std::string_view key : keys) {
            const PropertyValue* value = member(*task, key);
            // Energy impact is a floating-point value and the others are unsigned counters.
            // Testing the value and not just the key means that a malformed member metric leaves
            // the coalition's own in place.
            bool accepted = key == "energy_impact" ? nonNegativeDouble(value).has_value()
                                                   : unsignedValue(value).has_value();
            if (accepted)
                return true;
        }
    }
    return false;
}

// The first key whose value is accepted; a rejected value is passed over.
std::optional<std::uint64_t> firstAccepted(
    const PropertyDictionary& entry, std::initializer_list<std::string_view> keys)
{
    // The caller's order of keys is the order of preference.
    for (std::string_view key : keys) {
        if (auto value = unsignedMember(entry, key))
            return value;
    }
    return std::nullopt;
}

// The first key that is present decides, even when its value is then rejected.
std::optional<std::uint64_t> firstPresent(
    const PropertyDictionary& entry, std::string_view key, std::string_view fallback)
{
    // If "diskio_bytesread" is there but malformed, the result is empty even when "rbytes_diff"
    // holds a good number.
    return has(entry, key) ? unsignedMember(entry, key) : unsignedMember(entry, fallback);
}

std::string recordName(const PropertyDictionary& entry)
{
    const PropertyValue* name = member(entry, "name");
    const std::string* text = name ? name->string() : nullptr;
    // An empty name could not be stored with its interval; it is as good as none.
    return text && !text->empty() ? *text : std::string(unknownActivity);
}

// The entry's own value comes first; otherwise the first member task with an acceptable one speaks
// for the whole coalition.
std::optional<std::int32_t> responsiblePID(
    const PropertyDictionary& entry, const std::vector<const PropertyDictionary*>& tasks)
{
    if (auto own = pidValue(member(entry, "responsible_pid")))
        return own;
    for (const auto* task : tasks) {
        if (auto pid = pidValue(member(*task, "responsible_pid")))
            return pid;
    }
    return std::nullopt;
}

// Reads each metric; on a coalition entry, only those no valid member carries itself.
void readMetrics(EnhancedProcessRecord& record, const PropertyDictionary& entry,
    const std::vector<const PropertyDictionary*>& tasks, bool isCoalition)
{
    // True for an ordinary task whatever its list holds. For a coalition, the alternative keys of
    // one metric are checked as a group, because a member may report under another name than the
    // coalition does.
    auto own = [&](std::initializer_list<std::string_view> memberKeys) {
        return !isCoalition || !membersCarryMetric(memberKeys, tasks);
    };
    if (own({"cputime_ns"}))
        record.cpuNanoseconds = unsignedMember(entry, "cputime_ns");
    if (own({"gputime_ns"}))
        record.gpuNanoseconds = unsignedMember(entry, "gputime_ns");
    if (own({"energy_impact"}))
        record.energyImpact = nonNegativeDouble(member(entry, "energy_impact"));
    // Any of the four in a member rules out the coalition's figure. The second list sets the
    // preference: with a good "intr_wakeups" of 40 and "wakeups" of 90, the record gets 40; the
    // values are not added up.
    if (own({"timer_wakeups", "idle_wakeups", "intr_wakeups", "wakeups"}))
        record.wakeups = firstAccepted(entry, {"intr_wakeups", "wakeups", "idle_wakeups", "timer_wakeups"});
    // Unlike the wakeups, the paired keys here and below go by presence, so the second name is
    // read only when the first is missing.
    if (own({"diskio_bytesread", "rbytes_diff"}))
        record.bytesRead = firstPresent(entry, "diskio_bytesread", "rbytes_diff");
    if (own({"diskio_byteswritten", "wbytes_diff"}))
        record.bytesWritten = firstPresent(entry, "diskio_byteswritten", "wbytes_diff");
    if (own({"bytes_received", "ibytes"}))
        record.networkBytesReceived = firstPresent(entry, "bytes_received", "ibytes");
    if (own({"bytes_sent", "obytes"}))
        record.networkBytesSent = firstPresent(entry, "bytes_sent", "obytes");
    if (own({"qos_background_ns"}))
        record.qosBackgroundNanoseconds = unsignedMember(entry, "qos_background_ns");
    if (own({"qos_utility_ns"}))
        record.qosUtilityNanoseconds = unsignedMember(entry, "qos_utility_ns");
    if (own({"qos_user_initiated_ns"}))
        record.qosUserInitiatedNanoseconds = unsignedMember(entry, "qos_user_initiated_ns");
    if (own({"qos_user_interactive_ns"}))
        record.qosUserInteractiveNanoseconds = unsignedMember(entry, "qos_user_interactive_ns");
}

EnhancedProcessRecord makeRecord(
    const PropertyDictionary& entry, std::optional<std::uint64_t> coalitionID, bool isCoalition)
{
    auto tasks = tasksOf(entry);
    EnhancedProcessRecord record;
    record.pid = pidValue(member(entry, "pid"));
    record.responsiblePID = responsiblePID(entry, tasks);
    // Passed in and not read from the entry, because a task takes the identifier from the
    // coalition around it.
    record.coalitionID = coalitionID;
    record.startedAbsoluteTime = unsignedMember(entry, "started_abstime_ns");
    record.isCoalitionAggregate = isCoalition;
    // Counts the invalid members as well, so it can be larger than the list of member process IDs.
    record.childTaskCount = static_cast<std::int64_t>(tasks.size());
    for (const auto* task : tasks) {
        // Process ID 0 is left out of the member list, though its task still counts above.
        if (auto pid = pidValue(member(*task, "pid")); pid && *pid >= 1)
            record.memberPIDs.push_back(*pid);
    }
    record.name = recordName(entry);
    record.isTerminated = booleanValue(member(entry, "is_dead")) == true;
    // Invalid entries still become records here; `deduplicated` drops them.
    record.isInvalid = isInvalidTask(entry);
    readMetrics(record, entry, tasks, isCoalition);
    return record;
}

// Needs at least one metric key, whatever its value, and something to identify the entry by: a
// process ID, a responsible process ID or its place under "coalitions". This keeps out other
// dictionaries of the capture that happen to hold a similar counter.
bool isCandidate(const PropertyDictionary& entry, bool isCoalition)
{
    bool hasMetric = std::any_of(
        taskMetricKeys.begin(), taskMetricKeys.end(), [&](std::string_view key) { return has(entry, key); });
    return hasMetric && (has(entry, "pid") || has(entry, "responsible_pid") || isCoalition);
}

// Finds task and coalition entries at any depth. Recursion is bounded by the shape check.
void parsePowermetricsTasks(const PropertyValue& node, std::string_view parentKey,
    std::optional<std::uint64_t> coalitionID, std::vector<EnhancedProcessRecord>& records)
{
    if (const auto* dictionary = node.dictionary()) {
        // What makes a coalition is the key it sits under, not its content.
        bool isCoalition = parentKey == "coalitions";
        // Replaces the inherited identifier even when "id" is missing or malformed, so that a
        // coalition without one does not pass an outer identifier down to its tasks.
        if (isCoalition)
            coalitionID = unsignedMember(*dictionary, "id");
        if (isCandidate(*dictionary, isCoalition)) {
            auto record = makeRecord(*dictionary, coalitionID, isCoalition);
            // The summary rows are known by name, so they are sorted out after the record has been
            // made.
            if (!contains(aggregateTaskNames, record.name))
                records.push_back(std::move(record));
        }
        // The children are visited whether or not the entry itself was accepted, so tasks nested
        // in a summary row or a plain container are still found.
        for (const auto& [key, value] : *dictionary)
            parsePowermetricsTasks(value, key, coalitionID, records);
    } else if (const auto* array = node.array()) {
        // Array elements get the key of the array itself, which is how each element of a
        // "coalitions" list is recognised.
        for (const auto& element : *array)
            parsePowermetricsTasks(element, parentKey, coalitionID, records);
    }
}

// ---- deduplication ----------------------------------------------------------------------------

std::string recordKey(const EnhancedProcessRecord& record)
{
    // The prefixes keep the kinds apart, so coalition 12 and process 12 do not collide. A
    // coalition without an identifier falls through to the keys below.
    if (record.isCoalitionAggregate && record.coalitionID)
        return "coalition:" + formatUnsigned(*record.coalitionID);
    // The start time tells apart two processes that used the same ID one after the other. A record
    // without a start time has a different key, so it is not merged with one that has it.
    if (record.pid && record.startedAbsoluteTime)
        return "pid:" + formatInteger(*record.pid) + ":" + formatUnsigned(*record.startedAbsoluteTime);
    if (record.pid)
        return "pid:" + formatInteger(*record.pid);
    if (record.coalitionID)
        return "coalition-task:" + formatUnsigned(*record.coalitionID) + ":" + record.name;
    // The last resort merges records by name alone, so unnamed ones with no other identity come
    // down to a single "Unknown activity".
    return "name:" + record.name;
}

// One point for each field that is present, whatever its value, so a counter of 0 is worth as much
// as a large one. A record with CPU time, energy impact and a coalition identifier scores 3.
int evidenceScore(const EnhancedProcessRecord& record)
{
    const std::optional<std::uint64_t>* counters[] = {&record.cpuNanoseconds, &record.gpuNanoseconds,
        &record.wakeups, &record.bytesRead, &record.bytesWritten, &record.networkBytesReceived,
        &record.networkBytesSent, &record.qosBackgroundNanoseconds, &record.qosUtilityNanoseconds,
        &record.qosUserInitiatedNanoseconds, &record.qosUserInteractiveNanoseconds};
    int score = 0;
    for (const auto* counter : counters)
        score += counter->has_value();
    return score + record.energyImpact.has_value() + record.coalitionID.has_value()
        + record.responsiblePID.has_value();
}

// One record per task or coalition; of two, the one with more evidence, the later on a tie.
std::vector<EnhancedProcessRecord> deduplicated(std::vector<EnhancedProcessRecord> records)
{
    std::map<std::string, EnhancedProcessRecord> byKey;
    for (auto& record : records) {
        // Skipped before the keys are compared, so an invalid record cannot push out a valid one
        // however many metrics it has.
        if (record.isInvalid)
            continue;
        // The record is passed as a copy source and not moved, because it is still needed below
        // when the key is already taken.
        auto [held, inserted] = byKey.try_emplace(recordKey(record), record);
        if (!inserted && evidenceScore(record) >= evidenceScore(held->second))
            held->second = std::move(record);
    }
    // The map hands its records out in key order, so their order here does not depend on where
    // they stood in the capture.
    std::vector<EnhancedProcessRecord> result;
    result.reserve(byKey.size());
    for (auto& entry : byKey)
        result.push_back(std::move(entry.second));
    return result;
}

// Highest energy impact first (none counts as 0); equal impacts by name, descending.
void sortRecords(std::vector<EnhancedProcessRecord>& records)
{
    // Each name is decomposed once ahead of the sort and not at each comparison. Names that differ
    // only in composed or decomposed accents then compare as equal.
    std::vector<std::pair<std::string, EnhancedProcessRecord>> keyed;
    keyed.reserve(records.size());
    for (auto& record : records)
        keyed.emplace_back(canonicalDecomposition(record.name), std::move(record));
    // Stable, so records equal in both impact and name keep the key order they came in. For "a"
    // with 5, "b" with none and "c" with 5 the result is c, a, b.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        double left = a.second.energyImpact.value_or(0), right = b.second.energyImpact.value_or(0);
        if (left != right)
            return left > right;
        return a.first > b.first;
    });
    // The old elements have been moved from, so the list is emptied before it is filled again in
    // sorted order.
    records.clear();
    for (auto& entry : keyed)
        records.push_back(std::move(entry.second));
}

} // namespace

std::vector<EnhancedProcessRecord> captureRecords(const PropertyValue& root)
{
    std::vector<EnhancedProcessRecord> found;
    // The root has no parent key and no coalition around it, so it cannot itself be taken for a
    // coalition.
    parsePowermetricsTasks(root, {}, std::nullopt, found);
    auto records = deduplicated(std::move(found));
    sortRecords(records);
    return records;
}

} // namespace jm
