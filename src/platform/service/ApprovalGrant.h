#pragma once

#include "platform/service/ApprovalRecords.h"

#include <sys/types.h>

#include <string>

namespace jm::platform {

// How a change to an approval record ended; `failure` is one plain line when it did not succeed.
struct ApprovalChange {
    bool succeeded = false;
    std::string failure;
    // For a removal: a record was there and is gone now. Taking away what was not there succeeds
    // all the same, so that a user can always withdraw, but says so here.
    bool removed = false;

    explicit operator bool() const { return succeeded; }
};

// Approves a user: writes its record (see ApprovalRecords.h), owned by root and readable by all,
// making the folder and its parent (0755, root's) when they are missing. The record replaces
// whatever stood at its name, a symbolic link included, without writing through it, and appears
// whole or not at all. Refuses, and writes nothing, when the folder chain is not protected from
// users, since such a record would approve nobody. Only root can succeed.
ApprovalChange grantApproval(uid_t user, const std::string& folder = approvalRecordFolder);

// Takes a user's approval away: removes the record, whatever stands at its name. A record that is
// not there is already gone, which counts as success with `removed` false.
ApprovalChange revokeApproval(uid_t user, const std::string& folder = approvalRecordFolder);

} // namespace jm::platform
