#pragma once

#include "platform/desktop/Bundles.h"
#include "platform/desktop/ControlGroups.h"
#include "platform/desktop/DesktopSources.h"
#include "platform/desktop/WaylandToplevels.h"
#include "platform/desktop/X11Display.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace jm::platform {

// The catalog of one capture. It is made afresh for each, so a bundle or entry replaced on disk is
// read afresh; what stays valid between captures (the parsed entries, keyed by file identity and
// modification time) is shared process-wide. Every answer is worked out at the first question that
// needs it and kept for the catalog's life: the installed entries at the first question about one,
// the groups of application units at the first question about a unit, the windows of the display
// only when a process is not placed by its unit.
//
// Not thread-safe: one capture asks one catalog from one thread.
class SystemBundleCatalog final : public BundleCatalog {
public:
    explicit SystemBundleCatalog(DesktopSources sources);

    // An ".app" folder (its Contents/Info.plist, XML or binary, may be missing: the folder still
    // opens, without names), or a desktop entry file.
    std::optional<BundleInfo> open(const std::string& bundlePath) override;

    // In order: the nearest systemd unit of the process that names an installed entry; a window of
    // the process whose class names one; the one user-facing entry that starts its program. A
    // process with a window that none of them places is its program's own: the answer is then the
    // program's standardized path, which opens as a bundle of its own (BundleInfo::isProgram).
    //
    // A process's program is its executable, or, where that is an interpreter, the script the
    // interpreter was started with (its command line names it).
    std::optional<std::string> owningEntryPath(
        std::int32_t pid, const std::optional<std::string>& executablePath) override;

    // A window of the process whose class (X11) or app id (Wayland) names an entry counts before its
    // unit when that entry starts the process's own executable: a program started from a terminal
    // that sits in an application unit is its own application, not the terminal's.

    // The three steps one by one, for the workspace and for tests.
    std::optional<std::string> entryOfUnits(std::int32_t pid);
    std::optional<std::string> entryOfWindows(std::int32_t pid);
    std::optional<std::string> entryOfExecutable(const std::optional<std::string>& executablePath);

    const InstalledEntries& entries();
    // The windows of the display by owning process; empty without a display.
    const std::unordered_map<std::int32_t, std::vector<X11Display::Window>>& windowsByProcess();
    // Windows a caller already read from its own connection, so that the catalog needs none.
    void useWindows(const std::vector<X11Display::Window>& windows);

    // A Wayland compositor's toplevels with the processes they are attributed to. A toplevel that
    // names its process (KWin) is that process's. Otherwise its app id names an entry
    // (InstalledEntries::namedByAppId), whose processes are those of its application units that run
    // its program (else the unit's oldest), or, with no such unit, the processes that run its
    // program outside the units of other entries of that program; an app id that names no entry
    // names the processes whose executable, or whose ".app" folder's identifier, it is, and one
    // whose entry has no process running names those whose ".app" folder's identifier it is. A
    // process that two such toplevels attribute to different owners is neither's, and those
    // toplevels are attributed to nobody: no owner is guessed. Empty pids: attributed to nobody.
    struct AttributedToplevel {
        WaylandToplevels::Toplevel toplevel;
        std::optional<std::string> entryPath;
        std::vector<std::int32_t> pids;
    };
    // The compositor's own process holds no application's window, whatever it draws.
    void useToplevels(std::vector<WaylandToplevels::Toplevel> toplevels,
        std::optional<std::int32_t> compositorProcess = std::nullopt);
    const std::vector<AttributedToplevel>& attributedToplevels();

private:
    std::optional<BundleInfo> openEntry(const std::string& path);
    std::optional<std::string> entryOfToplevels(std::int32_t pid);
    bool startsProgram(const std::string& entryPath, const std::optional<std::string>& program);
    std::optional<std::string> programOf(
        std::int32_t pid, const std::optional<std::string>& executablePath = std::nullopt);
    bool hasWindow(std::int32_t pid);
    bool namedByToplevels(const std::string& entryPath);
    std::vector<std::int32_t> processesOfEntry(const DesktopEntry& entry);
    std::vector<std::int32_t> processesNamedBy(const std::string& appId, bool bundlesOnly);
    const std::vector<std::pair<std::int32_t, std::string>>& executables();
    const ApplicationGroupIndex& groups();

    DesktopSources sources_;
    std::shared_ptr<const InstalledEntries> entries_;
    std::optional<ApplicationGroupIndex> groups_;
    std::optional<std::unordered_map<std::int32_t, std::vector<X11Display::Window>>> windows_;
    std::unordered_map<std::int32_t, std::optional<std::string>> owners_;
    std::unordered_map<std::string, std::optional<BundleInfo>> opened_;
    std::vector<WaylandToplevels::Toplevel> toplevels_;
    std::optional<std::int32_t> compositor_;
    std::unordered_map<std::int32_t, std::optional<std::string>> programs_;
    std::optional<std::vector<AttributedToplevel>> attributed_;
    std::optional<std::vector<std::pair<std::int32_t, std::string>>> executables_;
    std::unordered_map<std::int32_t, std::optional<std::string>> unitEntries_;
};

// The compositor's toplevels as a workspace last read them. The catalog of each capture, made on
// another thread, attributes them as the workspace did, so that a process's identity and its
// presence agree.
void publishToplevels(
    std::vector<WaylandToplevels::Toplevel> toplevels, std::optional<std::int32_t> compositorProcess);
std::pair<std::vector<WaylandToplevels::Toplevel>, std::optional<std::int32_t>> publishedToplevels();

// A bundle's metadata from an ".app" folder; none when the path is no folder.
std::optional<BundleInfo> readApplicationFolder(const std::string& path);

// A windowed program's own bundle: the file at the path, named by its last component; none when
// the path is no file.
std::optional<BundleInfo> readProgram(const std::string& path);

// The bundle metadata of a desktop entry.
BundleInfo bundleInfoOfEntry(const DesktopEntry& entry);

} // namespace jm::platform
