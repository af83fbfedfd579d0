#pragma once

#include <optional>
#include <string>
#include <vector>

#include <pwd.h>

namespace jm::platform {

// Where this user's own folders start, read the same way by everything that keeps a file there,
// so that the history and the settings never disagree about whose home it is.

// An absolute path from the environment variable, standardized; none when it is unset or relative
// (the desktop's base-folder rules ignore relative paths).
std::optional<std::string> absolutePathInEnvironment(const char* variable);

// The real user's entry in the user database, kept in this object's own buffer.
class AccountEntry {
public:
    // The entry, or null when the database has none for this user.
    const passwd* read();

private:
    std::vector<char> buffer_ = std::vector<char>(16384);
    passwd entry_ {};
};

// The home folder: $HOME when it is an absolute path, else the user database's entry for the
// real user. None when neither gives one.
std::optional<std::string> homeFolder();

// "$`variable`", else `fallback` below the home folder; none when the folder another user could
// write into (see `isClosedToOtherWriters`), or when no home is known.
std::optional<std::string> baseFolder(const char* variable, const char* fallback);

// False when another user could write into the folder: it belongs to neither the effective user
// nor root, or others may write into it, or a group other than the user's own may. A folder that
// does not exist yet is closed: whoever creates it owns it.
bool isClosedToOtherWriters(const std::string& folder);

} // namespace jm::platform
