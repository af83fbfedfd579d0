#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace jm::platform {

// What identity resolution reads of an application bundle. A bundle is either an ".app" folder with
// Contents/Info.plist, or an installed desktop entry, whose file is the bundle path and whose id is
// the identifier, or, for a program with a window of its own that neither describes, the program
// itself: its path is the bundle path, it has no identifier, and it is named by its file's name.
struct BundleInfo {
    std::string path; // the bundle folder, or the desktop entry's file
    std::optional<std::string> identifier; // CFBundleIdentifier, or the desktop entry id
    std::optional<std::string> displayName; // CFBundleDisplayName, or the entry's Name
    std::optional<std::string> name; // CFBundleName
    std::optional<std::string> icon; // the entry's Icon (none for an ".app")
    bool isDesktopEntry = false;
    // For a desktop entry: not Hidden, NoDisplay or Terminal.
    bool entryIsUserFacing = false;
    // A program that is its own bundle; such a bundle is one a user works with.
    bool isProgram = false;
};

// Bundle metadata and the one seam between identity and the desktop. Implementations read the file
// system (and, for the seam, /proc, systemd unit names and X11 windows); tests hand in fixtures.
class BundleCatalog {
public:
    virtual ~BundleCatalog() = default;

    // Opens the bundle at a path; none when it cannot be opened. Empty texts read as absent.
    virtual std::optional<BundleInfo> open(const std::string& bundlePath) = 0;

    // For a process whose executable lies in no ".app": the file of the desktop entry that owns it,
    // from its systemd unit (nearest first), a window of the process whose class names an entry, or
    // an executable that exactly one user-facing entry starts (never an interpreter or launcher,
    // but the script an interpreter runs); for a process with a window that none of these places,
    // its program's path. None when no rule decides; the parent chain decides then.
    virtual std::optional<std::string> owningEntryPath(
        std::int32_t pid, const std::optional<std::string>& executablePath)
        = 0;
};

// The catalog of this machine: /proc, the installed desktop entries and the X display, if any.
std::unique_ptr<BundleCatalog> makeSystemBundleCatalog();

} // namespace jm::platform
