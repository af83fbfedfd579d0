#pragma once

#include "enhanced/HelperRegistration.h"
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace jm::testing {

// Makes a fresh folder in the test's build folder, readable by all, for a bundle whose helper
// file must pass the helper requirement. The file must be owned by root and every folder above it
// writable by root alone, so such a test needs root and a build folder no user can change: where
// either is missing this makes no folder and says why the test skips.
inline std::optional<std::string> makeHelperFolder(const std::string& prefix, std::string& folder)
{
    if (::geteuid() != 0)
        return "skipped: the helper file must be owned by root to pass its check, which needs root";
    std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "make the helper folder");
    folder = pattern;
    ::chmod(folder.c_str(), 0755);
    if (!platform::isProtectedFromUsers(folder))
        return "skipped: the build folder " + folder
            + " lies under a folder users can write, so no helper file in it can pass its check";
    return std::nullopt;
}

// Installs `program` as the bundle's helper file, in place of any before it.
inline void installHelperFile(const std::string& bundle, const std::string& program)
{
    std::string helper = helperExecutablePath(bundle);
    std::filesystem::create_directories(std::filesystem::path(helper).parent_path());
    std::filesystem::copy_file(program, helper, std::filesystem::copy_options::overwrite_existing);
    ::chmod(helper.c_str(), 0755);
}

} // namespace jm::testing
