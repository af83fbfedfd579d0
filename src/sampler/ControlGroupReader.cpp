#include "sampler/ControlGroupReader.h"

#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace jm::sampler {
namespace {

constexpr int deepestGroup = 64;
// cgroup.procs of one group, at most; a larger list is cut, never read without end.
constexpr std::size_t largestProcessList = 16 << 20;

UniqueFd openFolderAt(int parent, const char* name)
{
    return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

std::vector<std::string> childFolders(int folder)
{
    std::vector<std::string> names;
    int copy = ::dup(folder);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    while (auto* entry = ::readdir(listing)) {
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

void recordProcesses(
    int folder, const ControlGroup& group, std::unordered_map<std::int32_t, ControlGroup>& groups)
{
    auto list = platform::readSmallFileAt(folder, "cgroup.procs", largestProcessList);
    if (!list)
        return;
    for (auto line : splitText(*list, '\n')) {
        auto pid = parseUnsigned(line);
        if (pid && *pid > 0 && *pid <= INT32_MAX)
            groups.emplace(static_cast<std::int32_t>(*pid), group);
    }
}

void walk(int folder, std::string name, int depth, std::unordered_map<std::int32_t, ControlGroup>& groups)
{
    struct stat status { };
    if (::fstat(folder, &status) != 0)
        return;
    recordProcesses(folder, {static_cast<std::uint64_t>(status.st_ino), std::move(name)}, groups);
    if (depth == deepestGroup)
        return;
    for (const auto& child : childFolders(folder)) {
        if (auto childFolder = openFolderAt(folder, child.c_str()))
            walk(childFolder.get(), child, depth + 1, groups);
    }
}

bool isUnifiedRoot(const std::string& path)
{
    struct stat status { };
    return ::stat((path + "/cgroup.controllers").c_str(), &status) == 0;
}

} // namespace

std::unordered_map<std::int32_t, ControlGroup> readControlGroups(const std::string& hierarchyRoot)
{
    std::unordered_map<std::int32_t, ControlGroup> groups;
    UniqueFd root(::open(hierarchyRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root)
        walk(root.get(), "/", 0, groups);
    return groups;
}

std::optional<std::string> unifiedHierarchy(const std::string& sysRoot)
{
    for (const char* place : {"/fs/cgroup", "/fs/cgroup/unified"}) {
        auto path = sysRoot + place;
        if (isUnifiedRoot(path))
            return path;
    }
    return std::nullopt;
}

} // namespace jm::sampler
