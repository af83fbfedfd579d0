#pragma once

#include "platform/desktop/InstalledEntries.h"

#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// Where the application layer looks: the process table, the folders of desktop entries and
// programs, the X display and the control groups. Tests hand in fixtures; the shipped program takes the
// session's.
struct DesktopSources {
    std::string procRoot = "/proc";
    EntryFolders folders;
    std::optional<std::string> display; // an X display name; none without one
    // The Wayland compositor's socket (WAYLAND_DISPLAY); none outside a Wayland session.
    std::optional<std::string> waylandDisplay;
    // sway's IPC socket (SWAYSOCK), which names each window's process; none under other desktops.
    std::optional<std::string> swaySocket;
    // The control-group hierarchies that carry systemd's units, the unified one first.
    std::vector<std::string> controlGroupHierarchies;

    // This session's: /proc, the XDG data folders and PATH, DISPLAY, WAYLAND_DISPLAY and SWAYSOCK, and the
    // mounted hierarchies.
    static DesktopSources fromEnvironment();
};

} // namespace jm::platform
