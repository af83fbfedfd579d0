#pragma once

#include <optional>
#include <string>

namespace jm::platform {

// Where this user's folders are, from the environment the desktop gives every program. Relative
// paths in these variables are ignored, as the desktop's base-folder rules require.

// The folder of per-user application data, the Linux counterpart of Application Support:
// $XDG_DATA_HOME, else ".local/share" in the home folder ($HOME, else the user database). None when
// no home is known, or when another user could write into that folder. Nothing is created.
std::optional<std::string> applicationSupportFolder();

// $XDG_RUNTIME_DIR: the user's own folder for sockets and other files that live as long as the
// login. None when it is not set.
std::optional<std::string> runtimeFolder();

// The folder every user shares for temporary files: $TMPDIR, else "/tmp".
std::string sharedTemporaryFolder();

// How this user is named to the machine's tools: the account's name in the user database, else
// the user id in decimal.
std::string accountName();

} // namespace jm::platform
