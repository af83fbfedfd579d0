#pragma once

#include "base/UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace jm::platform {

// An administrator's approval of one user for enhanced detail: a file named after the user's
// numeric id in a folder that only root can write. The record outlives registration, removal and
// upgrades of the package; only root (or purging the package) takes it away.
inline constexpr const char* approvalRecordFolder = "/var/lib/joulemarks/approved-users";

// The record's path for a user under a folder (the real folder, or a test's).
std::string approvalRecordPath(uid_t user, const std::string& folder = approvalRecordFolder);

// True only when the record is a regular file owned by root, writable by nobody else, in a folder
// chain that only root can write, from "/" down. Anything else, or an error, reads as not approved.
bool isUserApproved(uid_t user, const std::string& folder = approvalRecordFolder);

// Tells when a record in the approval folder may have been added, removed or replaced, so that a
// service can look again at whom it serves without looking on a schedule. The folder is watched
// once it exists; `watch` again after the folder was made, or after it went and came back.
class ApprovalFolderWatch {
public:
    explicit ApprovalFolderWatch(std::string folder);

    // Starts watching when not yet watching; false when the folder cannot be watched (yet).
    bool watch();
    // Readable when something may have changed; -1 when no watch could be made at all.
    int fd() const { return notifications_ ? notifications_.get() : -1; }
    // Reads what is pending; true when anything in the folder may have changed.
    bool takeChanges();

private:
    std::string folder_;
    UniqueFd notifications_;
    int watch_ = -1;
};

} // namespace jm::platform
