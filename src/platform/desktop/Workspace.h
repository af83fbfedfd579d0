#pragma once

#include "platform/desktop/DesktopSources.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// One running application as the desktop shows it.
//
// On this desktop an application is a process that a launcher started in an application unit of
// the user's service manager (app-….scope, app-….service, snap.….scope: the unit's oldest
// process), or a process that owns a managed top-level window: an X11 window's owner, the process
// a compositor names for its toplevel (KWin, and sway on its own socket), or the processes a
// toplevel's app id is attributed to where the compositor names none (other wlroots compositors;
// SystemBundleCatalog::attributedToplevels). This program's own process is one while its window is
// open, where nothing lists windows. The compositor's own process is none. Its fields:
// - bundlePath, bundleIdentifier and localizedName: the ".app" folder that holds its executable
//   with that folder's identifier and name, else the desktop entry that owns the process (the same
//   answer the bundle catalog gives identity) with the entry id and its Name in the user's
//   language; with neither, no bundle and the window's class as the name.
// - regularActivationPolicy: the application is one the user sees as such, in a window of its
//   own or in the launcher: it has a managed window, or its entry is user-facing (not Hidden,
//   NoDisplay or Terminal). A background unit with a NoDisplay entry is not regular.
// - isActive: it owns the active window: X11's _NET_ACTIVE_WINDOW with the owner known from the
//   X server, or the activated toplevel that a Wayland compositor reports, by the process it names
//   or the processes its app id is attributed to.
// - focusKnown: the desktop told which window has focus when the list was read. Under a Wayland
//   compositor that tells other programs nothing (GNOME), while the X server's active window is
//   none in a Wayland session (a native Wayland window has the focus), or while the activated
//   toplevel is attributed to no process (or could be two applications'), nobody knows: isActive
//   is then false for everyone and means nothing. A compositor that tells the focus and has no
//   toplevel activated knows that nobody has it.
// - terminated: the process ended while the list was being read.
struct WorkspaceApplication {
    std::int32_t pid = 0;
    bool terminated = false;
    bool regularActivationPolicy = false;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> bundlePath;
    std::optional<std::string> executablePath;
    std::optional<std::string> localizedName;
    bool isActive = false;
    bool focusKnown = false;
    bool operator==(const WorkspaceApplication&) const = default;
};

// What changed since the previous look.
struct WorkspaceChanges {
    bool launched = false; // an application unit or a process with a window appeared
    bool terminated = false; // one went away
    bool activated = false; // the active window's owner changed
    bool any() const { return launched || terminated || activated; }
};

// The desktop's running applications and the notice of their changes. Changes arrive as events
// (the root window's properties, unit folders appearing and going in the user's control-group
// tree); nothing polls, so between two changes nothing wakes. Without a display, a service manager
// or either, the list holds what is left (possibly nothing) and no notice ever comes; nothing
// fails. Used from one thread.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::vector<WorkspaceApplication> runningApplications() = 0;
    // A descriptor to wait on for readability; -1 when no change can ever be noticed.
    virtual int changeDescriptor() const = 0;
    // Takes every pending notice without waiting.
    virtual WorkspaceChanges takeChanges() = 0;
};

// Where a workspace looks besides the desktop sources: the control group of the user's service
// manager (user@UID.service), whose slices hold the application units; none without one.
struct WorkspaceSources {
    DesktopSources desktop;
    std::optional<std::string> userUnitsRoot;

    // This session's: the desktop sources of the environment and the service manager of this user
    // on the mounted control-group hierarchy.
    static WorkspaceSources fromEnvironment();
};

// Whether this program's own main window is open. Where the desktop lists no windows to other
// programs (a compositor without a toplevel list), this program still knows its own: while it is
// open the program is a running application with a window, as it would be in the desktop's list.
// Set from the thread that uses the workspace; a change is noticed as a launch or termination.
void setOwnWindowShown(bool shown);
bool ownWindowShown();

std::unique_ptr<Workspace> makeWorkspace(WorkspaceSources sources);
std::unique_ptr<Workspace> makeSystemWorkspace();

} // namespace jm::platform
