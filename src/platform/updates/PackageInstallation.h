#pragma once

#include <string>

namespace jm::platform {

// The package that ships the program, and the folder where dpkg keeps each installed package's
// file list.
inline constexpr const char* programPackageName = "joulemarks";
inline constexpr const char* dpkgInfoFolder = "/var/lib/dpkg/info";

// True when dpkg records `package` as installed with `executable` among its files, so that updating
// the package updates this very program. A copy run from a build folder, or a package that is only
// unpacked elsewhere, is not installed as the package. Paths are compared by the file they name, so
// a link on the way (a merged /usr, say) does not matter. Anything unreadable reads as false.
bool isInstalledAsPackage(const std::string& executable, const std::string& package = programPackageName,
    const std::string& infoFolder = dpkgInfoFolder);

// The running program's own executable, resolved; empty when it cannot be read.
std::string runningExecutable();

} // namespace jm::platform
