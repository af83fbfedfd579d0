#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace jm::platform {

// What one thread's `status` file gives: its voluntary context switches (each one a wakeup once the
// wait ends), its process (the thread group) and, for the main thread, the process's effective user.
struct TaskStatus {
    std::uint64_t voluntarySwitches = 0;
    std::optional<std::int32_t> threadGroup;
    std::optional<std::uint32_t> effectiveUid;
};

// None without a voluntary switch count. The kernel escapes line ends in the name it prints there,
// so a name cannot forge a line.
std::optional<TaskStatus> parseTaskStatus(std::string_view text);

// One thread's own disk bytes from its `io` file: `read_bytes` and `write_bytes`, which count what
// reached or left the block layer (a tmpfs counts nothing).
struct TaskIo {
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
};

// None unless both fields are there and numbers.
std::optional<TaskIo> parseTaskIo(std::string_view text);

} // namespace jm::platform
