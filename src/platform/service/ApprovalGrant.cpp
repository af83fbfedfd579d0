#include "platform/service/ApprovalGrant.h"

#include "base/Paths.h"
#include "base/UniqueFd.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jm::platform {
namespace {

constexpr mode_t folderMode = 0755;
constexpr mode_t recordMode = 0644;
// What a record says to an administrator who looks into the folder; its presence is what counts.
constexpr std::string_view recordText = "approved\n";

ApprovalChange failed(const std::string& what)
{
    return ApprovalChange {false, what + ": " + std::strerror(errno)};
}

ApprovalChange refused(const std::string& what)
{
    return ApprovalChange {false, what};
}

// Makes each missing folder of `path` from the top down, 0755; an existing one is left as it is, and
// judged afterwards with the whole chain.
bool makeFolders(const std::string& path)
{
    std::string partial;
    for (const auto& component : pathComponents(path)) {
        partial = partial.empty() ? component : appendingPathComponent(partial, component);
        if (::mkdir(partial.c_str(), folderMode) == 0) {
            // Users read their own status through it, whatever the caller's umask was.
            if (::chmod(partial.c_str(), folderMode) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// A temporary name beside the record that no other writer picks at the same moment.
std::string temporaryName(uid_t user, int attempt)
{
    return "." + std::to_string(user) + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

UniqueFd createTemporary(int folder, uid_t user, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryName(user, attempt);
        UniqueFd fd(
            ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, recordMode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return UniqueFd();
}

} // namespace

ApprovalChange grantApproval(uid_t user, const std::string& folder)
{
    if (folder.empty() || folder.front() != '/')
        return refused("the approval folder " + folder + " is not an absolute path");
    if (!makeFolders(folder))
        return failed("the approval folder " + folder + " could not be made");
    if (!isProtectedFromUsers(folder))
        return refused("the approval folder " + folder
            + ", or a folder above it, can be changed by a user other than root");
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return failed("the approval folder " + folder + " could not be opened");
    std::string temporary;
    UniqueFd record = createTemporary(directory.get(), user, temporary);
    if (!record)
        return failed("the approval record could not be created");
    std::string name = std::to_string(user);
    // The mode is set explicitly: the caller's umask must not make the record unreadable.
    bool written = ::fchown(record.get(), 0, 0) == 0 && ::fchmod(record.get(), recordMode) == 0
        && writeAll(record.get(), recordText) && ::fsync(record.get()) == 0;
    if (!written || ::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
        auto result = failed("the approval record could not be written");
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        return result;
    }
    // The rename is what approves; make it outlive a crash.
    if (::fsync(directory.get()) != 0)
        return failed("the approval record could not be saved");
    if (!isUserApproved(user, folder))
        return refused("the approval record was written but does not count as an approval");
    return ApprovalChange {true, {}};
}

ApprovalChange revokeApproval(uid_t user, const std::string& folder)
{
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory)
        return errno == ENOENT ? ApprovalChange {true, {}}
                               : failed("the approval folder " + folder + " could not be opened");
    if (::unlinkat(directory.get(), std::to_string(user).c_str(), 0) != 0) {
        if (errno == ENOENT)
            return ApprovalChange {true, {}};
        return failed("the approval record could not be removed");
    }
    if (::fsync(directory.get()) != 0)
        return failed("the removal of the approval record could not be saved");
    return ApprovalChange {true, {}, true};
}

} // namespace jm::platform
