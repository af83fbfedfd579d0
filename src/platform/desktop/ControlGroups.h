#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm::platform {

// Where the processes of application units sit, read from the control-group hierarchies once for
// all processes: the slices are listed, and only the groups of application units (see UnitNames.h)
// and everything below them have their processes read. So the cost follows the number of
// application units, not of processes, and a process in no application unit is simply not
// listed. Hierarchies are taken in order (the unified one first); a process listed in an earlier
// one is not looked for in a later one.
class ApplicationGroupIndex {
public:
    explicit ApplicationGroupIndex(const std::vector<std::string>& hierarchies);

    // The group of a process, as a path relative to its hierarchy's root ("user.slice/…/app-….scope");
    // null when it is in no application unit.
    const std::string* groupOf(std::int32_t pid) const;
    // Every process in an application unit, with its group.
    const std::unordered_map<std::int32_t, std::string>& groups() const { return groups_; }

private:
    void walk(const std::string& folder, const std::string& relative, std::size_t depth);
    void record(const std::string& folder, const std::string& relative, std::size_t depth);

    std::unordered_map<std::int32_t, std::string> groups_;
    std::unordered_map<std::int32_t, std::string> current_;
};

// The mounted hierarchies that carry systemd's units, the unified one first: /sys/fs/cgroup when it
// is the unified hierarchy, else its "unified" and "systemd" folders as far as they exist.
std::vector<std::string> controlGroupHierarchies();

// Folders of a group, sorted; "." and ".." and files left out.
std::vector<std::string> childGroupFolders(const std::string& path);

// The processes listed in a group's cgroup.procs.
std::vector<std::int32_t> processesOfGroup(const std::string& path);

} // namespace jm::platform
