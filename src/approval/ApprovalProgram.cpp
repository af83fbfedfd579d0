#include "approval/ApprovalProgram.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "enhanced/SigningRequirement.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/processes/CurrentExecutable.h"
#include "platform/service/ApprovalGrant.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace jm::approval {
namespace {

// The account database is read with a buffer of its own size hint; this bounds a hint gone wrong.
constexpr long largestAccountBuffer = 1 << 20;

std::vector<char> accountBuffer()
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(hint > 0 && hint < largestAccountBuffer ? std::size_t(hint) : 16384);
}

// The name of the account with this id; none when no account has it.
std::optional<std::string> accountName(uid_t user)
{
    auto buffer = accountBuffer();
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::string(found->pw_name);
}

bool isAccount(uid_t user)
{
    return accountName(user).has_value();
}

// The id and name of the account of this name.
std::optional<std::pair<uid_t, std::string>> accountNamed(const std::string& name)
{
    auto buffer = accountBuffer();
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::pair(found->pw_uid, std::string(found->pw_name));
}

// Says why on standard error; the status tells the caller the rest even where that is closed.
void complain(const std::string& why)
{
    static_cast<void>(std::fprintf(stderr, "JoulemarksApproval: %s\n", why.c_str()));
}

int refuse(const std::string& why)
{
    complain(why);
    return approvalRefused;
}

} // namespace

std::optional<ApprovalCommand> parseApprovalCommand(const std::vector<std::string>& arguments)
{
    if (arguments.size() == 1 && arguments[0] == "grant")
        return ApprovalCommand {ApprovalAction::grant, {}};
    if (arguments.size() == 1 && arguments[0] == "withdraw")
        return ApprovalCommand {ApprovalAction::withdraw, {}};
    if (arguments.size() != 2 || arguments[1].empty())
        return std::nullopt;
    if (arguments[0] == "grant")
        return ApprovalCommand {ApprovalAction::grant, arguments[1]};
    if (arguments[0] == "revoke")
        return ApprovalCommand {ApprovalAction::revoke, arguments[1]};
    return std::nullopt;
}

std::optional<ApprovalSubject> namedSubject(
    const std::string& argument, const std::string& approvalFolder, std::string& why)
{
    auto named = accountNamed(argument);
    auto number = parseUnsigned(argument);
    // (uid_t)-1 is no user; "007" is no way of writing a user id.
    bool isUserId
        = number && *number < std::numeric_limits<uid_t>::max() && std::to_string(*number) == argument;
    if (!isUserId) {
        if (!named) {
            why = argument + " is no user of this machine";
            return std::nullopt;
        }
        return ApprovalSubject {named->first, named->second};
    }
    uid_t id = uid_t(*number);
    auto holder = accountName(id);
    struct stat record { };
    bool hasRecord = ::lstat(platform::approvalRecordPath(id, approvalFolder).c_str(), &record) == 0;
    if (named && named->first != id) {
        if (!holder && !hasRecord)
            return ApprovalSubject {named->first, named->second};
        why = argument + " is both user id " + argument + (holder ? " (" + *holder + ")" : std::string())
            + " and the name of the account with user id " + std::to_string(named->first)
            + "; name the one you mean by " + (holder ? *holder + " or " : std::string())
            + std::to_string(named->first) + " instead";
        return std::nullopt;
    }
    return ApprovalSubject {id, holder};
}

std::string describeSubject(const ApprovalSubject& subject)
{
    if (subject.accountName)
        return *subject.accountName + " (" + std::to_string(subject.user) + ")";
    return "user id " + std::to_string(subject.user);
}

std::optional<uid_t> userForPkexecUid(const char* pkexecUid)
{
    if (!pkexecUid)
        return std::nullopt;
    auto value = parseUnsigned(pkexecUid);
    // (uid_t)-1 is no user: it means "unchanged" to the system calls that take one.
    if (!value || *value >= std::numeric_limits<uid_t>::max())
        return std::nullopt;
    uid_t user = uid_t(*value);
    return isAccount(user) ? std::optional<uid_t>(user) : std::nullopt;
}

