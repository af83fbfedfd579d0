#include "platform/processes/TaskStatus.h"

#include "base/Text.h"

namespace jm::platform {
namespace {

// The value of the line that starts with `key` (key includes its colon), up to the line's end,
// without the tab or spaces after the colon. A key matches only at the start of a line.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view key)
{
    std::size_t position = 0;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(position, end - position);
        if (startsWith(line, key))
            return trimAsciiWhitespace(line.substr(key.size()));
        position = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> unsignedValue(std::string_view text, std::string_view key)
{
    auto value = lineValue(text, key);
    return value ? parseUnsigned(*value) : std::nullopt;
}

// "Uid:" lists the real, effective, saved and file-system users, tab-separated.
std::optional<std::uint32_t> effectiveUid(std::string_view text)
{
    auto value = lineValue(text, "Uid:");
    if (!value)
        return std::nullopt;
    auto fields = splitText(*value, '\t');
    if (fields.size() < 2)
        return std::nullopt;
    auto uid = parseUnsigned(fields[1]);
    if (!uid || *uid > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(*uid);
}

} // namespace

std::optional<TaskStatus> parseTaskStatus(std::string_view text)
{
    auto switches = unsignedValue(text, "voluntary_ctxt_switches:");
    if (!switches)
        return std::nullopt;
    auto group = unsignedValue(text, "Tgid:");
    std::optional<std::int32_t> threadGroup;
    if (group && *group <= INT32_MAX)
        threadGroup = static_cast<std::int32_t>(*group);
    return TaskStatus {*switches, threadGroup, effectiveUid(text)};
}

std::optional<TaskIo> parseTaskIo(std::string_view text)
{
    auto read = unsignedValue(text, "read_bytes:");
    auto written = unsignedValue(text, "write_bytes:");
    if (!read || !written)
        return std::nullopt;
    return TaskIo {*read, *written};
}

} // namespace jm::platform
