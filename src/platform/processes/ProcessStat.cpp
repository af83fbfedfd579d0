/*
 * Turns one `stat` line into a ProcessStat, and its tick counts into nanoseconds. The parser cuts
 * the line at the name's parentheses, has the text after them split into slots indexed by field
 * number, and fills the result only once every needed field has parsed. The conversions build on
 * each other: a start time goes through the general tick conversion, which scales by a rate read
 * once and then kept.
 */
#include "platform/processes/ProcessStat.h"

#include "base/Saturating.h"
#include "base/Text.h"

#include <unistd.h>

#include <array>

namespace jm::platform {
namespace {

// Field numbers as `proc(5)` counts them, the pid being field 1 and the name field 2.
constexpr std::size_t stateField = 3;
constexpr std::size_t parentField = 4;
constexpr std::size_t flagsField = 9;
constexpr std::size_t userTimeField = 14;
constexpr std::size_t systemTimeField = 15;
constexpr std::size_t threadCountField = 20;
constexpr std::size_t startTimeField = 22;
constexpr std::size_t residentField = 24;
// The highest field read. It sizes the array and ends the split, so reading a later field means
// raising it.
constexpr std::size_t neededFields = residentField;

constexpr std::uint64_t kernelThreadFlag = 0x00200000;
constexpr std::uint64_t nanosecondsPerSecond = 1000000000;

// Splits the text after the name into its space-separated fields, numbered from the state on.
bool splitFields(std::string_view rest, std::array<std::string_view, neededFields + 1>& fields)
{
    // Slots 0 to 2 stay empty, since the pid and the name are not in `rest`.
    std::size_t field = stateField;
    std::size_t position = 0;
    while (field <= neededFields) {
        if (position >= rest.size() || rest[position] != ' ')
            return false;
        ++position;
        auto end = rest.find_first_of(" \n", position);
        if (end == std::string_view::npos)
            end = rest.size();
        // Two spaces in a row, or a space at the end, would give an empty field.
        if (end == position)
            return false;
        fields[field++] = rest.substr(position, end - position);
        position = end;
    }
    return true;
}

std::optional<std::int32_t> parsePid(std::string_view text)
{
    auto value = parseInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

} // namespace

bool ProcessStat::isKernelThread() const
{
    return (flags & kernelThreadFlag) != 0;
}

std::optional<ProcessStat> parseProcessStat(std::string_view line)
{
    auto open = line.find(" (");
    // For "7 (a) b) S", `open` is 1 and `close` is 7, so the name is the 4 bytes from 3 on: "a)
    // b".
    auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return std::nullopt;
    std::array<std::string_view, neededFields + 1> fields;
    if (!splitFields(line.substr(close + 1), fields))
        return std::nullopt;

    ProcessStat stat;
    auto pid = parsePid(line.substr(0, open));
    auto parent = parsePid(fields[parentField]);
    auto flags = parseUnsigned(fields[flagsField]);
    auto user = parseUnsigned(fields[userTimeField]);
    auto system = parseUnsigned(fields[systemTimeField]);
    auto threads = parseUnsigned(fields[threadCountField]);
    auto start = parseUnsigned(fields[startTimeField]);
    auto resident = parseUnsigned(fields[residentField]);
    // A parent of 0 is accepted, but the process's own pid must be positive.
    if (fields[stateField].size() != 1 || !pid || *pid <= 0 || !parent || !flags || !user || !system
        || !threads || !start || !resident)
        return std::nullopt;
    stat.pid = *pid;
    stat.name = std::string(line.substr(open + 2, close - open - 2));
    stat.state = fields[stateField].front();
    stat.parentPid = *parent;
    stat.flags = *flags;
    stat.userTicks = *user;
    stat.systemTicks = *system;
    stat.threadCount = *threads;
    stat.startTicks = *start;
    stat.residentPages = *resident;
    return stat;
}

std::uint64_t statTicksPerSecond()
{
    static const std::uint64_t ticks = [] {
        long value = ::sysconf(_SC_CLK_TCK);
        // The fallback also keeps the rate above zero, as it is used as a divisor.
        return value > 0 ? static_cast<std::uint64_t>(value) : 100;
    }();
    return ticks;
}

std::uint64_t statTicksToNanoseconds(std::uint64_t ticks)
{
    // Whole seconds and the remainder apart, so that nothing overflows before the result would.
    auto perSecond = statTicksPerSecond();
    std::uint64_t seconds = 0;
    if (__builtin_mul_overflow(ticks / perSecond, nanosecondsPerSecond, &seconds))
        return UINT64_MAX;
    // At 100 ticks per second, 250 ticks give 2 whole seconds plus 50 * 1000000000 / 100, which is
    // 2500000000 in all.
    return saturatingAdd(seconds, ticks % perSecond * nanosecondsPerSecond / perSecond);
}

std::uint64_t processStartTimeFromTicks(std::uint64_t startTicks)
{
    auto nanoseconds = statTicksToNanoseconds(startTicks);
    return nanoseconds == 0 ? 1 : nanoseconds;
}

} // namespace jm::platform
