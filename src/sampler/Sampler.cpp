#include "sampler/Sampler.h"

#include "base/Saturating.h"
#include "base/Text.h"
#include "platform/Clock.h"
#include "platform/processes/ProcessStat.h"
#include "sampler/EnergyImpact.h"
#include "sampler/ThermalReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_set>

#include <vector>

namespace jm::sampler {

using SocketTable = std::unordered_map<std::uint64_t, SocketBytes>;

struct Sampler::Reading {
    std::uint64_t time = 0; // boot-clock nanoseconds when the reading began
    std::vector<RaplDomain> rapl;
    std::vector<platform::ProcessSample> processes; // listing order
    std::unordered_map<std::int32_t, std::size_t> processIndex;
    std::unordered_map<std::int32_t, ThreadReadings> threads;
    // Descriptor tables, of the processes whose tables this reading read whole; GPU clients by
    // key, each under the first process read that holds it.
    bool gpuScanned = false;
    // Every table that was needed was read before the budget ran out.
    bool scanComplete = true;
    // The window's TCP traffic: sockets whose bytes grew, and those matched to no process read.
    std::unordered_set<std::uint64_t> grownSockets;
    std::size_t unmatchedGrownSockets = 0;
    std::unordered_map<std::int32_t, ProcessDescriptors> descriptors;
    std::unordered_map<std::string, GpuClient> gpuClients;
    std::unordered_map<std::string, std::int32_t> gpuClientOwners;
    bool gpuReportsUsage = false; // some client reports busy time
    std::optional<SocketTable> sockets;
    std::unordered_map<std::uint64_t, std::int32_t> socketOwners;
    std::unordered_map<std::int32_t, ControlGroup> groups;
    // Single-threaded processes' levels, read at a window's end.
    std::unordered_map<std::int32_t, WorkPriority> mainThreadLevels;
    // Listed, but left when the reading's budget ran out.
    std::uint64_t processesNotRead = 0;

