#include "platform/session/PrivateFolder.h"

#include "base/Paths.h"
#include "platform/Files.h"
#include "platform/session/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace jm::platform {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

PrivateFolderOpening refusal(const std::string& path, const char* reason)
{
    return {std::nullopt, "The private folder " + path + " " + reason + ", so Joulemarks does not use it."};
}

bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

// A new file beside `name`, hidden and with a random ending, created where nothing stood.
std::optional<std::pair<UniqueFd, std::string>> createTemporaryFile(int folder, std::string_view name)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        static_cast<void>(std::snprintf(suffix, sizeof suffix, "%08x", random())); // always eight digits
        std::string temporary = "." + std::string(name) + "-" + suffix;
        UniqueFd fd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            privateFileMode));
        if (fd)
            return std::pair {std::move(fd), std::move(temporary)};
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// True when `path` is a folder of the effective user's that nobody else may enter.
bool isOwnClosedFolder(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
        && (status.st_mode & 077) == 0;
}

} // namespace

PrivateFolderOpening PrivateFolder::open(const std::string& path)
{
    if (::mkdir(path.c_str(), privateFolderMode) != 0 && errno != EEXIST)
        return refusal(path, "cannot be created");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // A link to a folder fails as "not a folder" under these flags; say what it is.
        struct stat link { };
        if (errno == ELOOP || (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)))
            return refusal(path, "is a symbolic link");
        if (errno == ENOTDIR)
            return refusal(path, "is not a folder");
        return refusal(path, "cannot be opened");
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0)
        return refusal(path, "cannot be examined");
    if (status.st_uid != ::geteuid())
        return refusal(path, "belongs to another user");
    if ((status.st_mode & 07777) != privateFolderMode && ::fchmod(fd.get(), privateFolderMode) != 0)
        return refusal(path, "cannot be made private");
    return {PrivateFolder(path, std::move(fd)), {}};
}

bool PrivateFolder::writeFileAtomically(std::string_view name, std::string_view contents) const
{
    if (!isPlainName(name))
        return false;
    auto created = createTemporaryFile(fd_.get(), name);
    if (!created)
        return false;
    auto& [file, temporary] = *created;
    // The creation mode passes through the umask; the file must end up 0600 whatever it is.
    bool written = ::fchmod(file.get(), privateFileMode) == 0 && writeAll(file.get(), contents)
        && ::fsync(file.get()) == 0;
    int closed = ::close(file.release());
    if (!written || closed != 0
        || ::renameat(fd_.get(), temporary.c_str(), fd_.get(), std::string(name).c_str()) != 0) {
        ::unlinkat(fd_.get(), temporary.c_str(), 0);
        return false;
    }
    // The rename itself lasts once the folder is synced; the file is whole either way.
    ::fsync(fd_.get());
    return true;
}

std::string privateTemporaryFolderPath(
    const std::optional<std::string>& runtimeFolder, const std::string& sharedTemporaryFolder)
{
    if (runtimeFolder && isOwnClosedFolder(*runtimeFolder))
        return appendingPathComponent(*runtimeFolder, "joulemarks");
    return appendingPathComponent(sharedTemporaryFolder, "joulemarks-" + std::to_string(::geteuid()));
}

PrivateFolderOpening openPrivateTemporaryFolder()
{
    return PrivateFolder::open(privateTemporaryFolderPath(runtimeFolder(), sharedTemporaryFolder()));
}

} // namespace jm::platform
