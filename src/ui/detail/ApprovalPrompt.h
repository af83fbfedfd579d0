#pragma once

#include "platform/service/DaemonService.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace jm {

// The administrator's approval of enhanced detail, asked for from the setup sheet: it starts the
// program's approval tool through pkexec (see DaemonService::openApprovalSettings) and, when the
// prompt ends, tells the user what needs telling. An approval that went through, or a prompt the
// user dismissed, needs no words: the sheet's "Check again" reads the new status. A prompt that
// could not be shown (pkexec missing, or no approval agent running on the desktop) says how to
// approve from a terminal instead.
//
// One prompt at a time: opening while one is shown does nothing. Main thread only; the prompt's
// end arrives on a later turn of the event loop, and not at all once this object is gone.
class ApprovalPrompt : public QObject {
    Q_OBJECT

public:
    // Without settings (the program cannot name its bundle, or the user has no configuration
    // folder) no prompt can start, and opening says so.
    explicit ApprovalPrompt(
        std::optional<platform::DaemonService::Settings> settings, QObject* parent = nullptr);
    ~ApprovalPrompt() override;

    // The running program's: its own bundle's approval tool for the telemetry daemon.
    static std::optional<platform::DaemonService::Settings> mainBundleSettings();

    void open();
    bool isOpen() const { return open_; }
    // The last prompt's outcome for the user; none when it needs no words.
    const std::optional<std::string>& message() const { return message_; }

    // What an administrator can type in a terminal in place of the prompt to approve this user,
    // the tool's path and the user's name quoted for the shell.
    std::string terminalCommand() const;

    // The sentence for a prompt's end; none when nothing needs saying.
    static std::optional<std::string> outcomeMessage(
        const platform::DaemonService::ApprovalPromptResult& result, const std::string& terminalCommand);

signals:
    void changed();

private:
    void finish(const platform::DaemonService::ApprovalPromptResult& result);

    std::optional<platform::DaemonService> service_;
    bool open_ = false;
    std::optional<std::string> message_;
    // Released with this object; a prompt's end that finds it gone is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace jm
