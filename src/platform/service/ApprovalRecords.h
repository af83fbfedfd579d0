#pragma once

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

} // namespace jm::platform
