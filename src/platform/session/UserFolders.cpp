#include "platform/session/UserFolders.h"

#include "base/Paths.h"
#include "base/Text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

// Calls `use` with this user's entry in the user database, or none.
template <typename Use> auto withOwnAccount(Use use)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    bool known = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    return use(known ? found : nullptr);
}

std::optional<std::string> homeFolder()
{
    if (auto home = absolutePathIn("HOME"))
        return home;
    return withOwnAccount([](const passwd* account) -> std::optional<std::string> {
        if (!account || !account->pw_dir || !startsWith(account->pw_dir, "/"))
            return std::nullopt;
        return standardizePath(account->pw_dir);
    });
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

std::string accountName()
{
    return withOwnAccount([](const passwd* account) {
        return account && account->pw_name && *account->pw_name ? std::string(account->pw_name)
                                                                : std::to_string(::getuid());
    });
}

} // namespace jm::platform
