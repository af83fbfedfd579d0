#include "platform/session/UserFolders.h"

#include "base/Paths.h"
#include "base/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace jm::platform {

namespace {

std::optional<std::string> absolutePathIn(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value || !startsWith(value, "/"))
        return std::nullopt;
    return standardizePath(value);
}

std::optional<std::string> homeFolder()
{
    if (auto home = absolutePathIn("HOME"))
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir || !startsWith(found->pw_dir, "/"))
        return std::nullopt;
    return standardizePath(found->pw_dir);
}

} // namespace

std::optional<std::string> applicationSupportFolder()
{
    if (auto dataHome = absolutePathIn("XDG_DATA_HOME"))
        return dataHome;
    auto home = homeFolder();
    if (!home)
        return std::nullopt;
    return appendingPathComponent(*home, ".local/share");
}

std::optional<std::string> runtimeFolder()
{
    return absolutePathIn("XDG_RUNTIME_DIR");
}

std::string sharedTemporaryFolder()
{
    return absolutePathIn("TMPDIR").value_or("/tmp");
}

} // namespace jm::platform
