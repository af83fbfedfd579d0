#include "sampler/SampleDocument.h"

#include "base/Saturating.h"
#include "platform/plist/PropertyList.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

namespace jm::sampler {
namespace {

// The counters one entry carries, a task's own or a coalition's sums.
struct Metrics {
    std::optional<std::uint64_t> cpu;
    std::optional<std::uint64_t> gpu;
    std::optional<std::uint64_t> wakeups;
    std::optional<std::uint64_t> bytesRead;
    std::optional<std::uint64_t> bytesWritten;
    std::optional<std::uint64_t> received;
    std::optional<std::uint64_t> sent;
    std::optional<PriorityTimes> priority;
    std::optional<double> energyImpact;
};

Metrics metricsOf(const TaskFigures& task)
{
    return {task.cpuNanoseconds, task.gpuNanoseconds, task.wakeups, task.bytesRead, task.bytesWritten,
        task.networkBytesReceived, task.networkBytesSent, task.priorityTimes, task.energyImpact};
}

// A sum is given only where every part has the figure: a total of some tasks is no total.
std::optional<std::uint64_t> sumOf(std::optional<std::uint64_t> sum, std::optional<std::uint64_t> value)
{
    return sum && value ? std::optional(saturatingAdd(*sum, *value)) : std::nullopt;
}

Metrics sumOf(const Metrics& sum, const Metrics& value)
{
    Metrics result;
    result.cpu = sumOf(sum.cpu, value.cpu);
    result.gpu = sumOf(sum.gpu, value.gpu);
    result.wakeups = sumOf(sum.wakeups, value.wakeups);
    result.bytesRead = sumOf(sum.bytesRead, value.bytesRead);
    result.bytesWritten = sumOf(sum.bytesWritten, value.bytesWritten);
    result.received = sumOf(sum.received, value.received);
    result.sent = sumOf(sum.sent, value.sent);
    if (sum.priority && value.priority) {
        result.priority = PriorityTimes {};
        for (std::size_t level = 0; level < result.priority->size(); ++level)
            (*result.priority)[level] = saturatingAdd((*sum.priority)[level], (*value.priority)[level]);
    }
    if (sum.energyImpact && value.energyImpact)
        result.energyImpact = saturatingAdd(*sum.energyImpact, *value.energyImpact);
    return result;
}

void put(PropertyDictionary& entry, const char* key, std::optional<std::uint64_t> value)
{
    if (value)
        entry[key] = PropertyValue::unsignedInteger(*value);
}

void putMetrics(PropertyDictionary& entry, const Metrics& metrics, const SamplerOptions& options)
{
    put(entry, "cputime_ns", metrics.cpu);
    put(entry, "gputime_ns", metrics.gpu);
    put(entry, "wakeups", metrics.wakeups);
    put(entry, "diskio_bytesread", metrics.bytesRead);
    put(entry, "diskio_byteswritten", metrics.bytesWritten);
    put(entry, "bytes_received", metrics.received);
    put(entry, "bytes_sent", metrics.sent);
    if (metrics.priority) {
        const auto& times = *metrics.priority;
        put(entry, "qos_background_ns", times[static_cast<std::size_t>(WorkPriority::background)]);
        put(entry, "qos_utility_ns", times[static_cast<std::size_t>(WorkPriority::utility)]);
        put(entry, "qos_user_initiated_ns", times[static_cast<std::size_t>(WorkPriority::userInitiated)]);
        put(entry, "qos_user_interactive_ns", times[static_cast<std::size_t>(WorkPriority::userInteractive)]);
    }
    if (options.showEnergy && metrics.energyImpact)
        entry["energy_impact"] = *metrics.energyImpact;
}

PropertyDictionary taskEntry(const TaskFigures& task, const SamplerOptions& options)
{
    PropertyDictionary entry;
    entry["pid"] = std::int64_t(task.pid);
    // An empty name would read as a name; without one the reader says the activity is unknown.
    if (auto name = xmlSafeText(task.name); !name.empty())
        entry["name"] = std::move(name);
    entry["started_abstime_ns"] = PropertyValue::unsignedInteger(task.startTime);
    if (options.showResponsiblePid && task.responsiblePid)
        entry["responsible_pid"] = std::int64_t(*task.responsiblePid);
    putMetrics(entry, metricsOf(task), options);
    return entry;
}

// One coalition: its group, its sums over every task, and the tasks kept in the document.
struct Coalition {
    ControlGroup group;
    std::optional<std::int32_t> responsiblePid;
    std::optional<Metrics> sums;
    PropertyArray keptTasks;
};

PropertyDictionary coalitionEntry(Coalition& coalition, const SamplerOptions& options)
{
    PropertyDictionary entry;
    entry["id"] = PropertyValue::unsignedInteger(coalition.group.id);
    entry["name"] = xmlSafeText(coalition.group.name);
    if (options.showResponsiblePid && coalition.responsiblePid)
        entry["responsible_pid"] = std::int64_t(*coalition.responsiblePid);
    if (coalition.sums)
        putMetrics(entry, *coalition.sums, options);
    entry["tasks"] = std::move(coalition.keptTasks);
    return entry;
}

// Says what the scan left out: tasks listed without network bytes or GPU time lack them because
// their tables were not read in time, not because they were 0.
PropertyDictionary descriptorScanEntry(const DescriptorCoverage& coverage)
{
    return PropertyDictionary {
        {"complete", false},
        {"tasks_without_network", PropertyValue::unsignedInteger(coverage.tasksWithoutNetwork)},
        {"tasks_without_gpu", PropertyValue::unsignedInteger(coverage.tasksWithoutGpu)},
        {"unmatched_sockets", PropertyValue::unsignedInteger(coverage.unmatchedSockets)},
        {"unmatched_bytes_received", PropertyValue::unsignedInteger(coverage.unmatchedBytesReceived)},
        {"unmatched_bytes_sent", PropertyValue::unsignedInteger(coverage.unmatchedBytesSent)},
    };
}

PropertyDictionary rootWithoutTasks(const SampleFigures& figures, const SamplerOptions& options)
{
    PropertyDictionary root;
    root["timestamp"] = figures.timestamp;
    root["elapsed_ns"] = PropertyValue::unsignedInteger(figures.elapsedNanoseconds);
    if (options.thermal && figures.thermalPressure)
        root["thermal_pressure"] = xmlSafeText(*figures.thermalPressure);
    PropertyDictionary processor;
    if (options.cpuPower && figures.power.cpuMilliwatts)
        processor["cpu_power"] = *figures.power.cpuMilliwatts;
    if (options.cpuPower && figures.power.combinedMilliwatts)
        processor["combined_power"] = *figures.power.combinedMilliwatts;
    if (options.gpuPower && figures.power.gpuMilliwatts)
        processor["gpu_power"] = *figures.power.gpuMilliwatts;
    if (!processor.empty())
        root["processor"] = std::move(processor);
    if (options.tasks && !figures.descriptors.complete)
        root["descriptor_scan"] = descriptorScanEntry(figures.descriptors);
    return root;
}

// Says what the document has no tasks for: the ones no reading reached in time, and the ones left
// out to fit the reader's limits.
PropertyDictionary taskScanEntry(const TaskCoverage& coverage, std::uint64_t leftOut)
{
    return PropertyDictionary {
        {"complete", false},
        {"tasks_not_read", PropertyValue::unsignedInteger(coverage.tasksNotRead)},
        {"tasks_left_out", PropertyValue::unsignedInteger(leftOut)},
    };
}

// The values of the entry above, which every build keeps room for.
constexpr std::size_t taskScanNodes = 4;

// Task indices in the order they are kept: the requester's first, since the sample is theirs
// whoever else fills the machine; then the busiest first.
std::vector<std::size_t> keepingOrder(const std::vector<TaskFigures>& tasks)
{
    std::vector<std::size_t> order(tasks.size());
    std::iota(order.begin(), order.end(), std::size_t {0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (tasks[a].ofRequester != tasks[b].ofRequester)
            return tasks[a].ofRequester;
        if (tasks[a].energyImpact != tasks[b].energyImpact)
            return tasks[a].energyImpact > tasks[b].energyImpact;
        return tasks[a].cpuNanoseconds > tasks[b].cpuNanoseconds;
    });
    return order;
}

std::map<std::uint64_t, Coalition> coalitionsOf(const std::vector<TaskFigures>& tasks)
{
    std::map<std::uint64_t, Coalition> coalitions;
    for (const auto& task : tasks) {
        if (!task.group)
            continue;
        auto [entry, inserted] = coalitions.try_emplace(task.group->id);
        auto& coalition = entry->second;
        if (inserted) {
            coalition.group = *task.group;
            coalition.responsiblePid = task.responsiblePid;
            coalition.sums = metricsOf(task);
        } else {
            coalition.sums = sumOf(*coalition.sums, metricsOf(task));
        }
    }
    return coalitions;
}

// The document with at most `mostTasks` tasks, in keeping order, as far as they fit the node limit.
PropertyValue build(const SampleFigures& figures, const SamplerOptions& options, const DocumentLimits& limits,
    std::size_t mostTasks, std::size_t& keptCount)
{
    auto root = rootWithoutTasks(figures, options);
    bool grouped = options.showCoalitions;
    // The root, its fixed values, and the "coalitions" and "tasks" lists themselves.
    std::size_t used = countPropertyNodes(PropertyValue(root)) + 2 + taskScanNodes;
    auto coalitions = grouped ? coalitionsOf(figures.tasks) : std::map<std::uint64_t, Coalition> {};
    std::map<std::uint64_t, bool> coalitionCounted;
    // Kept tasks by their position, so the document lists them in the sample's order.
    std::map<std::size_t, PropertyDictionary> kept;
    for (auto index : keepingOrder(figures.tasks)) {
        if (kept.size() == mostTasks)
            break;
        const auto& task = figures.tasks[index];
        auto entry = taskEntry(task, options);
        std::size_t cost = 1 + entry.size();
        bool newCoalition = grouped && task.group && !coalitionCounted[task.group->id];
        if (newCoalition) {
            // The coalition's dictionary, its values and its "tasks" list; its "tasks" key's
            // list is the one extra node beyond its other values.
            auto& coalition = coalitions.at(task.group->id);
            PropertyArray none;
            auto saved = std::exchange(coalition.keptTasks, none);
            cost += countPropertyNodes(PropertyValue(coalitionEntry(coalition, options)));
            coalition.keptTasks = std::move(saved);
        }
        if (used + cost > limits.maxNodes)
            break;
        used += cost;
        if (newCoalition)
            coalitionCounted[task.group->id] = true;
        kept.emplace(index, std::move(entry));
    }
    keptCount = kept.size();
    if (options.tasks && (figures.coverage.tasksNotRead > 0 || keptCount < figures.tasks.size()))
        root["task_scan"] = taskScanEntry(figures.coverage, figures.tasks.size() - keptCount);

    PropertyArray looseTasks;
    for (auto& [index, entry] : kept) {
        const auto& task = figures.tasks[index];
        if (grouped && task.group)
            coalitions.at(task.group->id).keptTasks.emplace_back(std::move(entry));
        else
            looseTasks.emplace_back(std::move(entry));
    }
    if (grouped) {
        PropertyArray list;
        for (auto& [id, coalition] : coalitions) {
            if (coalitionCounted[id])
                list.emplace_back(coalitionEntry(coalition, options));
        }
        root["coalitions"] = std::move(list);
    }
    if (!grouped || !looseTasks.empty())
        root["tasks"] = std::move(looseTasks);
    return root;
}

} // namespace

std::size_t countPropertyNodes(const PropertyValue& value)
{
    std::size_t count = 1;
    if (const auto* array = value.array()) {
        for (const auto& element : *array)
            count += countPropertyNodes(element);
    } else if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, member] : *dictionary)
            count += countPropertyNodes(member);
    }
    return count;
}

std::string writeSampleDocument(
    const SampleFigures& figures, const SamplerOptions& options, const DocumentLimits& limits)
{
    std::size_t mostTasks = figures.tasks.size();
    for (;;) {
        std::size_t kept = 0;
        auto text = writeXmlPropertyList(build(figures, options, limits, mostTasks, kept));
        if (text.size() <= limits.maxBytes || kept == 0)
            return text;
        // Names can make entries long; a tenth fewer tasks each round keeps this to a few rounds.
        mostTasks = kept - std::max<std::size_t>(kept / 10, 1);
    }
}

} // namespace jm::sampler
