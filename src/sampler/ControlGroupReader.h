#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The group of every process listed in a group's `cgroup.procs`, from walking the hierarchy
// under `hierarchyRoot` (at most 64 levels deep). The walk costs one read per group, not per
// process. A group that goes away during the walk is passed over; an unreadable root gives an
// empty map.
std::unordered_map<std::int32_t, ControlGroup> readControlGroups(const std::string& hierarchyRoot);

// Where the unified hierarchy is mounted under a folder laid out like /sys: "fs/cgroup" itself,
// or its "unified" folder on machines that also mount the older per-controller hierarchies.
std::optional<std::string> unifiedHierarchy(const std::string& sysRoot);

} // namespace jm::sampler
