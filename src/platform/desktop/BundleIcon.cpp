#include "platform/desktop/BundleIcon.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/plist/PropertyList.h"

#include <sys/stat.h>

#include <array>

namespace jm::platform {
namespace {

constexpr std::size_t largestInfoPlist = 8u << 20;

bool isRegularFile(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isFolder(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// `base` itself, or with one of the extensions appended, whichever is a file first.
template <std::size_t N>
std::optional<std::string> firstFile(const std::string& base, const std::array<const char*, N>& extensions)
{
    if (isRegularFile(base))
        return base;
    for (const char* extension : extensions) {
        std::string candidate = base + extension;
        if (isRegularFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<BundleIconSource> entryIcon(const std::string& path, const std::string& pixmapsFolder)
{
    auto entry = readDesktopEntry(path, std::nullopt);
    if (!entry || !entry->icon)
        return std::nullopt;
    const std::string& icon = *entry->icon;
    BundleIconSource source;
    if (startsWith(icon, "/")) {
        source.file = icon;
        return source;
    }
    source.themeName = icon;
    // A name with a slash would leave the pixmaps folder.
    if (icon.find('/') == std::string::npos && icon != "." && icon != "..")
        source.file
            = firstFile(appendingPathComponent(pixmapsFolder, icon), std::array {".png", ".svg", ".xpm"});
    return source;
}

std::optional<BundleIconSource> applicationFolderIcon(const std::string& path)
{
    auto bytes = readSmallFile(appendingPathComponent(path, "Contents/Info.plist"), largestInfoPlist + 1);
    if (!bytes || bytes->size() > largestInfoPlist)
        return std::nullopt;
    auto plist = readPropertyList(*bytes);
    const auto* value = plist ? plist.value->find("CFBundleIconFile") : nullptr;
    const auto* name = value ? value->string() : nullptr;
    // The icon lies in Resources: a name that climbs out of it is not an icon of this bundle.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return std::nullopt;
    auto file = firstFile(appendingPathComponent(appendingPathComponent(path, "Contents/Resources"), *name),
        std::array {".icns", ".png", ".svg"});
    if (!file)
        return std::nullopt;
    return BundleIconSource {std::nullopt, std::move(file)};
}

} // namespace

std::optional<BundleIconSource> bundleIconSource(
    const std::string& bundlePath, const std::string& pixmapsFolder)
{
    if (bundlePath.empty())
        return std::nullopt;
    if (isFolder(bundlePath))
        return applicationFolderIcon(bundlePath);
    if (isRegularFile(bundlePath))
        return entryIcon(bundlePath, pixmapsFolder);
    return std::nullopt;
}

} // namespace jm::platform
