#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace jm::platform {

// The state of a daemon service as this user sees it.
enum class DaemonServiceStatus {
    notRegistered, // the user has not asked for it (or asked from another copy of the program)
    enabled, // registered, and an administrator approved this user
    requiresApproval, // registered, waiting for an administrator's approval
    notFound, // the bundle holds no property list of that name
    undetermined, // the registration record exists but could not be read
};

// Why registering or removing a service failed; `what()` is one line for logs and tests.
class DaemonServiceError : public std::runtime_error {
public:
    enum class Reason {
        notFound, // the bundle holds no readable property list of that name
        recordFailed, // the registration record could not be written or removed
        approvalKept, // the user's approval could not be withdrawn
    };
    DaemonServiceError(Reason reason, const std::string& message)
        : std::runtime_error(message)
        , reason_(reason)
    { }
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// What the helper status needs of service management, so that its rules can be tried against
// states that are hard to bring about on a machine.
class DaemonServiceControl {
public:
    virtual ~DaemonServiceControl() = default;
    virtual DaemonServiceStatus status() const = 0;
    // Throw DaemonServiceError.
    virtual void registerService() = 0;
    virtual void unregisterService() = 0;
    // Takes this user's own approval away, so that the helper serves them no more; nothing when
    // there is none. Throws DaemonServiceError when it stays.
    virtual void withdrawApproval() = 0;
};

// A privileged daemon of the application bundle, by the file name of its property list in the
// bundle's "Contents/Library/LaunchDaemons".
//
// Registering records this user's wish and nothing more: it reads the daemon's property list from
// the bundle and writes a record of it, owner-only, under the user's configuration folder. It never
// prompts and needs no privilege. Whether the daemon may serve the user is the administrator's
// decision, kept in a root-owned approval record (see ApprovalRecords.h) that registering and
// removing never touch. So the status is "requires approval" from registration until an
// administrator approves the user, and "enabled" when both are there. Only `withdrawApproval`
// takes the user's own approval away, through the approval program, which polkit lets every user
// run for themselves without asking anyone.
//
// All members read or write small files and return promptly; they are safe from any thread.
class DaemonService final : public DaemonServiceControl {
public:
    struct Settings {
        std::string bundlePath;
        std::string plistName;
        // Where this user's registration records are kept.
        std::string registrationFolder;
        std::string approvalFolder;
        uid_t user = 0;
        // The program that runs the approval program as root: asking an administrator with
        // `pkexec <bundle>/Contents/Library/HelperTools/JoulemarksApproval grant`, and withdrawing
        // the user's own approval with `... withdraw`.
        std::string pkexecPath = "/usr/bin/pkexec";
    };

    // The product's settings for a bundle: records in "$XDG_CONFIG_HOME/Joulemarks/LaunchDaemons"
    // (see UserDefaults::standardFolder), the machine's approval records, the current user. None
    // when the user has no configuration folder.
    static std::optional<Settings> standardSettings(
        const std::string& bundlePath, const std::string& plistName);

    explicit DaemonService(Settings settings)
        : settings_(std::move(settings))
    { }

    std::string propertyListPath() const;
    std::string registrationRecordPath() const;
    std::string approvalProgramPath() const;

    DaemonServiceStatus status() const override;
    void registerService() override;
    // Removing a registration that is not there succeeds: the wish is gone either way.
    void unregisterService() override;
    // Runs `pkexec <approval program> withdraw` and waits for it, only while the user is approved.
    void withdrawApproval() override;

    // How an approval prompt ended.
    struct ApprovalPromptResult {
        bool started = false; // false when the prompt program could not be started at all
        std::optional<int> exitStatus; // none when it ended by a signal
    };
    // Starts the administrator's prompt and returns at once; `done` runs on a thread of its own
    // when the prompt has ended, declined or not. Only the prompt's program changes anything: a
    // declined prompt leaves every record as it was.
    void openApprovalSettings(std::function<void(ApprovalPromptResult)> done) const;

private:
    // Starts pkexec with the approval program and one word; the child's id, or -1.
    pid_t startApprovalProgram(const char* action) const;

    Settings settings_;
};

} // namespace jm::platform
