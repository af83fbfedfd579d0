/*
 * Turns enhanced captures into stored JSON text and back, hashes records and snapshots by value,
 * and picks the task records that may be credited to probed processes. Encoding and decoding build
 * on small typed helpers that throw UnreadablePayload at the first unusable value; the two public
 * functions catch it and return none, so a caller gets a whole result or nothing. The keys written
 * by the encoders must stay in step with those read by the decoders. The hash functors go with the
 * defaulted equality of the header's structs: values that compare equal must hash equal.
 */
#include "measurement/EnhancedRecords.h"

#include "measurement/Records.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace jm {
namespace {

using Json = nlohmann::json;

// A stored payload that does not match the stored form. Caught at the decoder's edge.
struct UnreadablePayload : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- hashing -------------------------------------------------------------------------------

void combine(std::size_t& seed, std::size_t value)
{
    // The shifted seed makes the result depend on the order of calls, so the same values mixed in
    // another order normally give another hash.
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

// The general case, for types std::hash supports. The overloads below take over for double and for
// optionals.
template <typename T> void hashValue(std::size_t& seed, const T& value)
{
    combine(seed, std::hash<T>()(value));
}

// Must stay declared above the optional overload: that template finds overloads for a built-in
// type such as double only if they are declared before it. Moved below, an optional holding -0
// would go through the general template and lose the zero handling.
void hashValue(std::size_t& seed, double value)
{
    // 0 and -0 compare equal, so they must hash alike.
    combine(seed, std::hash<double>()(value == 0 ? 0.0 : value));
}

template <typename T> void hashValue(std::size_t& seed, const std::optional<T>& value)
{
    // Mixing in presence first keeps none apart from a present zero: none adds one step to the
    // seed, while a present 0 adds two.
    combine(seed, value.has_value());
    if (value)
        hashValue(seed, *value);
}

// ---- encoding ------------------------------------------------------------------------------

void requireFinite(double value)
{
    // JSON has no form for NaN or infinity, and the library would write null, which the decoder
    // reads as a missing value. Throwing here makes the whole encoding fail instead of silently
    // losing the number.
    if (!std::isfinite(value))
        throw UnreadablePayload("a value is not finite");
}

// None is stored by leaving the key out, so an absent metric comes back as none and a measured 0
// comes back as 0.
template <typename T> void putOptional(Json& object, const char* key, const std::optional<T>& value)
{
    if (!value)
        return;
    // The compile-time test is needed because this template also serves integers and text, and
    // requireFinite cannot take a string.
    if constexpr (std::is_same_v<T, double>)
        requireFinite(*value);
    object[key] = *value;
}

// Fields that are not optional are written even when zero, false or empty, because decodeRecord
// rejects a record that lacks one of them.
Json encodeRecord(const EnhancedProcessRecord& record)
{
    Json object = Json::object();
    putOptional(object, "pid", record.pid);
    putOptional(object, "responsiblePID", record.responsiblePID);
    putOptional(object, "coalitionID", record.coalitionID);
    putOptional(object, "startedAbsoluteTime", record.startedAbsoluteTime);
    object["isCoalitionAggregate"] = record.isCoalitionAggregate;
    object["childTaskCount"] = record.childTaskCount;
    object["memberPIDs"] = record.memberPIDs;
    object["name"] = record.name;
    object["isTerminated"] = record.isTerminated;
    object["isInvalid"] = record.isInvalid;
    putOptional(object, "cpuNanoseconds", record.cpuNanoseconds);
    putOptional(object, "gpuNanoseconds", record.gpuNanoseconds);
    putOptional(object, "energyImpact", record.energyImpact);
    putOptional(object, "wakeups", record.wakeups);
    putOptional(object, "bytesRead", record.bytesRead);
    putOptional(object, "bytesWritten", record.bytesWritten);
    putOptional(object, "networkBytesReceived", record.networkBytesReceived);
    putOptional(object, "networkBytesSent", record.networkBytesSent);
    putOptional(object, "qosBackgroundNanoseconds", record.qosBackgroundNanoseconds);
    putOptional(object, "qosUtilityNanoseconds", record.qosUtilityNanoseconds);
    putOptional(object, "qosUserInitiatedNanoseconds", record.qosUserInitiatedNanoseconds);
    putOptional(object, "qosUserInteractiveNanoseconds", record.qosUserInteractiveNanoseconds);
    return object;
}

Json encodePower(const RawPowerMetric& metric)
{
    requireFinite(metric.milliwatts);
    return Json {{"key", metric.key}, {"name", metric.name}, {"milliwatts", metric.milliwatts},
        {"isEstimated", metric.isEstimated}};
}

// ---- decoding ------------------------------------------------------------------------------

// A stored field: the key looked up by name; a missing key or null reads as none.
const Json* member(const Json& object, const char* key)
{
    // The returned pointer refers into the parsed tree, so it is valid only while that tree lives
    // unchanged.
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// A null counts as missing here too, since member reports both the same way.
const Json& required(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value)
        throw UnreadablePayload(std::string("missing ") + key);
    return *value;
}

// Converts without ever wrapping or truncating. For a 32-bit PID, 3000000000 exceeds 2147483647
// and throws; for a uint64_t counter, -1 throws. A number with a fraction or exponent, such as
// 5.0, is parsed as floating point and is refused as not an integer.
template <typename Integer> Integer integerOf(const Json& value)
{
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values. Read as int64_t, a counter above 9223372036854775807 would turn negative.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            throw UnreadablePayload("integer out of range");
        return static_cast<Integer>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // Only the sign needs checking for the unsigned type used in this file, uint64_t, which
        // holds every non-negative int64_t. A narrower unsigned type would need an upper bound as
        // well.
        if constexpr (std::is_unsigned_v<Integer>) {
            if (number < 0)
                throw UnreadablePayload("integer out of range");
            return static_cast<Integer>(number);
        } else {
            if (number < std::numeric_limits<Integer>::min() || number > std::numeric_limits<Integer>::max())
                throw UnreadablePayload("integer out of range");
            return static_cast<Integer>(number);
        }
    }
    throw UnreadablePayload("not an integer");
}

// Whole numbers are accepted as well, so a stored 5 reads as 5.0.
double doubleOf(const Json& value)
{
    if (!value.is_number())
        throw UnreadablePayload("not a number");
    return value.get<double>();
}

// Strict: 0, 1 and the text "true" are refused rather than converted.
bool booleanOf(const Json& value)
{
    if (!value.is_boolean())
        throw UnreadablePayload("not a Boolean");
    return value.get<bool>();
}

std::string stringOf(const Json& value)
{
    if (!value.is_string())
        throw UnreadablePayload("not a text");
    return value.get<std::string>();
}

// None means only that the key is missing or null. A value that is present but of the wrong type
// or out of range throws and so fails the whole snapshot, rather than passing for an absent
// metric.
template <typename Integer> std::optional<Integer> optionalInteger(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value ? std::optional(integerOf<Integer>(*value)) : std::nullopt;
}

std::optional<double> optionalDouble(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value ? std::optional(doubleOf(*value)) : std::nullopt;
}

// Keys it does not ask for are ignored. The optional readers cover fields that may be none; the
// rest go through required.
EnhancedProcessRecord decodeRecord(const Json& object)
{
    if (!object.is_object())
        throw UnreadablePayload("a record is not an object");
    EnhancedProcessRecord record;
    record.pid = optionalInteger<std::int32_t>(object, "pid");
    record.responsiblePID = optionalInteger<std::int32_t>(object, "responsiblePID");
    record.coalitionID = optionalInteger<std::uint64_t>(object, "coalitionID");
    record.startedAbsoluteTime = optionalInteger<std::uint64_t>(object, "startedAbsoluteTime");
    record.isCoalitionAggregate = booleanOf(required(object, "isCoalitionAggregate"));
    record.childTaskCount = integerOf<std::int64_t>(required(object, "childTaskCount"));
    const Json& members = required(object, "memberPIDs");
    if (!members.is_array())
        throw UnreadablePayload("memberPIDs is not an array");
    // The stored order is kept, since record equality and the record hash both depend on it.
    for (const auto& pid : members)
        record.memberPIDs.push_back(integerOf<std::int32_t>(pid));
    record.name = stringOf(required(object, "name"));
    record.isTerminated = booleanOf(required(object, "isTerminated"));
    record.isInvalid = booleanOf(required(object, "isInvalid"));
    record.cpuNanoseconds = optionalInteger<std::uint64_t>(object, "cpuNanoseconds");
    record.gpuNanoseconds = optionalInteger<std::uint64_t>(object, "gpuNanoseconds");
    record.energyImpact = optionalDouble(object, "energyImpact");
    record.wakeups = optionalInteger<std::uint64_t>(object, "wakeups");
    record.bytesRead = optionalInteger<std::uint64_t>(object, "bytesRead");
    record.bytesWritten = optionalInteger<std::uint64_t>(object, "bytesWritten");
    record.networkBytesReceived = optionalInteger<std::uint64_t>(object, "networkBytesReceived");
    record.networkBytesSent = optionalInteger<std::uint64_t>(object, "networkBytesSent");
    record.qosBackgroundNanoseconds = optionalInteger<std::uint64_t>(object, "qosBackgroundNanoseconds");
    record.qosUtilityNanoseconds = optionalInteger<std::uint64_t>(object, "qosUtilityNanoseconds");
    record.qosUserInitiatedNanoseconds
        = optionalInteger<std::uint64_t>(object, "qosUserInitiatedNanoseconds");
    record.qosUserInteractiveNanoseconds
        = optionalInteger<std::uint64_t>(object, "qosUserInteractiveNanoseconds");
    return record;
}

RawPowerMetric decodePower(const Json& object)
{
    if (!object.is_object())
        throw UnreadablePayload("a power row is not an object");
    // The values fill the struct by position, so their order must follow the member declarations.
    // Swapping key and name would still compile.
    return RawPowerMetric {stringOf(required(object, "key")), stringOf(required(object, "name")),
        doubleOf(required(object, "milliwatts")), booleanOf(required(object, "isEstimated"))};
}

} // namespace

