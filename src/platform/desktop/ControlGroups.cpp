#include "platform/desktop/ControlGroups.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/desktop/UnitNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>

namespace jm::platform {
namespace {

// Slices nest by name (app.slice holds app-gnome.slice …); real trees are a few levels deep.
constexpr std::size_t deepestGroup = 12;
constexpr std::size_t largestProcsFile = 4u << 20;

// Groups that can hold application units below them: slices, and the user's service manager,
// whose own slices hold the units it starts.
bool mayHoldUnits(const std::string& name)
{
    return endsWith(name, ".slice") || (startsWith(name, "user@") && endsWith(name, ".service"));
}

bool isFolder(const char* path)
{
    struct stat status { };
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::vector<std::string> childGroupFolders(const std::string& path)
{
    std::vector<std::string> names;
    DIR* stream = ::opendir(path.c_str());
    if (!stream)
        return names;
    while (auto* item = ::readdir(stream)) {
        std::string_view name(item->d_name);
        if (name == "." || name == "..")
            continue;
        bool folder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat status { };
            folder = ::fstatat(::dirfd(stream), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(status.st_mode);
        }
        if (folder)
            names.emplace_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::int32_t> processesOfGroup(const std::string& path)
{
    std::vector<std::int32_t> pids;
    if (auto text = readSmallFile(appendingPathComponent(path, "cgroup.procs"), largestProcsFile)) {
        for (auto line : splitText(*text, '\n')) {
            if (auto pid = parseInteger(line); pid && *pid > 0 && *pid <= 0x7fffffff)
                pids.push_back(static_cast<std::int32_t>(*pid));
        }
    }
    return pids;
}

ApplicationGroupIndex::ApplicationGroupIndex(const std::vector<std::string>& hierarchies)
{
    for (const auto& root : hierarchies) {
        current_.clear();
        walk(root, "", 0);
        for (auto& [pid, group] : current_)
            groups_.try_emplace(pid, std::move(group));
    }
    current_.clear();
}

void ApplicationGroupIndex::walk(const std::string& folder, const std::string& relative, std::size_t depth)
{
    if (depth >= deepestGroup)
        return;
    for (const auto& name : childGroupFolders(folder)) {
        std::string path = appendingPathComponent(folder, name);
        std::string childRelative = relative.empty() ? name : relative + "/" + name;
        if (!applicationIdsOfUnit(name).empty())
            record(path, childRelative, depth + 1);
        else if (mayHoldUnits(name))
            walk(path, childRelative, depth + 1);
    }
}

void ApplicationGroupIndex::record(const std::string& folder, const std::string& relative, std::size_t depth)
{
    for (auto pid : processesOfGroup(folder))
        current_[pid] = relative;
    if (depth >= deepestGroup)
        return;
    for (const auto& name : childGroupFolders(folder))
        record(appendingPathComponent(folder, name), relative + "/" + name, depth + 1);
}

const std::string* ApplicationGroupIndex::groupOf(std::int32_t pid) const
{
    auto found = groups_.find(pid);
    return found == groups_.end() ? nullptr : &found->second;
}

std::vector<std::string> controlGroupHierarchies()
{
    struct statfs system { };
    if (::statfs("/sys/fs/cgroup", &system) == 0 && system.f_type == CGROUP2_SUPER_MAGIC)
        return {"/sys/fs/cgroup"};
    std::vector<std::string> hierarchies;
    for (const char* path : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"}) {
        if (isFolder(path))
            hierarchies.emplace_back(path);
    }
    return hierarchies;
}

} // namespace jm::platform
