#pragma once

#include "base/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace jm::sampler {

// One control group of the unified hierarchy: the sampler's coalition. Systemd gives every
// service, application scope and session a group of its own, so a group is the closest thing
// Linux has to a set of processes working for one program.
struct ControlGroup {
    std::uint64_t id = 0; // the group folder's inode, which the kernel uses as the group's id
    std::string name; // the folder's name ("app-gnome-firefox-4123.scope"), "/" for the root
    bool operator==(const ControlGroup&) const = default;
};

// Finds the group of a process from its own `cgroup` file, so the cost grows with the processes
// read, never with the groups: any user may make as many empty groups as they like under their
// own service manager. Each group folder is looked at once per resolver.
class ControlGroupResolver {
public:
    // `hierarchyRoot`: where the unified hierarchy is mounted; `procRoot`: a folder laid out like
    // /proc.
    ControlGroupResolver(const std::string& hierarchyRoot, const std::string& procRoot);

    // None when the process has gone, lies outside this hierarchy's view, or its group has gone.
    std::optional<ControlGroup> groupOf(std::int32_t pid);

private:
    std::optional<ControlGroup> groupAt(std::string_view path);

    UniqueFd hierarchy_;
    UniqueFd proc_;
    std::unordered_map<std::string, std::optional<ControlGroup>> known_;
};

// The unified hierarchy's path of a process, from the text of its `cgroup` file: the "0::" line's
// path, which starts with "/". None when there is no such line, or the path leads outside the
// reader's view (a process in another group namespace's parent shows "/..").
std::optional<std::string> unifiedGroupPath(std::string_view cgroupFile);

// Where the unified hierarchy is mounted under a folder laid out like /sys: "fs/cgroup" itself,
// or its "unified" folder on machines that also mount the older per-controller hierarchies.
std::optional<std::string> unifiedHierarchy(const std::string& sysRoot);

} // namespace jm::sampler
