#include "platform/session/HistoryAccess.h"

#include "base/Paths.h"
#include "platform/session/UserFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace jm::platform {

namespace {

constexpr mode_t historyFolderMode = 0700;
constexpr mode_t lockFileMode = 0600;

// mkdir -p: creates each missing folder of `path` with `mode`; a folder that exists, or a link to
// one, is accepted as it is. 0, or the errno of the step that failed.
int createFolderWithParents(const std::string& path, mode_t mode)
{
    std::string partial;
    for (const auto& component : pathComponents(path)) {
        partial = partial.empty() ? component : appendingPathComponent(partial, component);
        if (::mkdir(partial.c_str(), mode) == 0)
            continue;
        int error = errno;
        struct stat status { };
        if (error != EEXIST || ::stat(partial.c_str(), &status) != 0)
            return error;
        if (!S_ISDIR(status.st_mode))
            return ENOTDIR;
    }
    return 0;
}

HistoryAccess failure(const char* sentence)
{
    HistoryAccess access;
    access.failureMessage = sentence;
    return access;
}

struct ProcessHistoryAccess {
    std::optional<std::string> failureMessage;
    UniqueFd lock; // never closed: the kernel drops the lock when the process ends
    std::optional<RaiseListener> raiseListener;
};

ProcessHistoryAccess& processHistoryAccess()
{
    // Never destroyed, so the lock outlives every destructor that runs at exit.
    static auto* access = new ProcessHistoryAccess;
    return *access;
}

// The raise channel lives in the user's private temporary folder. When that cannot be had (another
// user holds its place, for one), the copy says so on its standard error instead of ending or
// starting without a word.
std::optional<PrivateFolder> raiseChannelFolder(const char* consequence)
{
    auto temporary = openPrivateTemporaryFolder();
    if (!temporary.folder)
        static_cast<void>(std::fprintf(stderr, "%s %s\n", temporary.error.c_str(), consequence));
    return std::move(temporary.folder);
}

void askRunningCopyToRaise()
{
    if (auto folder = raiseChannelFolder("Joulemarks is already running, and this start could not ask it to "
                                         "come to the front."))
        requestRaise(*folder);
}

} // namespace

int openExclusiveLockFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT | O_CLOEXEC, lockFileMode));
    if (!fd)
        return -1;
    struct stat status { };
    bool sound = ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && status.st_nlink == 1;
    if (!sound || ::fchmod(fd.get(), lockFileMode) != 0)
        return -1;
    return fd.release();
}

HistoryAccess secureHistoryAccess(const std::optional<std::string>& applicationSupport)
{
    if (!applicationSupport)
        return failure(historyFolderFailure);
    std::string folder = appendingPathComponent(*applicationSupport, historyFolderName);
    if (createFolderWithParents(folder, historyFolderMode) != 0)
        return failure(historyFolderFailure);
    UniqueFd lock(openExclusiveLockFile(appendingPathComponent(folder, historyLockFileName)));
    if (!lock)
        return failure(historyLockFileFailure);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            HistoryAccess access;
            access.outcome = HistoryAccess::Outcome::heldElsewhere;
            return access;
        }
        return failure(historyLockFailure);
    }
    HistoryAccess access;
    access.outcome = HistoryAccess::Outcome::locked;
    access.lock = std::move(lock);
    return access;
}

bool acquireHistoryAccess()
{
    auto& process = processHistoryAccess();
    // Once per process: a second lock attempt here would find this very process holding it.
    if (process.lock || process.failureMessage)
        return true;
    auto access = secureHistoryAccess(applicationSupportFolder());
    switch (access.outcome) {
    case HistoryAccess::Outcome::heldElsewhere:
        askRunningCopyToRaise();
        return false;
    case HistoryAccess::Outcome::failed:
        process.failureMessage = access.failureMessage;
        return true;
    case HistoryAccess::Outcome::locked:
        break;
    }
    process.lock = std::move(access.lock);
    // Listening at once, before any window exists, narrows the moment in which a second copy
    // finds the lock taken but nobody to ask; the second copy waits out the rest.
    if (auto folder = raiseChannelFolder("Starting Joulemarks again will not bring this copy to the front."))
        process.raiseListener = RaiseListener::listen(*folder);
    return true;
}

const std::optional<std::string>& historyAccessFailureMessage()
{
    return processHistoryAccess().failureMessage;
}

RaiseListener* historyRaiseListener()
{
    auto& listener = processHistoryAccess().raiseListener;
    return listener ? &*listener : nullptr;
}

std::string historyDatabasePath(const std::optional<std::string>& applicationSupport)
{
    if (!applicationSupport)
        throw std::system_error(ENOENT, std::generic_category(), "no Application Support folder is known");
    std::string folder = appendingPathComponent(*applicationSupport, historyFolderName);
    if (int error = createFolderWithParents(folder, historyFolderMode))
        throw std::system_error(error, std::generic_category(), "could not create the history folder");
    if (::chmod(folder.c_str(), historyFolderMode) != 0)
        throw std::system_error(errno, std::generic_category(), "could not make the history folder private");
    return appendingPathComponent(folder, historyDatabaseName);
}

std::string historyDatabasePath()
{
    return historyDatabasePath(applicationSupportFolder());
}

} // namespace jm::platform
