/*
 * Reads each thread's CPU time and scheduling level from a /proc-style tree and turns two such
 * readings into CPU time per priority level. The reader holds one descriptor on the tree's root,
 * and its lookups are made relative to that. A thread's policy and nice value come from its `stat`
 * text and are mapped to a level by one shared function. No earlier reading is kept here, so the
 * caller passes both to get the difference.
 */
#include "sampler/WorkPriority.h"
#include "platform/processes/ProcessReader.h"

#include "base/Saturating.h"
#include "base/Text.h"
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace jm::sampler {
namespace {

// Policy numbers as the kernel reports them; SCHED_DEADLINE is not in every C library's headers.
constexpr std::uint32_t policyOther = 0;
constexpr std::uint32_t policyBatch = 3;
constexpr std::uint32_t policyIdle = 5;

UniqueFd openFolder(int parent, const std::string& name)
{
    return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The first field of `schedstat`: nanoseconds spent on a CPU.
std::optional<std::uint64_t> readRuntime(int tasks, const std::string& tid)
{
    auto text = platform::readSmallFileAt(tasks, (tid + "/schedstat").c_str(), 256);
    if (!text)
        return std::nullopt;
    auto fields = splitText(trimAsciiWhitespace(*text), ' ');
    return fields.empty() ? std::nullopt : parseUnsigned(fields[0]);
}

// Nice (field 19) and policy (field 41) of a thread's `stat` line. The name in parentheses can
// hold anything, so fields are counted from the last ")".
std::optional<WorkPriority> readPriority(int tasks, const std::string& tid)
{
    auto text = platform::readSmallFileAt(tasks, (tid + "/stat").c_str(), 4096);
    auto close = text ? text->rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return std::nullopt;
    auto fields = splitText(trimAsciiWhitespace(std::string_view(*text).substr(close + 1)), ' ');
    // The text after the ")" starts at field 3, the state letter, so field n sits at index n - 3:
    // nice at 16, policy at 38.
    constexpr std::size_t niceIndex = 19 - 3;
    constexpr std::size_t policyIndex = 41 - 3;
    if (fields.size() <= policyIndex)
        return std::nullopt;
    auto nice = parseInteger(fields[niceIndex]);
    auto policy = parseUnsigned(fields[policyIndex]);
    // Checked before the cast below, which would otherwise wrap: 4294967296 would become 0 and
    // pass for SCHED_OTHER.
    if (!nice || !policy || *policy > UINT32_MAX)
        return std::nullopt;
    return workPriorityOf(static_cast<std::uint32_t>(*policy), *nice);
}

} // namespace

WorkPriority workPriorityOf(std::uint32_t policy, std::int64_t nice)
{
    if (policy == policyIdle)
        return WorkPriority::background;
    // Tested before the nice ranges, so a real-time thread ignores a positive nice, and
    // SCHED_BATCH at nice -5 counts as interactive.
    if ((policy != policyOther && policy != policyBatch) || nice < 0)
        return WorkPriority::userInteractive;
    if (nice >= 10)
        return WorkPriority::background;
    if (nice > 0 || policy == policyBatch)
        return WorkPriority::utility;
    return WorkPriority::userInitiated;
}

ThreadScheduleReader::ThreadScheduleReader(const std::string& procRoot)
    : root_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{ }

std::optional<ThreadReadings> ThreadScheduleReader::read(std::int32_t pid, bool withPriority) const
{
    auto tasks = openFolder(root_.get(), formatInteger(pid) + "/task");
    auto ids = tasks ? platform::listProcessFolderIds(tasks.get()) : std::nullopt;
    if (!ids)
        return std::nullopt;
    ThreadReadings threads;
    for (auto tid : *ids) {
        auto name = formatInteger(tid);
        auto runtime = readRuntime(tasks.get(), name);
        if (!runtime)
            continue;
        threads[tid] = {*runtime, withPriority ? readPriority(tasks.get(), name) : std::nullopt};
    }
    // An empty task list gives an empty result, but a list in which no thread's time could be read
    // gives none.
    if (threads.empty() && !ids->empty())
        return std::nullopt;
    return threads;
}

std::optional<WorkPriority> ThreadScheduleReader::mainThreadPriority(std::int32_t pid) const
{
    // The process's own folder is read like a thread's, with the root in place of its task folder.
    return readPriority(root_.get(), formatInteger(pid));
}

PriorityTimes priorityTimesBetween(const ThreadReadings* before, const ThreadReadings& after)
{
    PriorityTimes times {};
    // Threads that ended since `before` are not visited, so their last stretch of CPU time is not
    // counted.
    for (const auto& [tid, thread] : after) {
        if (!thread.priority)
            continue;
        std::uint64_t start = 0;
        if (before) {
            auto earlier = before->find(tid);
            start = earlier == before->end() ? 0 : earlier->second.runtime;
        }
        // The enumerator's value is the index, so the order and number of levels must match
        // PriorityTimes.
        auto& slot = times[static_cast<std::size_t>(*thread.priority)];
        slot = saturatingAdd(slot, counterGrowth(thread.runtime, start));
    }
    return times;
}

} // namespace jm::sampler
