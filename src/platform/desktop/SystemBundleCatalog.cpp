#include "platform/desktop/SystemBundleCatalog.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/desktop/UnitNames.h"
#include "platform/plist/PropertyList.h"

#include <sys/stat.h>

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

} // namespace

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
    auto info = endsWith(bundlePath, ".desktop") ? openEntry(bundlePath) : readApplicationFolder(bundlePath);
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

std::optional<std::string> SystemBundleCatalog::entryOfUnits(std::int32_t pid)
{
    if (!groups_)
        groups_.emplace(sources_.controlGroupHierarchies);
    const auto* group = groups_->groupOf(pid);
    if (!group)
        return std::nullopt;
    for (const auto& unit : unitsOnControlGroupPath(*group)) {
        for (const auto& id : applicationIdsOfUnit(unit)) {
            if (const auto* entry = entries().withId(id))
                return entry->path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SystemBundleCatalog::entryOfWindows(std::int32_t pid)
{
    const auto& windows = windowsByProcess();
    auto found = windows.find(pid);
    if (found == windows.end())
        return std::nullopt;
    // Windows of one process that name different entries leave it to the parent chain.
    const DesktopEntry* named = nullptr;
    for (const auto& window : found->second) {
        const auto* entry = entries().namedByWindowClass(window.instance, window.className);
        if (!entry)
            continue;
        if (named && named != entry)
            return std::nullopt;
        named = entry;
    }
    return named ? std::optional(named->path) : std::nullopt;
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
        owner = entryOfUnits(pid);
        if (!owner)
            owner = entryOfWindows(pid);
        if (!owner)
            owner = entryOfExecutable(executablePath);
    }
    owners_.emplace(pid, owner);
    return owner;
}

std::unique_ptr<BundleCatalog> makeSystemBundleCatalog()
{
    return std::make_unique<SystemBundleCatalog>(DesktopSources::fromEnvironment());
}

} // namespace jm::platform
