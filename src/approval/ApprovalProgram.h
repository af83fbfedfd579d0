#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm::approval {

// JoulemarksApproval's command line, run as root:
//   grant         approves the user that pkexec acts for (polkit asks an administrator)
//   grant USER    approves the named user (an administrator's action: through pkexec polkit asks
//                 for an administrator; root may also run it directly, as with sudo where no
//                 polkit agent can ask)
//   withdraw      takes that user's own approval away (polkit lets every user do this for
//                 themselves, without a password)
//   revoke USER   takes the named user's approval away (an administrator's action, asked for as
//                 grant USER is) and says whose it took.
// USER is an account's name or a user id, the latter for revoke also for an account that no
// longer exists; see `namedSubject` for a name that is a number.
enum class ApprovalAction { grant, withdraw, revoke };

struct ApprovalCommand {
    ApprovalAction action;
    std::string user; // the named USER; empty where pkexec names the user
};

// Exit statuses.
inline constexpr int approvalDone = 0;
inline constexpr int approvalFailed = 1; // the record could not be written or removed
inline constexpr int approvalNothingToRevoke = 2; // revoke: the user had no approval
inline constexpr int approvalUsage = 64; // not one of the three forms
inline constexpr int approvalRefused = 78; // not root, no user named, not in its bundle, no such user

// The program's code-signing identifier, built into its identity note.
inline constexpr const char* approvalIdentifier = "JoulemarksApproval";

// The words after the program's name; none for anything but the four forms exactly. Since polkit
// tells the forms apart by their first word alone, nothing may follow "withdraw", which polkit
// grants every user for themselves; "grant USER" falls under the administrator's approval.
std::optional<ApprovalCommand> parseApprovalCommand(const std::vector<std::string>& arguments);

// Whom a named USER names, with the account's name where there is one.
struct ApprovalSubject {
    uid_t user = 0;
    std::optional<std::string> accountName;
};

// A plain decimal number is a user id, whether or not an account has it. Only when no account has
// that id and no approval record is kept for it is the number taken as an account's name, for an
// account whose name is a number. When it is both the id of an account or record and the name of
// an account with another id, it is an error, not a guess: the administrator names either by its
// other form. Anything else is an account's name. None, with `why`, when nobody is named.
std::optional<ApprovalSubject> namedSubject(
    const std::string& argument, const std::string& approvalFolder, std::string& why);

// "alice (1001)", or "user id 55555" without an account.
std::string describeSubject(const ApprovalSubject& subject);

// The user a pkexec run acts for, from the PKEXEC_UID that pkexec sets: a plain decimal user id
// that names an account of this machine. None for anything else, or when the variable is absent
// (the program was not started through pkexec).
std::optional<uid_t> userForPkexecUid(const char* pkexecUid);

// Where this copy of the program may change approvals: its own file lies at
// <bundle>.app/Contents/Library/HelperTools/JoulemarksApproval and meets its own requirement, and
// the bundle meets the application's; both include that only root can have written the files and
// every folder above them. Returns a line saying what failed, or none when all pass.
std::optional<std::string> placementFailure(const std::string& ownExecutable);

// The whole program: checks, then changes the record. Prints one line on standard error when it
// fails; on success revoke prints whose approval it took away, grant USER whom it approved, the
// others nothing. The record's folder is the machine's.
int runApproval(const std::vector<std::string>& arguments);

} // namespace jm::approval
