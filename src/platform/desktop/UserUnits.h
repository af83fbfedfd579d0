#pragma once

#include "base/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm::platform {

// The application units of the user's service manager, read from its control-group folder
// (…/user@UID.service): every folder whose name is an application unit's (see UnitNames.h), found
// through the slices. An application slice counts as a unit only when no application unit lies
// inside it.
struct ApplicationUnit {
    std::string name;
    std::vector<std::int32_t> processes; // every process of the unit, its sub-groups included
};
std::vector<ApplicationUnit> applicationUnits(const std::string& userUnitsRoot);

// The process that started first (by start time in PROC/PID/stat; on a tie the lower PID); none
// when none of them can be read.
std::optional<std::int32_t> oldestProcess(const std::vector<std::int32_t>& pids, const std::string& procRoot);

// The control-group folder of this user's service manager on the mounted hierarchy (unified, or
// systemd's own on older layouts); none when there is none.
std::optional<std::string> userUnitsRootOfThisUser();

// Notices of application units appearing and going, from inotify on the slices of the tree: the
// kernel reports a group's folder being made and removed, so nothing polls.
class UnitWatcher {
public:
    // Watches the tree at the root; inactive (descriptor -1) when it cannot be watched.
    explicit UnitWatcher(std::string userUnitsRoot);

    int descriptor() const { return inotify_.get(); }
    struct Changes {
        bool appeared = false;
        bool went = false;
    };
    // Takes every pending notice without waiting.
    Changes takeChanges();

private:
    void watchSlice(const std::string& path, std::size_t depth, Changes* foundUnits);

    std::string root_;
    UniqueFd inotify_;
    std::unordered_map<int, std::pair<std::string, std::size_t>> watched_; // descriptor → folder, depth
};

} // namespace jm::platform
