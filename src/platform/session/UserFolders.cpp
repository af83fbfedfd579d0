#include "platform/session/UserFolders.h"

#include "platform/UserHome.h"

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

} // namespace jm::platform
