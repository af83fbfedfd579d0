#include "platform/desktop/UserUnits.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/desktop/ControlGroups.h"
#include "platform/desktop/UnitNames.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace jm::platform {
namespace {

// Slices nest by name (app.slice holds app-gnome.slice …); real trees are a few levels deep.
constexpr std::size_t deepestGroup = 8;

void collectProcesses(const std::string& path, std::size_t depth, std::vector<std::int32_t>& pids)
{
    auto own = processesOfGroup(path);
    pids.insert(pids.end(), own.begin(), own.end());
    if (depth + 1 >= deepestGroup)
        return;
    for (const auto& child : childGroupFolders(path))
        collectProcesses(appendingPathComponent(path, child), depth + 1, pids);
}

bool isApplicationUnitName(const std::string& name)
{
    return !applicationIdsOfUnit(name).empty();
}
bool isSliceName(const std::string& name)
{
    return endsWith(name, ".slice");
}

// Returns whether an application unit was found below the folder.
bool collectUnits(const std::string& path, std::size_t depth, std::vector<ApplicationUnit>& units)
{
    if (depth >= deepestGroup)
        return false;
    bool found = false;
    for (const auto& name : childGroupFolders(path)) {
        std::string child = appendingPathComponent(path, name);
        bool application = isApplicationUnitName(name);
        if (isSliceName(name)) {
            bool inner = collectUnits(child, depth + 1, units);
            found = found || inner;
            if (inner || !application)
                continue;
        } else if (!application) {
            continue;
        }
        ApplicationUnit unit;
        unit.name = name;
        collectProcesses(child, depth + 1, unit.processes);
        units.push_back(std::move(unit));
        found = true;
    }
    return found;
}

// Field 22 of stat, after the name in parentheses, which may itself hold ") ".
std::optional<std::uint64_t> startTimeOf(std::int32_t pid, const std::string& procRoot)
{
    auto text = readSmallFile(procRoot + "/" + formatInteger(pid) + "/stat", 4096);
    if (!text)
        return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    auto fields = splitText(std::string_view(*text).substr(close + 1), ' ');
    // fields[0] is empty (the space after ")"), fields[1] is the state, field 22 is fields[20].
    if (fields.size() <= 20)
        return std::nullopt;
    return parseUnsigned(trimAsciiWhitespace(fields[20]));
}

} // namespace

std::vector<ApplicationUnit> applicationUnits(const std::string& userUnitsRoot)
{
    std::vector<ApplicationUnit> units;
    collectUnits(userUnitsRoot, 0, units);
    return units;
}

std::optional<std::int32_t> oldestProcess(const std::vector<std::int32_t>& pids, const std::string& procRoot)
{
    std::optional<std::pair<std::uint64_t, std::int32_t>> oldest;
    for (auto pid : pids) {
        auto start = startTimeOf(pid, procRoot);
        if (!start)
            continue;
        std::pair candidate(*start, pid);
        if (!oldest || candidate < *oldest)
            oldest = candidate;
    }
    return oldest ? std::optional(oldest->second) : std::nullopt;
}

std::optional<std::string> userUnitsRootOfThisUser()
{
    std::string uid = formatUnsigned(::getuid());
    std::string relative = "user.slice/user-" + uid + ".slice/user@" + uid + ".service";
    for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"}) {
        std::string path = appendingPathComponent(mount, relative);
        struct stat status { };
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return path;
    }
    return std::nullopt;
}

UnitWatcher::UnitWatcher(std::string userUnitsRoot)
    : root_(std::move(userUnitsRoot))
{
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_)
        return;
    watchSlice(root_, 0, nullptr);
    if (watched_.empty())
        inotify_.reset();
}

void UnitWatcher::watchSlice(const std::string& path, std::size_t depth, Changes* foundUnits)
{
    int watch = ::inotify_add_watch(inotify_.get(), path.c_str(), IN_CREATE | IN_DELETE | IN_ONLYDIR);
    if (watch < 0)
        return;
    watched_[watch] = {path, depth};
    if (depth + 1 >= deepestGroup)
        return;
    for (const auto& name : childGroupFolders(path)) {
        // A slice made before its watch may already hold units whose making went unseen.
        if (foundUnits && isApplicationUnitName(name))
            foundUnits->appeared = true;
        if (isSliceName(name))
            watchSlice(appendingPathComponent(path, name), depth + 1, foundUnits);
    }
}

UnitWatcher::Changes UnitWatcher::takeChanges()
{
    Changes changes;
    if (!inotify_)
        return changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Notices were lost: anything may have happened.
                changes.appeared = changes.went = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                watched_.erase(event->wd);
                continue;
            }
            auto folder = watched_.find(event->wd);
            if (folder == watched_.end() || event->len == 0)
                continue;
            // Copied: watching a new slice adds to the map.
            auto [parent, depth] = folder->second;
            std::string name(event->name);
            if (event->mask & IN_CREATE) {
                if (isApplicationUnitName(name))
                    changes.appeared = true;
                if (isSliceName(name) && depth + 1 < deepestGroup)
                    watchSlice(appendingPathComponent(parent, name), depth + 1, &changes);
            }
            if ((event->mask & IN_DELETE) && isApplicationUnitName(name))
                changes.went = true;
        }
    }
    return changes;
}

} // namespace jm::platform
