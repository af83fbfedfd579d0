#pragma once

#include "platform/desktop/DesktopEntry.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm::platform {

// The desktop entries installed in a list of data folders (highest precedence first, each holding
// an "applications" folder), as one consistent picture: each entry id once, from the folder that
// takes precedence; an entry marked Hidden counts as deleted, as the desktop entry rules say.
// Immutable once built, so any number of threads may read one.
class InstalledEntries {
public:
    InstalledEntries(std::vector<DesktopEntry> entries, std::vector<std::string> programDirectories);

    const std::vector<DesktopEntry>& entries() const { return entries_; }

    // The entry with this id (without ".desktop"); null when none is installed.
    const DesktopEntry* withId(const std::string& id) const;
    // The entry installed at this file; null when the file is no installed entry.
    const DesktopEntry* atPath(const std::string& path) const;

    // The entry a window's class names: its StartupWMClass equals the class or the instance, else
    // its id equals one of them ignoring case. Null when none does, or several do alike.
    const DesktopEntry* namedByWindowClass(const std::string& instance, const std::string& className) const;

    // The one user-facing entry whose program is this executable (symbolic links resolved, the
    // program looked up on the path). Null when none or several start it, or when it is an
    // interpreter or launcher, which starts too many things to say which.
    const DesktopEntry* startingExecutable(const std::string& executablePath) const;

    // The entry a Wayland window's app id names, in order: its StartupWMClass equals the app id;
    // its id equals it ignoring case; the last dot-separated part of its id does, or its id is the
    // last part of the app id; the name of the program its Exec starts does (never an interpreter
    // or launcher). The first rule any entry meets decides: null when several meet it alike, or
    // none meets any.
    const DesktopEntry* namedByAppId(const std::string& appId) const;

    // The program an entry starts, symbolic links resolved and looked up on the path; none when it
    // cannot be found or is an interpreter or launcher.
    std::optional<std::string> programOf(const DesktopEntry& entry) const;

private:
    void indexPrograms() const;

    std::vector<DesktopEntry> entries_;
    std::vector<std::string> programDirectories_;
    std::unordered_map<std::string, std::size_t> byId_;
    std::unordered_map<std::string, std::size_t> byPath_;
    std::unordered_map<std::string, std::vector<std::size_t>> byWindowClass_;
    std::unordered_map<std::string, std::vector<std::size_t>> byLowercaseId_;
    // Resolving every program touches the file system, and only processes that nothing else
    // places need it: built at the first such question.
    mutable std::once_flag programsIndexed_;
    mutable std::unordered_map<std::string, std::vector<std::size_t>> byProgram_;
};

// Where desktop entries and programs are looked up.
struct EntryFolders {
    std::vector<std::string> dataDirectories; // XDG_DATA_HOME, then XDG_DATA_DIRS
    std::vector<std::string> programDirectories; // PATH
    bool operator==(const EntryFolders&) const = default;
};

// The folders of this session's environment, with the defaults the XDG rules give.
EntryFolders entryFoldersFromEnvironment();

// The installed entries now. The picture is shared process-wide and rebuilt only when an entry
// file or a program folder changed (checked by listing the folders and comparing each file's
// identity, size and modification time), and an unchanged file is never parsed twice. Safe to call
// from any thread.
std::shared_ptr<const InstalledEntries> installedEntries(const EntryFolders& folders);

// The id an entry file at this path has: its path below the first data folder's "applications"
// folder that holds it, "/" written as "-", without ".desktop". None outside them.
std::optional<std::string> entryIdOfPath(
    const std::string& path, const std::vector<std::string>& dataDirectories);

} // namespace jm::platform
