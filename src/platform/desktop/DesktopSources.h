#pragma once

#include "platform/desktop/InstalledEntries.h"

#include <optional>
#include <string>

namespace jm::platform {

// Where the application layer looks: the process table, the folders of desktop entries and
// programs, and the X display. Tests hand in fixtures; the shipped program takes the session's.
struct DesktopSources {
    std::string procRoot = "/proc";
    EntryFolders folders;
    std::optional<std::string> display; // an X display name; none without one

    // This session's: /proc, the XDG data folders and PATH, and DISPLAY.
    static DesktopSources fromEnvironment();
};

} // namespace jm::platform
