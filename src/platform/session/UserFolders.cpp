/*
 * Looks up this user's folders in the environment and the account's name in the user database,
 * keeping no state between calls.
 */
#include "platform/session/UserFolders.h"

#include "platform/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <string>

namespace jm::platform {

std::optional<std::string> applicationSupportFolder()
{
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> runtimeFolder()
{
    return absolutePathInEnvironment("XDG_RUNTIME_DIR");
}

std::string sharedTemporaryFolder()
{
    return absolutePathInEnvironment("TMPDIR").value_or("/tmp");
}

std::string accountName()
{
    AccountEntry account;
    const passwd* found = account.read();
    // No entry, a null name and an empty name all fall back to the id, so user 1000 without an
    // entry gives "1000".
    return found && found->pw_name && *found->pw_name ? std::string(found->pw_name)
                                                      : std::to_string(::getuid());
}

} // namespace jm::platform
