#include "measurement/ProcessCounters.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/processes/ProcessReader.h"

#include <mutex>

namespace jm {
namespace {

// The one reader of the live system. It remembers every process instance between readings (that
// is what keeps sums over threads from falling and idle processes cheap), so all readings share it,
// one at a time.
struct SharedReader {
    std::mutex mutex;
    platform::ProcessReader reader = platform::ProcessReader::live();
};

// Never destroyed: a reading still running on the engine's thread while the program exits (the
// window closed during a sample) would otherwise find it gone.
SharedReader& sharedReader()
{
    static auto* shared = new SharedReader;
    return *shared;
}

std::string displayName(std::int32_t pid, const std::optional<std::string>& executablePath,
    const std::optional<std::string>& shortName)
{
    if (executablePath && !executablePath->empty())
        return lastPathComponent(*executablePath);
    if (shortName && !shortName->empty())
        return repairUtf8(*shortName);
    return "Process " + formatInteger(pid);
}

// Linux has no per-process energy, instruction or cycle counter: those stay 0. Disk bytes that
// cannot be read (another user's process, for an unprivileged reader) are 0 too, since the record
// has no room for "unknown"; 0 adds nothing to any sum.
ProcessCumulative cumulative(platform::ProcessSample&& sample)
{
    ProcessCumulative record;
    record.pid = sample.pid;
    record.parentPID = sample.parentPid;
    record.uid = sample.uid;
    record.startAbsoluteTime = sample.startTime;
    if (sample.executablePath)
        record.executablePath = repairUtf8(*sample.executablePath);
    record.name = displayName(sample.pid, record.executablePath, sample.shortName);
    record.userNanoseconds = sample.userNanoseconds;
    record.systemNanoseconds = sample.systemNanoseconds;
    record.wakeups = sample.voluntarySwitches;
    record.bytesRead = sample.bytesRead.value_or(0);
    record.bytesWritten = sample.bytesWritten.value_or(0);
    record.residentBytes = sample.residentBytes;
    return record;
}

} // namespace

std::vector<std::int32_t> listProcessIdentifiers()
{
    return sharedReader().reader.listProcesses();
}

std::optional<std::string> processExecutablePath(std::int32_t pid)
{
    auto path = sharedReader().reader.executablePath(pid);
    return path ? std::optional<std::string>(repairUtf8(*path)) : std::nullopt;
}

std::string processDisplayName(std::int32_t pid, const std::optional<std::string>& executablePath)
{
    bool hasPath = executablePath && !executablePath->empty();
    return displayName(pid, executablePath, hasPath ? std::nullopt : sharedReader().reader.shortName(pid));
}

ProcessReading readAllProcesses()
{
    auto& shared = sharedReader();
    std::lock_guard lock(shared.mutex);
    auto listing = shared.reader.readAll();
    ProcessReading reading;
    reading.listedCount = listing.listedCount;
    reading.processes.reserve(listing.processes.size());
    for (auto& sample : listing.processes)
        reading.processes.push_back(cumulative(std::move(sample)));
    return reading;
}

std::optional<ProcessCumulative> readProcess(std::int32_t pid)
{
    auto& shared = sharedReader();
    std::lock_guard lock(shared.mutex);
    auto sample = shared.reader.read(pid);
    return sample ? std::optional<ProcessCumulative>(cumulative(std::move(*sample))) : std::nullopt;
}

std::unordered_map<std::int32_t, std::uint64_t> processStartTimes(
    const std::optional<std::vector<std::int32_t>>& pids)
{
    const auto& reader = sharedReader().reader;
    std::unordered_map<std::int32_t, std::uint64_t> startTimes;
    for (auto pid : pids ? *pids : reader.listProcesses()) {
        if (pid <= 0 || startTimes.contains(pid))
            continue;
        if (auto startTime = reader.startTime(pid))
            startTimes.emplace(pid, *startTime);
    }
    return startTimes;
}

} // namespace jm