    const platform::ProcessSample* process(std::int32_t pid, std::uint64_t startTime) const
    {
        auto found = processIndex.find(pid);
        if (found == processIndex.end() || processes[found->second].startTime != startTime)
            return nullptr;
        return &processes[found->second];
    }
};

namespace {

std::uint64_t cpuTotal(const platform::ProcessSample& sample)
{
    return saturatingAdd(sample.userNanoseconds, sample.systemNanoseconds);
}

// The machine has a GPU device for which descriptor tables are worth scanning at a window's start.
bool hasGpuDevices(const std::string& sysRoot)
{
    DIR* folder = ::opendir((sysRoot + "/class/drm").c_str());
    if (!folder)
        return false;
    bool found = false;
    while (auto* entry = ::readdir(folder)) {
        if (std::string_view(entry->d_name).starts_with("card")
            || std::string_view(entry->d_name).starts_with("renderD")) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

std::optional<std::uint64_t> growthFrom(std::optional<std::uint64_t> now, std::optional<std::uint64_t> start)
{
    if (!now || !start)
        return std::nullopt;
    return counterGrowth(*now, *start);
}

// Disk or network bytes in both directions: none only when neither direction was measured.
std::optional<std::uint64_t> sumOfPresent(
    std::optional<std::uint64_t> one, std::optional<std::uint64_t> other)
{
    if (!one && !other)
        return std::nullopt;
    return saturatingAdd(one.value_or(0), other.value_or(0));
}

// A descriptor table this size or smaller is ordinary: a busy browser's or server's, read in
// milliseconds.
constexpr std::uint64_t largeTableSize = 4096;

// The sockets whose byte counts grew since `before` (or that are new and carry bytes): the only
// ones a window's network figures need owners for.
std::unordered_set<std::uint64_t> grownSockets(const SocketTable& before, const SocketTable& after)
{
    std::unordered_set<std::uint64_t> grown;
    for (const auto& [inode, now] : after) {
        auto then = before.find(inode);
        auto start = then == before.end() ? SocketBytes {} : then->second;
        if (now.received != start.received || now.sent != start.sent)
            grown.insert(inode);
    }
    return grown;
}

// The oldest task of each group leads it: in a service or an application scope, the program the
// unit started.
std::unordered_map<std::uint64_t, std::int32_t> groupLeaders(const std::vector<TaskFigures>& tasks)
{
    std::unordered_map<std::uint64_t, const TaskFigures*> oldest;
    for (const auto& task : tasks) {
        if (!task.group)
            continue;
        auto& held = oldest[task.group->id];
        if (!held || task.startTime < held->startTime)
            held = &task;
    }
    std::unordered_map<std::uint64_t, std::int32_t> leaders;
    for (const auto& [id, task] : oldest)
        leaders[id] = task->pid;
    return leaders;
}

} // namespace

Sampler::Sampler(SamplerSources sources, SamplerOptions options)
    : sources_(std::move(sources))
    , options_(options)
    , processes_(sources_.liveProcessClocks ? platform::ProcessReader::live()
                                            : platform::ProcessReader(sources_.procRoot))
    , schedules_(sources_.procRoot)
    , descriptors_(sources_.procRoot)
    , procFolder_(::open(sources_.procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{ }

Sampler::~Sampler() = default;

void Sampler::begin()
{
    current_ = std::make_unique<Reading>(read(nullptr));
}

std::uint64_t Sampler::windowStart() const
{
    return current_ ? current_->time : 0;
}

Sampler::Reading Sampler::read(const Reading* previous)
{
    Reading reading;
    reading.time = platform::boottimeNanoseconds();
    if (options_.cpuPower || options_.gpuPower)
        reading.rapl = readRaplDomains(sources_.sysRoot + "/class/powercap");
    if (!options_.tasks)
        return reading;

    readProcesses(reading, previous);
    if (sources_.liveSockets)
        reading.sockets = readTcpSocketBytes();
    scanDescriptors(reading, previous);
    return reading;
}

// The processes to read, the requester's first and then the rest in listing order, so that
// whoever else fills the machine with processes cannot push the requester's out of the budget.
// The owner of a process folder is its effective user (root, for a process that made itself
// undumpable), which costs one `stat` and no read.
std::vector<std::int32_t> Sampler::readingOrder() const
{
    auto pids = processes_.listProcesses();
    if (!options_.requesterUid || !procFolder_)
        return pids;
    std::stable_partition(pids.begin(), pids.end(), [&](std::int32_t pid) {
        struct stat status { };
        return ::fstatat(procFolder_.get(), formatInteger(pid).c_str(), &status, 0) == 0
            && status.st_uid == *options_.requesterUid;
    });
    return pids;
}

// Everything read per process: its counters, its threads' times where it has several, and at a
// window's end its main thread's level and its control group. A process is read whole or not at
// all; the ones the budget leaves are counted, never taken for idle.
void Sampler::readProcesses(Reading& reading, const Reading* previous)
{
    std::optional<ControlGroupResolver> groups;
    if (previous && (options_.showCoalitions || options_.showResponsiblePid)) {
        if (auto hierarchy = unifiedHierarchy(sources_.sysRoot))
            groups.emplace(*hierarchy, sources_.procRoot);
    }
    auto deadline = saturatingAdd(reading.time, sources_.processBudgetNanoseconds);
    auto order = readingOrder();
    for (std::size_t position = 0; position < order.size(); ++position) {
        if (platform::boottimeNanoseconds() >= deadline) {
            reading.processesNotRead = order.size() - position;
            break;
        }
        auto read = processes_.read(order[position]);
        if (!read)
            continue;
        const auto& sample = reading.processes.emplace_back(std::move(*read));
        reading.processIndex[sample.pid] = reading.processes.size() - 1;
        if (groups) {
            if (auto group = groups->groupOf(sample.pid))
                reading.groups.emplace(sample.pid, std::move(*group));
        }
        // One thread's time is the process's CPU time, so only the threads of processes with
        // several are read; and a process that has not run since the last reading has the same
        // threads and times.
        if (sample.threadCount <= 1) {
            if (previous) {
                if (auto level = schedules_.mainThreadPriority(sample.pid))
                    reading.mainThreadLevels.emplace(sample.pid, *level);
            }
            continue;
        }
        const auto* earlier = previous ? previous->process(sample.pid, sample.startTime) : nullptr;
        if (earlier && cpuTotal(*earlier) == cpuTotal(sample)) {
            if (auto carried = previous->threads.find(sample.pid); carried != previous->threads.end()) {
                reading.threads[sample.pid] = carried->second;
                continue;
            }
        }
        if (auto threads = schedules_.read(sample.pid, previous != nullptr))
            reading.threads[sample.pid] = std::move(*threads);
    }
}

// Reading another process's descriptor table costs a few microseconds per descriptor, and any user
// may hold half a million of them in each of their processes. So only the tables that can tell
// something are read: at a window's end, until every socket that carried traffic has its owner,
// and, on a machine with a GPU, every table at both ends. The requester's tables go first, then
// everyone else's; within each, ordinary tables go before large ones, so that processes holding
// huge tables delay only themselves, and then the processes of the users who own those sockets,
// and the smallest tables. Reading stops at the budget, sizes included, and a process not read
// gets no network or GPU figure rather than a 0.
void Sampler::scanDescriptors(Reading& reading, const Reading* previous) const
{
    bool gpu = hasGpuDevices(sources_.sysRoot);
    reading.gpuScanned = gpu;
    for (const auto& sample : reading.processes) {
        if (sample.isKernelThread)
            reading.descriptors.emplace(sample.pid, ProcessDescriptors {}); // they hold none
    }
    if (previous && previous->sockets && reading.sockets)
        reading.grownSockets = grownSockets(*previous->sockets, *reading.sockets);
    reading.unmatchedGrownSockets = reading.grownSockets.size();
    if (!gpu && reading.unmatchedGrownSockets == 0)
        return;

    std::unordered_set<std::uint32_t> trafficUsers;
    for (auto inode : reading.grownSockets)
        trafficUsers.insert(reading.sockets->at(inode).uid);
    struct Candidate {
        bool otherThanRequester;
        bool large;
        bool otherUser;
        std::uint64_t tableSize;
        std::size_t index;
    };
    auto deadline = saturatingAdd(platform::boottimeNanoseconds(), sources_.descriptorBudgetNanoseconds);
    auto pastDeadline = [&] { return platform::boottimeNanoseconds() >= deadline; };
    // The processes are in reading order, the requester's first, so a budget that runs out while
    // sizes are read leaves others' tables unsized, never the requester's.
    std::vector<Candidate> candidates;
    bool sizesCut = false;
    for (std::size_t index = 0; index < reading.processes.size(); ++index) {
        const auto& sample = reading.processes[index];
        if (sample.isKernelThread)
            continue;
        if (pastDeadline()) {
            sizesCut = true;
            break;
        }
        auto size = descriptors_.tableSize(sample.pid).value_or(std::numeric_limits<std::uint64_t>::max());
        bool requester = options_.requesterUid && sample.uid == *options_.requesterUid;
        candidates.push_back(
            {!requester, size > largeTableSize, !trafficUsers.contains(sample.uid), size, index});
    }
    // Stable, so that among equals the listing order decides who holds a shared client.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.otherThanRequester, a.large, a.otherUser, a.tableSize)
            < std::tie(b.otherThanRequester, b.large, b.otherUser, b.tableSize);
    });

    for (const auto& candidate : candidates) {
        if (!gpu && reading.unmatchedGrownSockets == 0)
            break;
        const auto& sample = reading.processes[candidate.index];
        auto table = descriptors_.scan(sample.pid, deadline);
        if (!table) {
            // Gone or unreadable is no loss; a budget that ran out is.
            if (pastDeadline()) {
                reading.scanComplete = false;
                break;
            }
            continue;
        }
        for (auto inode : table->socketInodes) {
            if (reading.socketOwners.emplace(inode, sample.pid).second
                && reading.grownSockets.contains(inode))
                --reading.unmatchedGrownSockets;
        }
        for (const auto& client : table->gpuClients) {
            reading.gpuReportsUsage = true;
            if (reading.gpuClientOwners.emplace(client.key(), sample.pid).second)
                reading.gpuClients.emplace(client.key(), client);
        }
        reading.descriptors.emplace(sample.pid, std::move(*table));
    }
    // Tables never sized were needed only if the scan did not end by matching everything.
    if (sizesCut && (gpu || reading.unmatchedGrownSockets > 0))
        reading.scanComplete = false;
}

SampleFigures Sampler::finish(Date stamp)
{
    if (!current_)
        begin();
    auto after = read(current_.get());
    SampleFigures figures;
    figures.timestamp = stamp;
    figures.elapsedNanoseconds = counterGrowth(after.time, current_->time);
    if (options_.cpuPower || options_.gpuPower)
        figures.power = processorPower(current_->rapl, after.rapl, figures.elapsedNanoseconds);
    if (options_.thermal)
        figures.thermalPressure = readThermalPressure(sources_.sysRoot + "/class/thermal");
    if (options_.tasks) {
        figures.coverage.tasksNotRead = after.processesNotRead;
        figures.tasks = compareTasks(*current_, after, figures.coverage);
        figures.descriptors = addNetworkAndGpu(*current_, after, figures.tasks);
        auto leaders = groupLeaders(figures.tasks);
        for (auto& task : figures.tasks) {
            if (task.group)
                task.responsiblePid = leaders.at(task.group->id);
            task.energyImpact
                = energyImpactScore({task.cpuNanoseconds, task.gpuNanoseconds, task.wakeups,
                                        sumOfPresent(task.bytesRead, task.bytesWritten),
                                        sumOfPresent(task.networkBytesReceived, task.networkBytesSent)},
                    figures.elapsedNanoseconds);
        }
    }
    *current_ = std::move(after);
    return figures;
}

std::vector<TaskFigures> Sampler::compareTasks(
    const Reading& before, Reading& after, TaskCoverage& coverage) const
{
    // A process that started less than a clock tick before the window may carry a start time
    // from before it; it is new all the same, as the earlier reading did not list it.
    auto tick = platform::statTicksToNanoseconds(1);
    std::vector<TaskFigures> tasks;
    for (const auto& now : after.processes) {
        const auto* start = before.process(now.pid, now.startTime);
        if (!start && saturatingAdd(now.startTime, tick) < before.time) {
            // Alive before the window, but not read then (its turn came after the budget): its
            // share is unknown.
            ++coverage.tasksNotRead;
            continue;
        }
        TaskFigures task;
        task.ofRequester = options_.requesterUid && now.uid == *options_.requesterUid;
        task.pid = now.pid;
        task.name = now.shortName;
        task.startTime = now.startTime;
        task.cpuNanoseconds = counterGrowth(cpuTotal(now), start ? cpuTotal(*start) : 0);
        task.wakeups = counterGrowth(now.voluntarySwitches, start ? start->voluntarySwitches : 0);
        task.bytesRead
            = growthFrom(now.bytesRead, start ? start->bytesRead : std::optional<std::uint64_t>(0));
        task.bytesWritten
            = growthFrom(now.bytesWritten, start ? start->bytesWritten : std::optional<std::uint64_t>(0));
        task.priorityTimes = priorityTimes(before, after, start, now, task.cpuNanoseconds);
        if (auto group = after.groups.find(now.pid); group != after.groups.end())
            task.group = group->second;
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::optional<PriorityTimes> Sampler::priorityTimes(const Reading& before, const Reading& after,
    const platform::ProcessSample* start, const platform::ProcessSample& now,
    std::uint64_t cpuNanoseconds) const
{
    if (start && cpuNanoseconds == 0)
        return PriorityTimes {};
    // One thread throughout: all of the process's time ran at its main thread's level.
    if (now.threadCount <= 1 && (!start || start->threadCount <= 1)) {
        auto level = after.mainThreadLevels.find(now.pid);
        if (level == after.mainThreadLevels.end())
            return std::nullopt;
        PriorityTimes times {};
        times[static_cast<std::size_t>(level->second)] = cpuNanoseconds;
        return times;
    }
    auto threadsNow = after.threads.find(now.pid);
    if (threadsNow == after.threads.end())
        return std::nullopt;
    if (!start)
        return priorityTimesBetween(nullptr, threadsNow->second);
    // Threads that were not read at the start (the process had one then) have no baseline.
    auto threadsBefore = before.threads.find(now.pid);
    if (threadsBefore == before.threads.end())
        return std::nullopt;
    return priorityTimesBetween(&threadsBefore->second, threadsNow->second);
}

DescriptorCoverage Sampler::addNetworkAndGpu(
    const Reading& before, const Reading& after, std::vector<TaskFigures>& tasks) const
{
    DescriptorCoverage coverage;
    coverage.complete = before.scanComplete && after.scanComplete;
    bool measuresNetwork = before.sockets && after.sockets;
    // When every socket that carried traffic has its owner, a process whose table was not needed
    // carried none: its 0 is measured.
    bool networkMatched = after.unmatchedGrownSockets == 0;
    bool measuresGpu = before.gpuScanned && after.gpuReportsUsage;
    for (auto& task : tasks) {
        auto table = after.descriptors.find(task.pid);
        bool read = table != after.descriptors.end();
        if (measuresNetwork) {
            if (read) {
                auto bytes = ownedSocketGrowth(before, after, task.pid, table->second);
                task.networkBytesReceived = bytes.received;
                task.networkBytesSent = bytes.sent;
            } else if (networkMatched) {
                task.networkBytesReceived = 0;
                task.networkBytesSent = 0;
            } else {
                ++coverage.tasksWithoutNetwork;
            }
        }
        if (!measuresGpu)
            continue;
        // A process that was there at the window's start needs its table from then too: without
        // it, every client would look new and bring all its past busy time into the window.
        bool existedBefore = before.process(task.pid, task.startTime) != nullptr;
        bool readBefore = !existedBefore || before.descriptors.contains(task.pid);
        if (!read || !readBefore) {
            ++coverage.tasksWithoutGpu;
            continue;
        }
        if (table->second.hasGpuClientWithoutUsage)
            continue;
        std::optional<std::uint64_t> sum = 0;
        for (const auto& client : table->second.gpuClients) {
            auto key = client.key();
            if (after.gpuClientOwners.at(key) != task.pid)
                continue;
            auto then = before.gpuClients.find(key);
            auto time = gpuNanoseconds(
                then == before.gpuClients.end() ? nullptr : &then->second, client, after.time - before.time);
            sum = time && sum ? std::optional(saturatingAdd(*sum, *time)) : std::nullopt;
        }
        task.gpuNanoseconds = sum;
    }
    if (measuresNetwork && !networkMatched)
        addUnmatchedTraffic(before, after, coverage);
    coverage.complete = coverage.complete && coverage.tasksWithoutNetwork == 0
        && coverage.tasksWithoutGpu == 0 && coverage.unmatchedSockets == 0;
    return coverage;
}

// The growth of the sockets a task is the first holder of.
SocketBytes Sampler::ownedSocketGrowth(
    const Reading& before, const Reading& after, std::int32_t pid, const ProcessDescriptors& table)
{
    SocketBytes sum;
    for (auto inode : table.socketInodes) {
        auto now = after.sockets->find(inode);
        if (now == after.sockets->end() || after.socketOwners.at(inode) != pid)
            continue;
        auto then = before.sockets->find(inode);
        auto start = then == before.sockets->end() ? SocketBytes {} : then->second;
        sum.received = saturatingAdd(sum.received, counterGrowth(now->second.received, start.received));
        sum.sent = saturatingAdd(sum.sent, counterGrowth(now->second.sent, start.sent));
    }
    return sum;
}

void Sampler::addUnmatchedTraffic(const Reading& before, const Reading& after, DescriptorCoverage& coverage)
{
    for (auto inode : after.grownSockets) {
        if (after.socketOwners.contains(inode))
            continue;
        const auto& now = after.sockets->at(inode);
        auto then = before.sockets->find(inode);
        auto start = then == before.sockets->end() ? SocketBytes {} : then->second;
        ++coverage.unmatchedSockets;
        coverage.unmatchedBytesReceived
            = saturatingAdd(coverage.unmatchedBytesReceived, counterGrowth(now.received, start.received));
        coverage.unmatchedBytesSent
            = saturatingAdd(coverage.unmatchedBytesSent, counterGrowth(now.sent, start.sent));
    }
}

} // namespace jm::sampler
