#include "platform/service/ApprovalRecords.h"

#include "platform/Files.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace jm::platform {

std::string approvalRecordPath(uid_t user, const std::string& folder)
{
    return folder + "/" + std::to_string(user);
}

bool isUserApproved(uid_t user, const std::string& folder)
{
    std::string path = approvalRecordPath(user, folder);
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && isProtectedFromUsers(path);
}

ApprovalFolderWatch::ApprovalFolderWatch(std::string folder)
    : folder_(std::move(folder))
    , notifications_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{ }

bool ApprovalFolderWatch::watch()
{
    if (watch_ >= 0)
        return true;
    if (!notifications_)
        return false;
    // Records are written beside their place and renamed into it, and removed by unlinking; the
    // folder's own removal or move ends the watch.
    constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
        | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    watch_ = ::inotify_add_watch(notifications_.get(), folder_.c_str(), changes);
    return watch_ >= 0;
}

bool ApprovalFolderWatch::takeChanges()
{
    if (!notifications_)
        return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        auto count = ::read(notifications_.get(), buffer, sizeof buffer);
        if (count <= 0)
            break;
        changed = true;
        for (std::size_t offset = 0; offset + sizeof(inotify_event) <= std::size_t(count);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A late end of a watch replaced since is no end of the current one.
            if (event->wd == watch_ && (event->mask & (IN_IGNORED | IN_MOVE_SELF))) {
                if (event->mask & IN_MOVE_SELF)
                    ::inotify_rm_watch(notifications_.get(), watch_);
                watch_ = -1;
            }
            offset += sizeof(inotify_event) + event->len;
        }
    }
    return changed;
}

} // namespace jm::platform
