#include "ui/detail/ApprovalPrompt.h"

#include "enhanced/HelperRegistration.h"
#include "platform/service/MainBundle.h"
#include "platform/session/UserFolders.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace jm {
namespace {

// pkexec's own statuses: the user dismissed the password dialog, or no authorization could be
// had at all (wrong password, no authentication agent on the desktop, no polkit service).
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;
// The approval tool's: the record could not be written; the tool refused to run from this copy.
constexpr int approvalFailed = 1;
constexpr int approvalRefused = 78;

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

ApprovalPrompt::ApprovalPrompt(std::optional<platform::DaemonService::Settings> settings, QObject* parent)
    : QObject(parent)
{
    if (settings)
        service_.emplace(std::move(*settings));
}

ApprovalPrompt::~ApprovalPrompt() = default;

std::optional<platform::DaemonService::Settings> ApprovalPrompt::mainBundleSettings()
{
    auto bundle = platform::mainBundlePath();
    if (!bundle)
        return std::nullopt;
    return platform::DaemonService::standardSettings(*bundle, telemetryDaemonPlistName);
}

std::string ApprovalPrompt::terminalCommand() const
{
    if (!service_)
        return {};
    // pkexec's own text agent cannot answer polkit everywhere (Debian 12's polkit finds no session
    // for it), while sudo works in any administrator's terminal; the tool then runs as root and
    // approves the user it is given by name.
    return "sudo " + shellQuoted(service_->approvalProgramPath()) + " grant "
        + shellQuoted(platform::accountName());
}

std::optional<std::string> ApprovalPrompt::outcomeMessage(
    const platform::DaemonService::ApprovalPromptResult& result, const std::string& terminalCommand)
{
    if (!result.started)
        return "Joulemarks could not ask for an administrator’s approval because pkexec could not be "
               "started. "
               "Install polkit, then choose Open System Settings again.";
    if (!result.exitStatus)
        return "The approval prompt ended before Joulemarks was approved.";
    switch (*result.exitStatus) {
    case 0:
    case pkexecDismissed:
        return std::nullopt;
    case pkexecNotAuthorized:
        return "No administrator approval was given. If no password prompt appeared, no approval agent is "
               "running on this desktop; an administrator can approve you from a terminal instead:\n"
            + terminalCommand + "\nThen choose Check again.";
    case approvalFailed:
        return "The approval could not be recorded. Nothing was changed.";
    case approvalRefused:
        return "This copy of Joulemarks cannot be approved: its files must be installed by the system’s "
               "package "
               "manager.";
    default:
        return "The approval prompt ended before Joulemarks was approved.";
    }
}

void ApprovalPrompt::open()
{
    if (open_)
        return;
    if (!service_) {
        message_ = "Joulemarks cannot ask for approval because it cannot find its own files.";
        emit changed();
        return;
    }
    open_ = true;
    message_.reset();
    emit changed();
    std::weak_ptr<int> alive = alive_;
    service_->openApprovalSettings([this, alive](platform::DaemonService::ApprovalPromptResult result) {
        // On the prompt's own thread: hand the end to the main thread, where `alive` is checked and
        // released, so this object cannot go between the check and its use.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [this, alive, result] {
                if (alive.lock())
                    finish(result);
            },
            Qt::QueuedConnection);
    });
}

void ApprovalPrompt::finish(const platform::DaemonService::ApprovalPromptResult& result)
{
    open_ = false;
    message_ = outcomeMessage(result, terminalCommand());
    emit changed();
}

} // namespace jm