std::optional<std::string> placementFailure(const std::string& ownExecutable)
{
    auto components = pathComponents(ownExecutable);
    // "/", at least one folder for the bundle, then Contents/Library/HelperTools/JoulemarksApproval.
    if (components.size() < 6 || components[components.size() - 4] != "Contents"
        || components[components.size() - 3] != "Library"
        || components[components.size() - 2] != "HelperTools")
        return ownExecutable + " does not lie in an application bundle's helper folder";
    components.resize(components.size() - 4);
    std::string bundle = joinPathComponents(components);
    if (pathExtension(bundle) != "app")
        return bundle + " is not an application bundle";
    if (auto own = platform::checkStaticCode(ownExecutable, makeSigningRequirement(approvalIdentifier)); !own)
        return own.failure;
    if (auto application = platform::checkStaticCode(bundle, appSigningRequirement()); !application)
        return application.failure;
    return std::nullopt;
}

namespace {

// Whom grant and withdraw act for when no user is named: the user pkexec names.
std::optional<uid_t> pkexecSubject(std::string& why)
{
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    if (!pkexecUid) {
        why = "run without pkexec, it must be told whom to approve: JoulemarksApproval grant USER";
        return std::nullopt;
    }
    auto user = userForPkexecUid(pkexecUid);
    if (!user)
        why = "the user id that pkexec names is no user of this machine";
    return user;
}

// The user a command acts for. A revoke may name a user id that no account has any more; an
// approval is only ever for an account.
std::optional<ApprovalSubject> commandSubject(const ApprovalCommand& command, std::string& why)
{
    if (command.user.empty()) {
        auto user = pkexecSubject(why);
        return user ? std::optional(ApprovalSubject {*user, std::nullopt}) : std::nullopt;
    }
    auto subject = namedSubject(command.user, platform::approvalRecordFolder, why);
    if (subject && command.action == ApprovalAction::grant && !subject->accountName) {
        why = describeSubject(*subject) + " is no user of this machine";
        return std::nullopt;
    }
    return subject;
}

void say(const std::string& line)
{
    static_cast<void>(std::printf("%s\n", line.c_str()));
    static_cast<void>(std::fflush(stdout));
}

} // namespace

int runApproval(const std::vector<std::string>& arguments)
{
    auto command = parseApprovalCommand(arguments);
    if (!command) {
        static_cast<void>(std::fputs("usage: JoulemarksApproval grant|withdraw (through pkexec)\n"
                                     "       JoulemarksApproval grant USER (as an administrator)\n"
                                     "       JoulemarksApproval revoke USER (as an administrator)\n",
            stderr));
        return approvalUsage;
    }
    // Root alone may change approvals: pkexec runs its program with every user id set to root's,
    // once polkit has asked for the right the command's form needs; sudo runs it as root too.
    if (::getuid() != 0 || ::geteuid() != 0)
        return refuse("it must run as root, through pkexec or sudo");
    std::string why;
    auto subject = commandSubject(*command, why);
    if (!subject)
        return refuse(why);
    auto executable = platform::currentExecutablePath();
    if (!executable)
        return refuse("its own executable cannot be found");
    if (auto failure = placementFailure(*executable))
        return refuse(*failure);
    auto change = command->action == ApprovalAction::grant ? platform::grantApproval(subject->user)
                                                           : platform::revokeApproval(subject->user);
    if (!change) {
        complain(change.failure);
        return approvalFailed;
    }
    if (command->user.empty())
        return approvalDone;
    if (command->action == ApprovalAction::grant) {
        say("Approved " + describeSubject(*subject) + ".");
        return approvalDone;
    }
    if (!change.removed) {
        complain("nothing to revoke: " + describeSubject(*subject) + " has no approval");
        return approvalNothingToRevoke;
    }
    say("Revoked approval of " + describeSubject(*subject) + ".");
    return approvalDone;
}

} // namespace jm::approval
