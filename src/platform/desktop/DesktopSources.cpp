#include "platform/desktop/DesktopSources.h"

#include "platform/desktop/ControlGroups.h"

#include <cstdlib>

namespace jm::platform {

DesktopSources DesktopSources::fromEnvironment()
{
    DesktopSources sources;
    sources.folders = entryFoldersFromEnvironment();
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        sources.display = display;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        sources.waylandDisplay = wayland;
    if (const char* sway = std::getenv("SWAYSOCK"); sway && *sway == '/')
        sources.swaySocket = sway;
    sources.controlGroupHierarchies = platform::controlGroupHierarchies();
    return sources;
}

} // namespace jm::platform
