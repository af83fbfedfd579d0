#include "platform/service/ApprovalRecords.h"

#include "platform/Files.h"

#include <sys/stat.h>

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

} // namespace jm::platform
