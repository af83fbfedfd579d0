#pragma once

#include <optional>
#include <string>

namespace jm::platform {

// Where an application bundle's icon comes from: a name in the desktop's icon theme, an image file,
// or both (the theme first, the file when the theme lacks the name).
struct BundleIconSource {
    std::optional<std::string> themeName;
    std::optional<std::string> file;
    bool operator==(const BundleIconSource&) const = default;
};

// The icon of the bundle at `bundlePath`, as given:
// - a desktop entry file: its Icon key; an absolute path is the file, any other value a theme name
//   with a same-named image in `pixmapsFolder` (as written, or with .png, .svg or .xpm) as the file;
// - an ".app" folder: the CFBundleIconFile of Contents/Info.plist, found in Contents/Resources as
//   written or with .icns, .png or .svg appended.
// None when the path names no application or the application names no icon.
std::optional<BundleIconSource> bundleIconSource(
    const std::string& bundlePath, const std::string& pixmapsFolder = "/usr/share/pixmaps");

} // namespace jm::platform