// Every field that equality compares is mixed in. A new field may be left out at the cost of more
// collisions, but a field that equality ignores must not be hashed, or equal records could land in
// different buckets.
std::size_t EnhancedRecordHash::operator()(const EnhancedProcessRecord& record) const
{
    std::size_t seed = 0;
    hashValue(seed, record.pid);
    hashValue(seed, record.responsiblePID);
    hashValue(seed, record.coalitionID);
    hashValue(seed, record.startedAbsoluteTime);
    hashValue(seed, record.isCoalitionAggregate);
    hashValue(seed, record.childTaskCount);
    for (auto pid : record.memberPIDs)
        hashValue(seed, pid);
    hashValue(seed, record.name);
    hashValue(seed, record.isTerminated);
    hashValue(seed, record.isInvalid);
    hashValue(seed, record.cpuNanoseconds);
    hashValue(seed, record.gpuNanoseconds);
    hashValue(seed, record.energyImpact);
    hashValue(seed, record.wakeups);
    hashValue(seed, record.bytesRead);
    hashValue(seed, record.bytesWritten);
    hashValue(seed, record.networkBytesReceived);
    hashValue(seed, record.networkBytesSent);
    hashValue(seed, record.qosBackgroundNanoseconds);
    hashValue(seed, record.qosUtilityNanoseconds);
    hashValue(seed, record.qosUserInitiatedNanoseconds);
    hashValue(seed, record.qosUserInteractiveNanoseconds);
    return seed;
}

