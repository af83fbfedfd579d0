#pragma once

#include "platform/desktop/Bundles.h"
#include "platform/desktop/ControlGroups.h"
#include "platform/desktop/DesktopSources.h"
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
    // the process whose class names one; the one user-facing entry that starts its executable.
    std::optional<std::string> owningEntryPath(
        std::int32_t pid, const std::optional<std::string>& executablePath) override;

    // The three steps one by one, for the workspace and for tests.
    std::optional<std::string> entryOfUnits(std::int32_t pid);
    std::optional<std::string> entryOfWindows(std::int32_t pid);
    std::optional<std::string> entryOfExecutable(const std::optional<std::string>& executablePath);

    const InstalledEntries& entries();
    // The windows of the display by owning process; empty without a display.
    const std::unordered_map<std::int32_t, std::vector<X11Display::Window>>& windowsByProcess();
    // Windows a caller already read from its own connection, so that the catalog needs none.
    void useWindows(const std::vector<X11Display::Window>& windows);

private:
    std::optional<BundleInfo> openEntry(const std::string& path);

    DesktopSources sources_;
    std::shared_ptr<const InstalledEntries> entries_;
    std::optional<ApplicationGroupIndex> groups_;
    std::optional<std::unordered_map<std::int32_t, std::vector<X11Display::Window>>> windows_;
    std::unordered_map<std::int32_t, std::optional<std::string>> owners_;
    std::unordered_map<std::string, std::optional<BundleInfo>> opened_;
};

// A bundle's metadata from an ".app" folder; none when the path is no folder.
std::optional<BundleInfo> readApplicationFolder(const std::string& path);

// The bundle metadata of a desktop entry.
BundleInfo bundleInfoOfEntry(const DesktopEntry& entry);

} // namespace jm::platform
