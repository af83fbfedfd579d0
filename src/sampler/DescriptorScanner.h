#pragma once

#include "base/UniqueFd.h"
#include "sampler/GpuClients.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jm::sampler {

// What a process holds open that the sampler measures: its sockets, by inode, and its GPU clients.
struct ProcessDescriptors {
    std::vector<std::uint64_t> socketInodes;
    std::vector<GpuClient> gpuClients; // each client once, also when several descriptors hold it
    bool hasGpuClientWithoutUsage = false; // a DRM descriptor whose driver reports no busy time
};

// Reads the descriptor tables of processes under a folder laid out like /proc: each `fd/N` link,
// and for a link into /dev/dri/ the matching `fdinfo/N`. Reading another user's table needs root.
class DescriptorScanner {
public:
    explicit DescriptorScanner(const std::string& procRoot);

    // None when the process's table cannot be listed (gone, or not ours to read), or when the boot
    // clock reaches `deadline` (nanoseconds) before the whole table is read: a part of a table is
    // never handed out.
    std::optional<ProcessDescriptors> scan(
        std::int32_t pid, std::uint64_t deadline = std::numeric_limits<std::uint64_t>::max()) const;

    // The size of the process's descriptor table ("FDSize" in its status): a bound on its open
    // descriptors that costs one small read; none when unreadable.
    std::optional<std::uint64_t> tableSize(std::int32_t pid) const;

private:
    UniqueFd root_;
};

// The inode of a "socket:[12345]" link target; none for any other target.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

} // namespace jm::sampler
