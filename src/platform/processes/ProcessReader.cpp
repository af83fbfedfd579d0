#include "platform/processes/ProcessReader.h"

#include "base/Saturating.h"
#include "base/Text.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace jm::platform {
namespace {

// The kernel's clock of a whole process's CPU time, named as the kernel names it: the PID inverted
// and shifted, with the scheduler clock's number. The C library's own call makes the same id but
// first asks clock_getres whether the process exists, a second system call for each process on
// every reading; clock_gettime answers that question itself (EINVAL once the process is gone).
clockid_t processCPUClock(std::int32_t pid)
{
    constexpr unsigned schedulerClock = 2;
    return static_cast<clockid_t>((~static_cast<unsigned>(pid) << 3) | schedulerClock);
}

constexpr std::string_view deletedSuffix = " (deleted)";

UniqueFd openFolder(int parent, const char* name)
{
    return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<ProcessStat> readStat(int folder)
{
    auto text = readSmallFileAt(folder, "stat", 4096);
    return text ? parseProcessStat(*text) : std::nullopt;
}

// The `exe` link names the file the process runs. Once that file is deleted the kernel appends
// " (deleted)"; the path it ran from is what identifies the program, so the suffix goes, unless a
// file of that very name is the one running.
std::optional<std::string> executablePathAt(int folder)
{
    auto target = readLinkAt(folder, "exe");
    // A target outside our root reads as "(unreachable)/…"; it is no path we could use.
    if (!target || target->front() != '/')
        return std::nullopt;
    if (!endsWith(*target, deletedSuffix))
        return target;
    struct stat running { };
    struct stat named { };
    if (::fstatat(folder, "exe", &running, 0) == 0 && ::stat(target->c_str(), &named) == 0
        && running.st_dev == named.st_dev && running.st_ino == named.st_ino)
        return target;
    target->resize(target->size() - deletedSuffix.size());
    return target;
}

std::optional<std::uint32_t> folderOwner(int folder)
{
    struct stat status { };
    if (::fstat(folder, &status) != 0)
        return std::nullopt;
    return status.st_uid;
}

std::uint64_t residentBytes(std::uint64_t pages)
{
    static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t bytes = 0;
    return __builtin_mul_overflow(pages, pageSize, &bytes) ? UINT64_MAX : bytes;
}

TaskIo addIo(std::optional<TaskIo> sum, const TaskIo& figures)
{
    if (!sum)
        return figures;
    return {saturatingAdd(sum->bytesRead, figures.bytesRead),
        saturatingAdd(sum->bytesWritten, figures.bytesWritten)};
}

// A thread id can come back only as a new thread, whose counters start again from 0.
bool countersFell(const std::optional<TaskStatus>& status, const std::optional<TaskIo>& io, const auto& last)
{
    if (status && status->voluntarySwitches < last.voluntarySwitches)
        return true;
    return io && last.io && (io->bytesRead < last.io->bytesRead || io->bytesWritten < last.io->bytesWritten);
}

} // namespace

ProcessReader ProcessReader::live()
{
    return ProcessReader("/proc", CpuSource::processClock);
}

ProcessReader::ProcessReader(const std::string& root)
    : ProcessReader(root, CpuSource::statTicks)
{ }

ProcessReader::ProcessReader(const std::string& root, CpuSource cpuSource)
    : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , cpuSource_(cpuSource)
{ }

ProcessReader::ProcessReader(ProcessReader&&) noexcept = default;
ProcessReader& ProcessReader::operator=(ProcessReader&&) noexcept = default;
ProcessReader::~ProcessReader() = default;

std::vector<std::int32_t> ProcessReader::listProcesses() const
{
    // A descriptor of its own, so that the listing's position is never shared.
    auto folder = openFolder(root_.get(), ".");
    if (!folder)
        return {};
    return listProcessFolderIds(folder.get()).value_or(std::vector<std::int32_t> {});
}

ProcessListing ProcessReader::readAll()
{
    ++pass_;
    ProcessListing listing;
    auto pids = listProcesses();
    listing.listedCount = static_cast<std::int64_t>(pids.size());
    for (auto pid : pids) {
        if (auto sample = readOne(pid))
            listing.processes.push_back(std::move(*sample));
    }
    std::erase_if(instances_, [this](const auto& entry) { return entry.second.pass != pass_; });
    return listing;
}

void ProcessReader::Instance::keepExited(const ThreadFigures& thread)
{
    exitedSwitches = saturatingAdd(exitedSwitches, thread.voluntarySwitches);
    if (thread.io)
        exitedIo = addIo(exitedIo, *thread.io);
}

std::optional<ProcessSample> ProcessReader::read(std::int32_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    return readOne(pid);
}

std::optional<std::uint64_t> ProcessReader::startTime(std::int32_t pid) const
{
    if (pid <= 0)
        return std::nullopt;
    auto text = readSmallFileAt(root_.get(), (formatInteger(pid) + "/stat").c_str(), 4096);
    auto stat = text ? parseProcessStat(*text) : std::nullopt;
    if (!stat || stat->pid != pid)
        return std::nullopt;
    return processStartTimeFromTicks(stat->startTicks);
}

std::optional<std::string> ProcessReader::executablePath(std::int32_t pid) const
{
    auto folder = pid > 0 ? openFolder(root_.get(), formatInteger(pid).c_str()) : UniqueFd();
    return folder ? executablePathAt(folder.get()) : std::nullopt;
}

std::optional<std::string> ProcessReader::shortName(std::int32_t pid) const
{
    auto folder = pid > 0 ? openFolder(root_.get(), formatInteger(pid).c_str()) : UniqueFd();
    auto stat = folder ? readStat(folder.get()) : std::nullopt;
    if (!stat || stat->pid != pid)
        return std::nullopt;
    return stat->name;
}

std::optional<std::uint64_t> ProcessReader::cpuClock(std::int32_t pid) const
{
    if (cpuSource_ != CpuSource::processClock)
        return std::nullopt;
    timespec time {};
    if (::clock_gettime(processCPUClock(pid), &time) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(time.tv_nsec);
}

std::optional<ProcessSample> ProcessReader::readOne(std::int32_t pid)
{
    auto folder = openFolder(root_.get(), formatInteger(pid).c_str());
    if (!folder)
        return std::nullopt;
    // The clock is named by PID, so it is read between opening the folder and reading `stat`
    // through it: when that read succeeds, the folder's process lived throughout and the clock
    // measured it, not a later process that took over the PID.
    auto clock = cpuClock(pid);
    auto stat = readStat(folder.get());
    if (!stat || stat->pid != pid)
        return std::nullopt;
    auto startTime = processStartTimeFromTicks(stat->startTicks);
    // Where the clock cannot be read, `stat`'s ticks are the coarser truth.
    auto cpuReading
        = clock.value_or(statTicksToNanoseconds(saturatingAdd(stat->userTicks, stat->systemTicks)));

    auto [entry, inserted] = instances_.try_emplace(pid);
    Instance& instance = entry->second;
    if (!inserted && instance.startTime != startTime)
        instance = Instance {};
    bool ran = instance.cpuReading != cpuReading;
    if (ran && !refresh(folder.get(), *stat, instance)) {
        instances_.erase(entry);
        return std::nullopt;
    }
    instance.startTime = startTime;
    instance.cpuReading = cpuReading;
    instance.cpu
        = splitCpuTime(instance.cpu, cpuReading, stat->userTicks, stat->systemTicks, stat->isKernelThread());
    instance.pass = pass_;

    ProcessSample sample;
    sample.pid = pid;
    sample.parentPid = stat->parentPid;
    sample.uid = instance.uid;
    sample.startTime = startTime;
    sample.shortName = std::move(stat->name);
    sample.executablePath = instance.executablePath;
    sample.userNanoseconds = instance.cpu.user;
    sample.systemNanoseconds = instance.cpu.system;
    sample.voluntarySwitches = instance.exitedSwitches;
    auto io = instance.exitedIo;
    for (const auto& [tid, figures] : instance.threads) {
        sample.voluntarySwitches = saturatingAdd(sample.voluntarySwitches, figures.voluntarySwitches);
        if (figures.io)
            io = addIo(io, *figures.io);
    }
    if (io) {
        sample.bytesRead = io->bytesRead;
        sample.bytesWritten = io->bytesWritten;
    }
    sample.residentBytes = residentBytes(stat->residentPages);
    sample.threadCount = stat->threadCount;
    sample.isKernelThread = stat->isKernelThread();
    return sample;
}

// Reads what can only change while the process runs. False when the process went away meanwhile,
// or when the PID turns out to be a thread of another process: a failed read is checked against
// the process still being there, since a read can also fail for want of rights (another user's
// `io` or `exe`) or because one thread exited.
bool ProcessReader::refresh(int folder, const ProcessStat& stat, Instance& instance) const
{
    auto threads = refreshThreads(folder, stat.pid, instance);
    if (threads == ThreadsRead::notAProcess)
        return false;
    bool complete = threads == ThreadsRead::whole;
    auto path = stat.isKernelThread() ? std::nullopt : executablePathAt(folder);
    complete = complete && (path || stat.isKernelThread());
    // An exited process that is not reaped yet has no `exe` any more; it ran what it ran until the
    // end, and its last interval should still be credited to that program.
    if (path || !stat.isZombie())
        instance.executablePath = std::move(path);
    return complete || readStat(folder).has_value();
}

ProcessReader::ThreadsRead ProcessReader::refreshThreads(
    int folder, std::int32_t pid, Instance& instance) const
{
    auto tasks = openFolder(folder, "task");
    auto tids = tasks ? listProcessFolderIds(tasks.get()) : std::nullopt;
    if (!tids)
        return ThreadsRead::partly;
    bool complete = true;
    std::optional<std::uint32_t> uid;
    auto refresh = ++instance.refreshes;
    for (auto tid : *tids) {
        auto name = formatInteger(tid);
        auto statusText = readSmallFileAt(tasks.get(), (name + "/status").c_str(), 16384);
        auto ioText = readSmallFileAt(tasks.get(), (name + "/io").c_str(), 4096);
        auto status = statusText ? parseTaskStatus(*statusText) : std::nullopt;
        auto io = ioText ? parseTaskIo(*ioText) : std::nullopt;
        complete = complete && status && io;

        auto& figures = instance.threads[tid];
        if (countersFell(status, io, figures)) {
            instance.keepExited(figures);
            figures = ThreadFigures {};
        }
        // A figure that cannot be read this time keeps its last value.
        if (status)
            figures.voluntarySwitches = status->voluntarySwitches;
        if (io)
            figures.io = io;
        figures.refresh = refresh;
        if (tid == pid && status && status->threadGroup && *status->threadGroup != pid)
            return ThreadsRead::notAProcess;
        if (tid == pid && status && status->effectiveUid)
            uid = status->effectiveUid;
    }
    std::erase_if(instance.threads, [&](const auto& entry) {
        if (entry.second.refresh == refresh)
            return false;
        instance.keepExited(entry.second);
        return true;
    });
    if (!uid)
        uid = folderOwner(folder);
    instance.uid = uid.value_or(instance.uid);
    return complete ? ThreadsRead::whole : ThreadsRead::partly;
}

// A PID or thread id from a directory entry: only the canonical decimal form, as the kernel
// writes it, so that one id has one entry.
std::optional<std::int32_t> idFromName(std::string_view name)
{
    auto value = parseUnsigned(name);
    if (!value || *value == 0 || *value > INT32_MAX || formatUnsigned(*value) != name)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// The ids named by a folder's entries, in the folder's order; none when it cannot be listed.
std::optional<std::vector<std::int32_t>> listProcessFolderIds(int folder)
{
    std::vector<std::int32_t> ids;
    bool listed = visitEntryNamesAt(folder, [&](const char* name) {
        if (auto id = idFromName(name))
            ids.push_back(*id);
    });
    return listed ? std::optional(std::move(ids)) : std::nullopt;
}

} // namespace jm::platform
