/*
 * Maps a process id to its control group in the unified hierarchy. `unifiedHierarchy()` finds a
 * mount point suitable for the resolver, `unifiedGroupPath()` extracts the path from the process's
 * `cgroup` text, and `groupAt()` turns that path into an inode and a name. Results are remembered
 * by path, so processes sharing a group cost one folder lookup between them.
 */
#include "sampler/ControlGroupReader.h"

#include "base/Text.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace jm::sampler {
namespace {

// A process's `cgroup` file holds one line per hierarchy; a few kilobytes at most.
constexpr std::size_t largestGroupFile = 64 << 10;

// The kernel provides `cgroup.controllers` in version 2 hierarchies only, so its presence tells a
// unified mount from an older one.
bool isUnifiedRoot(const std::string& path)
{
    struct stat status { };
    return ::stat((path + "/cgroup.controllers").c_str(), &status) == 0;
}

} // namespace

std::optional<std::string> unifiedGroupPath(std::string_view cgroupFile)
{
    for (auto line : splitText(cgroupFile, '\n')) {
        // The unified hierarchy has number 0 and an empty controller list:
        // "0::/user.slice/a.scope" yields "/user.slice/a.scope".
        if (!line.starts_with("0::"))
            continue;
        auto path = line.substr(3);
        if (!path.starts_with('/'))
            return std::nullopt;
        for (auto component : splitText(path, '/')) {
            if (component == "..")
                return std::nullopt;
        }
        return std::string(path);
    }
    return std::nullopt;
}

ControlGroupResolver::ControlGroupResolver(const std::string& hierarchyRoot, const std::string& procRoot)
    : hierarchy_(::open(hierarchyRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    , proc_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{ }

std::optional<ControlGroup> ControlGroupResolver::groupOf(std::int32_t pid)
{
    if (!hierarchy_ || !proc_ || pid <= 0)
        return std::nullopt;
    auto file
        = platform::readSmallFileAt(proc_.get(), (formatInteger(pid) + "/cgroup").c_str(), largestGroupFile);
    auto path = file ? unifiedGroupPath(*file) : std::nullopt;
    return path ? groupAt(*path) : std::nullopt;
}

std::optional<ControlGroup> ControlGroupResolver::groupAt(std::string_view path)
{
    auto known = known_.find(std::string(path));
    // Failed lookups are remembered too: a path that had no folder the first time stays none for
    // the life of this resolver.
    if (known != known_.end())
        return known->second;
    std::optional<ControlGroup> group;
    // The leading slash must go, because `fstatat` ignores the folder descriptor for an absolute
    // path and would look from the filesystem root.
    std::string relative = path == "/" ? std::string(".") : std::string(path.substr(1));
    struct stat status { };
    if (::fstatat(hierarchy_.get(), relative.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(status.st_mode)) {
        auto name = path == "/" ? std::string("/") : std::string(path.substr(path.rfind('/') + 1));
        group = ControlGroup {static_cast<std::uint64_t>(status.st_ino), std::move(name)};
    }
    known_.emplace(std::string(path), group);
    return group;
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