// Covers the verified start times too, as equality does, so a snapshot and its stored-and-reloaded
// copy can differ in hash when the original had such times.
std::size_t EnhancedSnapshotHash::operator()(const EnhancedTelemetrySnapshot& snapshot) const
{
    std::size_t seed = 0;
    hashValue(seed, snapshot.timestamp.secondsSinceReference());
    hashValue(seed, snapshot.elapsedNanoseconds);
    for (const auto& record : snapshot.processes)
        combine(seed, EnhancedRecordHash()(record));
    for (const auto& metric : snapshot.power) {
        hashValue(seed, metric.key);
        hashValue(seed, metric.name);
        hashValue(seed, metric.milliwatts);
        hashValue(seed, metric.isEstimated);
    }
    hashValue(seed, snapshot.thermalPressure);
    hashValue(seed, snapshot.rawByteCount);
    // The map's entries are combined by a commutative sum, so their order does not matter.
    std::size_t starts = 0;
    // Each entry starts from its own zero seed, which ties a PID to its start time before the sum:
    // {1: 5, 2: 6} and {1: 6, 2: 5} add up different entries. The unsigned sum may wrap, which is
    // harmless in a hash.
    for (const auto& [pid, start] : snapshot.verifiedProcessStarts) {
        std::size_t entry = 0;
        hashValue(entry, pid);
        hashValue(entry, start);
        starts += entry;
    }
    combine(seed, starts);
    return seed;
}

