#include "platform/desktop/SystemBundleCatalog.h"

#include "base/ApplicationFolder.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"
#include "platform/desktop/UnitNames.h"
#include "platform/desktop/UserUnits.h"
#include "platform/desktop/Workspace.h"
#include "platform/plist/PropertyList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace jm::platform {
namespace {

constexpr std::size_t largestInfoPlist = 8u << 20;

std::optional<std::string> nonEmptyText(const PropertyValue& dictionary, const std::string& key)
{
    const auto* value = dictionary.find(key);
    const auto* text = value ? value->string() : nullptr;
    if (!text || text->empty())
        return std::nullopt;
    return *text;
}

// A program replaced on disk while it runs is still the program at its path.
std::string withoutDeletedMark(std::string path)
{
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(path, deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::string lowercaseAscii(std::string text)
{
    for (auto& character : text) {
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    }
    return text;
}

// The script an interpreter runs, as the kernel hands it over: "#!/usr/bin/python3" at the top of
// /usr/bin/d-feet starts "/usr/bin/python3 /usr/bin/d-feet", the script's path right after the
// interpreter, or after the one option its "#!" line gives ("#!/bin/sh -e"). A program that env was
// asked for ("#!/usr/bin/env python3") is started the same way. The path counts only when it is a
// file that starts with such a line, resolved from the process's working folder when relative:
// "sh -c command" and "python3 -c code" run no script.
std::optional<std::string> scriptOfProcess(const std::string& processFolder)
{
    auto commandLine = readSmallFile(processFolder + "/cmdline", 64u << 10);
    if (!commandLine)
        return std::nullopt;
    auto arguments = splitText(*commandLine, '\0');
    if (arguments.size() < 2 || arguments[1].empty())
        return std::nullopt;
    std::size_t index = arguments[1].front() == '-' ? 2 : 1;
    if (index >= arguments.size() || arguments[index].empty() || arguments[index].front() == '-')
        return std::nullopt;
    std::string path(arguments[index]);
    if (path.front() != '/') {
        auto folder = readLink(processFolder + "/cwd");
        if (!folder)
            return std::nullopt;
        path = appendingPathComponent(*folder, path);
    }
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    // Any process names what it likes: only a plain file is read, and opening never waits (a
    // pipe's name would).
    UniqueFd file(::open(resolved, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status { };
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    auto head = readSmallFileFrom(file.get(), 256);
    if (!head || !startsWith(*head, "#!"))
        return std::nullopt;
    std::string_view line = std::string_view(*head).substr(2);
    line = trimAsciiWhitespace(line.substr(0, line.find('\n')));
    if (index == 2) {
        // The option must be the one the line gives after its interpreter.
        auto space = line.find_first_of(" \t");
        if (space == std::string_view::npos || trimAsciiWhitespace(line.substr(space)) != arguments[1])
            return std::nullopt;
    }
    return std::string(resolved);
}

struct PublishedToplevels {
    std::mutex mutex;
    std::vector<WaylandToplevels::Toplevel> toplevels;
    std::optional<std::int32_t> compositor;
};

PublishedToplevels& published()
{
    static PublishedToplevels shared;
    return shared;
}

} // namespace

void publishToplevels(
    std::vector<WaylandToplevels::Toplevel> toplevels, std::optional<std::int32_t> compositorProcess)
{
    auto& shared = published();
    std::lock_guard lock(shared.mutex);
    shared.toplevels = std::move(toplevels);
    shared.compositor = compositorProcess;
}

std::pair<std::vector<WaylandToplevels::Toplevel>, std::optional<std::int32_t>> publishedToplevels()
{
    auto& shared = published();
    std::lock_guard lock(shared.mutex);
    return {shared.toplevels, shared.compositor};
}

std::optional<BundleInfo> readApplicationFolder(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    BundleInfo info;
    info.path = path;
    auto bytes = readSmallFile(appendingPathComponent(path, "Contents/Info.plist"), largestInfoPlist + 1);
    if (!bytes || bytes->size() > largestInfoPlist)
        return info;
    auto plist = readPropertyList(*bytes);
    if (!plist || !plist.value->dictionary())
        return info;
    info.identifier = nonEmptyText(*plist.value, "CFBundleIdentifier");
    info.displayName = nonEmptyText(*plist.value, "CFBundleDisplayName");
    info.name = nonEmptyText(*plist.value, "CFBundleName");
    return info;
}

std::optional<BundleInfo> readProgram(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    BundleInfo info;
    info.path = path;
    info.displayName = lastPathComponent(path);
    info.isProgram = true;
    return info;
}

BundleInfo bundleInfoOfEntry(const DesktopEntry& entry)
{
    BundleInfo info;
    info.path = entry.path;
    info.identifier = entry.id;
    info.displayName = entry.name;
    info.icon = entry.icon;
    info.isDesktopEntry = true;
    info.entryIsUserFacing = entry.isUserFacing();
    return info;
}

SystemBundleCatalog::SystemBundleCatalog(DesktopSources sources)
    : sources_(std::move(sources))
{ }

const InstalledEntries& SystemBundleCatalog::entries()
{
    if (!entries_)
        entries_ = installedEntries(sources_.folders);
    return *entries_;
}

const std::unordered_map<std::int32_t, std::vector<X11Display::Window>>&
SystemBundleCatalog::windowsByProcess()
{
    if (windows_)
        return *windows_;
    windows_.emplace();
    if (!sources_.display)
        return *windows_;
    auto display = X11Display::connect(*sources_.display);
    if (!display)
        return *windows_;
    for (auto& window : display->clientWindows()) {
        if (window.pid)
            (*windows_)[*window.pid].push_back(std::move(window));
    }
    return *windows_;
}

void SystemBundleCatalog::useWindows(const std::vector<X11Display::Window>& windows)
{
    windows_.emplace();
    for (const auto& window : windows) {
        if (window.pid)
            (*windows_)[*window.pid].push_back(window);
    }
}

std::optional<BundleInfo> SystemBundleCatalog::open(const std::string& bundlePath)
{
    auto cached = opened_.find(bundlePath);
    if (cached != opened_.end())
        return cached->second;
    std::optional<BundleInfo> info;
    if (endsWith(bundlePath, ".desktop"))
        info = openEntry(bundlePath);
    else if (!(info = readApplicationFolder(bundlePath)))
        info = readProgram(bundlePath);
    opened_.emplace(bundlePath, info);
    return info;
}

std::optional<BundleInfo> SystemBundleCatalog::openEntry(const std::string& path)
{
    if (const auto* installed = entries().atPath(path))
        return bundleInfoOfEntry(*installed);
    // Not in the picture: a file shadowed by another of the same id, or one outside the data
    // folders. It is read as it stands, with the id its place gives it.
    auto entry = readDesktopEntry(path, entryIdOfPath(path, sources_.folders.dataDirectories));
    return entry ? std::optional(bundleInfoOfEntry(*entry)) : std::nullopt;
}

const ApplicationGroupIndex& SystemBundleCatalog::groups()
{
    if (!groups_)
        groups_.emplace(sources_.controlGroupHierarchies);
    return *groups_;
}

std::optional<std::string> SystemBundleCatalog::entryOfUnits(std::int32_t pid)
{
    auto cached = unitEntries_.find(pid);
    if (cached != unitEntries_.end())
        return cached->second;
    std::optional<std::string> found;
    if (const auto* group = groups().groupOf(pid)) {
        for (const auto& unit : unitsOnControlGroupPath(*group)) {
            for (const auto& id : applicationIdsOfUnit(unit)) {
                if (const auto* entry = entries().withId(id)) {
                    found = entry->path;
                    break;
                }
            }
            if (found)
                break;
        }
    }
    unitEntries_.emplace(pid, found);
    return found;
}

std::optional<std::string> SystemBundleCatalog::entryOfWindows(std::int32_t pid)
{
    // Windows of one process that name different entries leave it to the parent chain.
    std::optional<std::string> named = entryOfToplevels(pid);
    const auto& windows = windowsByProcess();
    if (auto found = windows.find(pid); found != windows.end()) {
        for (const auto& window : found->second) {
            const auto* entry = entries().namedByWindowClass(window.instance, window.className);
            if (!entry)
                continue;
            if (named && *named != entry->path)
                return std::nullopt;
            named = entry->path;
        }
    }
    return named;
}

std::optional<std::string> SystemBundleCatalog::entryOfToplevels(std::int32_t pid)
{
    std::optional<std::string> named;
    for (const auto& attributed : attributedToplevels()) {
        if (!attributed.entryPath
            || std::find(attributed.pids.begin(), attributed.pids.end(), pid) == attributed.pids.end())
            continue;
        if (named && *named != *attributed.entryPath)
            return std::nullopt;
        named = attributed.entryPath;
    }
    return named;
}

void SystemBundleCatalog::useToplevels(
    std::vector<WaylandToplevels::Toplevel> toplevels, std::optional<std::int32_t> compositorProcess)
{
    toplevels_ = std::move(toplevels);
    compositor_ = compositorProcess;
    attributed_.reset();
    owners_.clear();
}

const std::vector<SystemBundleCatalog::AttributedToplevel>& SystemBundleCatalog::attributedToplevels()
{
    if (attributed_)
        return *attributed_;
    std::vector<AttributedToplevel> attributed;
    for (const auto& toplevel : toplevels_) {
        AttributedToplevel each {toplevel, std::nullopt, {}};
        const auto* entry = entries().namedByAppId(toplevel.appId);
        if (entry)
            each.entryPath = entry->path;
        if (toplevel.pid)
            each.pids = {*toplevel.pid};
        else if (entry)
            each.pids = processesOfEntry(*entry);
        // An entry none of whose processes runs (a copy of a program beside its installed one):
        // only an ".app" folder whose identifier the app id is still names it exactly.
        if (!toplevel.pid && (!entry || each.pids.empty()))
            each.pids = processesNamedBy(toplevel.appId, entry != nullptr);
        attributed.push_back(std::move(each));
    }
    // The owner each toplevel names: its entry, else its app id. A process named for two owners
    // belongs to neither, nor do the toplevels that named it.
    auto ownerOf = [](const AttributedToplevel& each) {
        return each.entryPath ? "entry:" + *each.entryPath : "app id:" + each.toplevel.appId;
    };
    std::map<std::int32_t, std::set<std::string>> owners;
    for (const auto& each : attributed) {
        for (auto pid : each.pids)
            owners[pid].insert(ownerOf(each));
    }
    for (auto& each : attributed) {
        // A process the compositor itself named is exact, whoever else claims it.
        if (each.toplevel.pid)
            continue;
        bool contested = std::any_of(
            each.pids.begin(), each.pids.end(), [&](std::int32_t pid) { return owners[pid].size() > 1; });
        if (contested)
            each.pids.clear();
    }
    attributed_ = std::move(attributed);
    return *attributed_;
}

// Every readable process of the process table with its executable.
const std::vector<std::pair<std::int32_t, std::string>>& SystemBundleCatalog::executables()
{
    if (executables_)
        return *executables_;
    executables_.emplace();
    DIR* folder = ::opendir(sources_.procRoot.c_str());
    if (!folder)
        return *executables_;
    while (auto* item = ::readdir(folder)) {
        auto pid = parseInteger(item->d_name);
        if (!pid || *pid < 1 || *pid > 0x7fffffff)
            continue;
        std::string processFolder = appendingPathComponent(sources_.procRoot, item->d_name);
        if (auto executable = readLink(processFolder + "/exe"))
            executables_->emplace_back(static_cast<std::int32_t>(*pid), withoutDeletedMark(*executable));
    }
    ::closedir(folder);
    std::sort(executables_->begin(), executables_->end());
    return *executables_;
}

std::vector<std::int32_t> SystemBundleCatalog::processesOfEntry(const DesktopEntry& entry)
{
    auto program = entries().programOf(entry);
    auto runsProgram = [&](std::int32_t pid) { return program && programOf(pid) == program; };
    // The entry's own units: the processes in them that run its program, else each unit's oldest.
    std::map<std::string, std::vector<std::int32_t>> units;
    for (const auto& [pid, group] : groups().groups()) {
        if (entryOfUnits(pid) != entry.path)
            continue;
        for (const auto& unit : unitsOnControlGroupPath(group)) {
            if (!applicationIdsOfUnit(unit).empty()) {
                units[unit].push_back(pid);
                break;
            }
        }
    }
    std::vector<std::int32_t> pids;
    for (auto& [unit, members] : units) {
        std::sort(members.begin(), members.end());
        std::vector<std::int32_t> running;
        std::copy_if(members.begin(), members.end(), std::back_inserter(running), runsProgram);
        if (running.empty()) {
            if (auto oldest = oldestProcess(members, sources_.procRoot))
                running.push_back(*oldest);
        }
        pids.insert(pids.end(), running.begin(), running.end());
    }
    if (!pids.empty() || !program)
        return pids;
    // No unit of its own: the processes that run its program, unless another entry's unit that
    // starts the same program holds them and that entry has windows of its own (two terminals of
    // one program, each in its own unit). A server in a unit of an entry that shows no window
    // (a terminal's server, whose windows name the terminal) is the one its windows come from.
    for (const auto& [pid, executable] : executables()) {
        if (programOf(pid) != program)
            continue;
        auto unitEntry = entryOfUnits(pid);
        const auto* other = unitEntry ? entries().atPath(*unitEntry) : nullptr;
        if (other && other->path != entry.path && entries().programOf(*other) == program
            && namedByToplevels(other->path))
            continue;
        pids.push_back(pid);
    }
    return pids;
}

std::vector<std::int32_t> SystemBundleCatalog::processesNamedBy(const std::string& appId, bool bundlesOnly)
{
    std::vector<std::int32_t> pids;
    if (appId.empty())
        return pids;
    const std::string wanted = lowercaseAscii(appId);
    for (const auto& [pid, executable] : executables()) {
        bool named = !bundlesOnly && lowercaseAscii(lastPathComponent(*programOf(pid))) == wanted;
        if (!named) {
            if (auto folder = outermostApplicationFolder(executable)) {
                auto bundle = open(*folder);
                named = bundle && bundle->identifier && lowercaseAscii(*bundle->identifier) == wanted;
            }
        }
        if (named)
            pids.push_back(pid);
    }
    return pids;
}

bool SystemBundleCatalog::startsProgram(
    const std::string& entryPath, const std::optional<std::string>& program)
{
    const auto* entry = entries().atPath(entryPath);
    auto started = entry ? entries().programOf(*entry) : std::nullopt;
    return started && program && *program == *started;
}

std::optional<std::string> SystemBundleCatalog::entryOfExecutable(
    const std::optional<std::string>& executablePath)
{
    if (!executablePath)
        return std::nullopt;
    const auto* entry = entries().startingExecutable(*executablePath);
    return entry ? std::optional(entry->path) : std::nullopt;
}

std::optional<std::string> SystemBundleCatalog::owningEntryPath(
    std::int32_t pid, const std::optional<std::string>& executablePath)
{
    auto cached = owners_.find(pid);
    if (cached != owners_.end())
        return cached->second;
    std::optional<std::string> owner;
    if (pid > 0) {
        auto program = programOf(pid, executablePath);
        auto window = entryOfWindows(pid);
        if (window && startsProgram(*window, program))
            owner = window;
        if (!owner)
            owner = entryOfUnits(pid);
        if (!owner)
            owner = window;
        if (!owner)
            owner = entryOfExecutable(program);
        // A program with a window that nothing installed describes is an application of its own.
        if (!owner && program && hasWindow(pid))
            owner = standardizePath(*program);
    }
    owners_.emplace(pid, owner);
    return owner;
}

std::optional<std::string> SystemBundleCatalog::programOf(
    std::int32_t pid, const std::optional<std::string>& executablePath)
{
    auto cached = programs_.find(pid);
    if (cached != programs_.end())
        return cached->second;
    std::optional<std::string> executable;
    if (executablePath) {
        executable = withoutDeletedMark(*executablePath);
    } else {
        const auto& all = executables();
        auto found = std::lower_bound(
            all.begin(), all.end(), std::pair<std::int32_t, std::string>(pid, std::string()));
        if (found != all.end() && found->first == pid)
            executable = found->second;
    }
    std::optional<std::string> program = executable;
    if (executable && isInterpreterOrLauncher(*executable)) {
        if (auto script = scriptOfProcess(appendingPathComponent(sources_.procRoot, formatInteger(pid))))
            program = script;
    }
    programs_.emplace(pid, program);
    return program;
}

bool SystemBundleCatalog::hasWindow(std::int32_t pid)
{
    if (compositor_ && *compositor_ == pid)
        return false;
    if (pid == ::getpid() && ownWindowShown())
        return true;
    if (windowsByProcess().count(pid))
        return true;
    const auto& attributed = attributedToplevels();
    return std::any_of(attributed.begin(), attributed.end(), [&](const AttributedToplevel& each) {
        return std::find(each.pids.begin(), each.pids.end(), pid) != each.pids.end();
    });
}

bool SystemBundleCatalog::namedByToplevels(const std::string& entryPath)
{
    // Read from the app ids alone: it is asked while the toplevels are being attributed.
    return std::any_of(toplevels_.begin(), toplevels_.end(), [&](const WaylandToplevels::Toplevel& toplevel) {
        const auto* entry = entries().namedByAppId(toplevel.appId);
        return entry && entry->path == entryPath;
    });
}

std::unique_ptr<BundleCatalog> makeSystemBundleCatalog()
{
    auto catalog = std::make_unique<SystemBundleCatalog>(DesktopSources::fromEnvironment());
    auto [toplevels, compositor] = publishedToplevels();
    catalog->useToplevels(std::move(toplevels), compositor);
    return catalog;
}

} // namespace jm::platform
