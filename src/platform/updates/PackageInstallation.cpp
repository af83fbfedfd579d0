#include "platform/updates/PackageInstallation.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

namespace jm::platform {

namespace {

// The longest file list dpkg writes for a package of ours is a few kilobytes; a desktop
// application with its resources stays far below this.
constexpr std::size_t fileListLimit = 16u << 20;

// "joulemarks.list", or "joulemarks:amd64.list" for a package that can be installed for several
// architectures at once.
std::vector<std::string> fileLists(const std::string& package, const std::string& infoFolder)
{
    std::vector<std::string> lists;
    DIR* folder = ::opendir(infoFolder.c_str());
    if (!folder)
        return lists;
    while (const dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name == package + ".list" || (startsWith(name, package + ":") && endsWith(name, ".list")))
            lists.push_back(appendingPathComponent(infoFolder, name));
    }
    ::closedir(folder);
    return lists;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// dpkg lists every file and folder of the package, one absolute path a line.
bool listNamesFile(const std::string& list, const struct stat& target, const std::string& targetName)
{
    auto text = readSmallFile(list, fileListLimit);
    if (!text)
        return false;
    for (auto line : splitText(*text, '\n')) {
        if (line.empty() || lastPathComponent(line) != targetName)
            continue;
        struct stat listed { };
        if (::stat(std::string(line).c_str(), &listed) == 0 && sameFile(listed, target))
            return true;
    }
    return false;
}

} // namespace

bool isInstalledAsPackage(
    const std::string& executable, const std::string& package, const std::string& infoFolder)
{
    struct stat target { };
    if (executable.empty() || ::stat(executable.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return false;
    std::string name = lastPathComponent(executable);
    for (const auto& list : fileLists(package, infoFolder))
        if (listNamesFile(list, target, name))
            return true;
    return false;
}

std::string runningExecutable()
{
    return readLink("/proc/self/exe").value_or(std::string());
}

} // namespace jm::platform
