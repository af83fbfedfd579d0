/*
 * Finds the user's folders from the environment first and the user database second, then refuses a
 * base folder that others could write into. A relative path in a variable counts as unset, so the
 * next source is tried.
 */
#include "platform/UserHome.h"

#include "base/Paths.h"
#include "base/Text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace jm::platform {

std::optional<std::string> absolutePathInEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value || !startsWith(value, "/"))
        return std::nullopt;
    return standardizePath(value);
}

const passwd* AccountEntry::read()
{
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry_, buffer_.data(), buffer_.size(), &found) != 0)
        return nullptr;
    // A missing entry is no error to getpwuid_r: it returns 0 and leaves this null. The strings of
    // a found entry lie in buffer_, so they last only as long as this object and until its next
    // read.
    return found;
}

std::optional<std::string> homeFolder()
{
    if (auto home = absolutePathInEnvironment("HOME"))
        return home;
    AccountEntry account;
    const passwd* found = account.read();
    if (!found || !found->pw_dir || !startsWith(found->pw_dir, "/"))
        return std::nullopt;
    return standardizePath(found->pw_dir);
}

std::optional<std::string> baseFolder(const char* variable, const char* fallback)
{
    auto folder = absolutePathInEnvironment(variable);
    if (!folder) {
        auto home = homeFolder();
        if (!home)
            return std::nullopt;
        folder = appendingPathComponent(*home, fallback);
    }
    // A folder that fails here gives none; the fallback is not tried in its place.
    if (!isClosedToOtherWriters(*folder))
        return std::nullopt;
    return folder;
}

bool isClosedToOtherWriters(const std::string& folder)
{
    struct stat status { };
    if (::stat(folder.c_str(), &status) != 0)
        return errno == ENOENT;
    bool ownedSafely = status.st_uid == ::geteuid() || status.st_uid == 0;
    // Mode 0775 passes when the folder's group is the effective group and fails for another group.
    bool groupWrites = (status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid();
    return ownedSafely && (status.st_mode & S_IWOTH) == 0 && !groupWrites;
}

} // namespace jm::platform