// Groups the live task records by PID, then walks the probed processes and credits a record only
// where the start time matches and the group holds exactly one.
std::unordered_map<std::int32_t, EnhancedProcessRecord> EnhancedTelemetrySnapshot::verifiedRecordsByPID(
    const std::vector<ProcessCumulative>& probed) const
{
    std::unordered_map<std::int32_t, EnhancedProcessRecord> result;
    // Without proven start times nothing can be credited. This holds for every decoded snapshot,
    // because the JSON does not carry them.
    if (verifiedProcessStarts.empty())
        return result;
    // The pointers refer to elements of processes, which this const method does not change, so
    // they stay valid until it returns.
    std::unordered_map<std::int32_t, std::vector<const EnhancedProcessRecord*>> eligible;
    for (const auto& record : processes) {
        // Finished tasks, coalition totals and records without a PID are left out before counting,
        // so they neither receive credit nor make a live record ambiguous.
        if (!record.isTerminated && !record.isCoalitionAggregate && record.pid)
            eligible[*record.pid].push_back(&record);
    }
    for (const auto& process : probed) {
        auto verified = verifiedProcessStarts.find(process.pid);
        // A PID can be reused, so the number alone proves nothing. If PID 500 was verified with
        // start 1000 but the probe saw start 2000, it is a different process and gets no record.
        if (verified == verifiedProcessStarts.end() || verified->second != process.startAbsoluteTime)
            continue;
        auto group = eligible.find(process.pid);
        // Two live records for PID 500 leave it without any, instead of picking one by list order.
        // The chosen record is copied, so the result does not depend on the snapshot's lifetime; a
        // PID probed twice keeps its first entry.
        if (group != eligible.end() && group->second.size() == 1)
            result.try_emplace(process.pid, *group->second.front());
    }
    return result;
}

std::optional<std::string> encodeEnhancedSnapshot(const EnhancedTelemetrySnapshot& snapshot)
{
    try {
        requireFinite(snapshot.timestamp.secondsSinceReference());
        Json object = Json::object();
        object["timestamp"] = snapshot.timestamp.secondsSinceReference();
        putOptional(object, "elapsedNanoseconds", snapshot.elapsedNanoseconds);
        // Set to an array up front so that a capture without processes stores an empty list. The
        // decoder requires the key and refuses null.
        object["processes"] = Json::array();
        for (const auto& record : snapshot.processes)
            object["processes"].push_back(encodeRecord(record));
        object["power"] = Json::array();
        for (const auto& metric : snapshot.power)
            object["power"].push_back(encodePower(metric));
        putOptional(object, "thermalPressure", snapshot.thermalPressure);
        object["rawByteCount"] = snapshot.rawByteCount;
        // The library checks text for valid UTF-8 only while writing it out, so dump has to stay
        // inside the try block.
        return object.dump();
    } catch (const UnreadablePayload&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        // Text that is not UTF-8 has no JSON form; the snapshot cannot be stored as it is.
        return std::nullopt;
    }
}

std::optional<EnhancedTelemetrySnapshot> decodeEnhancedSnapshot(std::string_view text)
{
    // With exceptions turned off, malformed text yields a discarded value, which the next test
    // turns into none.
    Json object = Json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    try {
        EnhancedTelemetrySnapshot snapshot;
        snapshot.timestamp = Date::fromReferenceSeconds(doubleOf(required(object, "timestamp")));
        snapshot.elapsedNanoseconds = optionalInteger<std::uint64_t>(object, "elapsedNanoseconds");
        const Json& processes = required(object, "processes");
        const Json& power = required(object, "power");
        // Checked before the loops because iterating a JSON object would visit its values, and
        // iterating a plain number would visit the number itself.
        if (!processes.is_array() || !power.is_array())
            return std::nullopt;
        for (const auto& record : processes)
            snapshot.processes.push_back(decodeRecord(record));
        for (const auto& metric : power)
            snapshot.power.push_back(decodePower(metric));
        // Missing or null leaves the field none; any other value that is not text fails the
        // decoding.
        if (const Json* thermal = member(object, "thermalPressure"))
            snapshot.thermalPressure = stringOf(*thermal);
        snapshot.rawByteCount = integerOf<std::int64_t>(required(object, "rawByteCount"));
        return snapshot;
    } catch (const UnreadablePayload&) {
        // The partly filled snapshot is dropped, so one bad record discards the entire capture.
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

} // namespace jm
