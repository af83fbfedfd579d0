#include "approval/ApprovalProgram.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "enhanced/SigningRequirement.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/processes/CurrentExecutable.h"
#include "platform/service/ApprovalGrant.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace jm::approval {
namespace {

// The account database is read with a buffer of its own size hint; this bounds a hint gone wrong.
constexpr long largestAccountBuffer = 1 << 20;

bool isAccount(uid_t user)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 && hint < largestAccountBuffer ? std::size_t(hint) : 16384;
    std::vector<char> buffer(size);
    passwd entry {};
    passwd* found = nullptr;
    return ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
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
    if (arguments.size() == 2 && arguments[0] == "revoke" && !arguments[1].empty())
        return ApprovalCommand {ApprovalAction::revoke, arguments[1]};
    return std::nullopt;
}

std::optional<uid_t> userNamed(const std::string& user)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 && hint < largestAccountBuffer ? std::size_t(hint) : 16384;
    std::vector<char> buffer(size);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_uid;
    auto value = parseUnsigned(user);
    if (!value || *value >= std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return uid_t(*value);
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

// Whom the command acts for: the user pkexec names for grant and withdraw, USER for revoke.
std::optional<uid_t> subjectOf(const ApprovalCommand& command, std::string& why)
{
    if (command.action == ApprovalAction::revoke) {
        auto user = userNamed(command.user);
        if (!user)
            why = command.user + " is neither a user of this machine nor a user id";
        return user;
    }
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    if (!pkexecUid) {
        why = "it must run through pkexec, which names the user to approve";
        return std::nullopt;
    }
    auto user = userForPkexecUid(pkexecUid);
    if (!user)
        why = "the user id that pkexec names is no user of this machine";
    return user;
}

} // namespace

int runApproval(const std::vector<std::string>& arguments)
{
    auto command = parseApprovalCommand(arguments);
    if (!command) {
        static_cast<void>(std::fputs("usage: JoulemarksApproval grant|withdraw (through pkexec)\n"
                                     "       JoulemarksApproval revoke USER (as an administrator)\n",
            stderr));
        return approvalUsage;
    }
    // pkexec runs its program with every user id set to root's.
    if (::getuid() != 0 || ::geteuid() != 0)
        return refuse("it must run as root, through pkexec");
    std::string why;
    auto user = subjectOf(*command, why);
    if (!user)
        return refuse(why);
    auto executable = platform::currentExecutablePath();
    if (!executable)
        return refuse("its own executable cannot be found");
    if (auto failure = placementFailure(*executable))
        return refuse(*failure);
    auto change = command->action == ApprovalAction::grant ? platform::grantApproval(*user)
                                                           : platform::revokeApproval(*user);
    if (!change) {
        complain(change.failure);
        return approvalFailed;
    }
    return approvalDone;
}

} // namespace jm::approval
