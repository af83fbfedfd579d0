/*
 * Scans /proc once and collects the positive ids among its entry names, with the directory closed
 * on every return path.
 */
#include "platform/processes/KernelProcessList.h"

#include <charconv>
#include <dirent.h>
#include <memory>
#include <string_view>

namespace jm::platform {

std::unordered_set<std::int32_t> kernelProcessIds(std::size_t capacity)
{
    std::unordered_set<std::int32_t> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc"), ::closedir);
    if (!folder)
        return pids;
    std::size_t listed = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        std::string_view name(entry->d_name);
        std::int32_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Parsing stops at the first non-digit, so "12ab" yields 12 but ends early and is skipped.
        if (error != std::errc() || end != name.data() + name.size())
            continue;
        // The entry that exceeds `capacity` is not stored, so a capacity of 0 gives an empty set.
        if (++listed > capacity)
            break;
        if (pid > 0)
            pids.insert(pid);
    }
    return pids;
}

} // namespace jm::platform
