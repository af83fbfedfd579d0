#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// What the application layer reads of one desktop entry file.
struct DesktopEntry {
    std::string path;
    // The desktop entry id without ".desktop": the path below an "applications" folder of the data
    // folders with "/" written as "-". None for a file outside them.
    std::optional<std::string> id;
    std::optional<std::string> name; // Name, in the user's language
    std::optional<std::string> icon;
    std::optional<std::string> startupWindowClass; // StartupWMClass
    // The program that Exec starts, as written there (a name looked up on the path, or a path), past
    // any leading `env` and its assignments.
    std::optional<std::string> program;
    bool hidden = false;
    bool noDisplay = false;
    bool terminal = false;

    // Shown to users as an application of its own: in menus and launchers, in a window of its own.
    bool isUserFacing() const { return !hidden && !noDisplay && !terminal; }
};

// Reads an entry file. None when it is no readable desktop entry of type Application, or no regular
// file of at most 1 MiB. Empty texts, and texts longer than 4,096 bytes, read as absent.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::optional<std::string> id);

// The program an Exec line starts, past `env` and its VAR=value assignments; none when the line
// cannot be split into words or starts nothing.
std::optional<std::string> programOfExecLine(const std::string& exec);

// Interpreters, shells and launchers: programs that start other programs, so that an executable
// of theirs says nothing about which application runs. Version suffixes do not matter
// ("python3.11" is "python").
bool isInterpreterOrLauncher(const std::string& programPath);

} // namespace jm::platform
