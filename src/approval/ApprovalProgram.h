#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm::approval {

// JoulemarksApproval's command line: exactly one word.
//   grant    approves the user that pkexec acts for
//   revoke   takes that user's approval away
enum class ApprovalAction { grant, revoke };

// Exit statuses.
inline constexpr int approvalDone = 0;
inline constexpr int approvalFailed = 1; // the record could not be written or removed
inline constexpr int approvalUsage = 64; // not exactly one of the two words
inline constexpr int approvalRefused = 78; // not root through pkexec, not in its bundle, no such user

// The program's code-signing identifier, built into its identity note.
inline constexpr const char* approvalIdentifier = "JoulemarksApproval";

std::optional<ApprovalAction> parseApprovalAction(const std::vector<std::string>& arguments);

// The user a pkexec run acts for, from the PKEXEC_UID that pkexec sets: a plain decimal user id
// that names an account of this machine. None for anything else, or when the variable is absent
// (the program was not started through pkexec).
std::optional<uid_t> userForPkexecUid(const char* pkexecUid);

// Where this copy of the program may change approvals: its own file lies at
// <bundle>.app/Contents/Library/HelperTools/JoulemarksApproval and meets its own requirement, and
// the bundle meets the application's; both include that only root can have written the files and
// every folder above them. Returns a line saying what failed, or none when all pass.
std::optional<std::string> placementFailure(const std::string& ownExecutable);

// The whole program: checks, then changes the record. Prints nothing on success and one line on
// standard error otherwise; the record's folder is the machine's.
int runApproval(const std::vector<std::string>& arguments);

} // namespace jm::approval
