#pragma once

#include "platform/updates/SoftwareUpdater.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

namespace jm {

// The application's update controller: the software updater driven by the event loop, with the two
// values the menu command and the settings window show. It starts with the application and lives as
// long as it.
//
// The updater never blocks once connected: this object watches its bus descriptor with socket
// notifiers and wakes at its deadline with a precise timer, and runs its action only once that
// deadline has passed (a timer may fire a little early; it is then armed again for the rest).
class JoulemarksUpdates : public QObject {
    Q_OBJECT

public:
    explicit JoulemarksUpdates(platform::UpdaterSetup setup, QObject* parent = nullptr);
    ~JoulemarksUpdates() override;

    // The machine's updater: this program's package on the system bus, the setting kept in the
    // user's defaults.
    static platform::UpdaterSetup systemSetup();

    // Whether a check may start now; false until the updater has said so.
    bool canCheck() const { return canCheck_; }
    // Whether the updater checks on its own.
    bool automaticChecks() const { return automaticChecks_; }
    // Asks the updater to change the setting; `automaticChecksChanged` then carries the value it
    // kept, which is the old one when the setting could not be stored.
    void setAutomaticChecks(bool enabled);

    // The menu command and the settings button.
    void checkForUpdates();

    // The user's answer to the question of `updateOffered`.
    void answerOffer(bool install);

    platform::SoftwareUpdater::Phase phase() const { return updater_->phase(); }
    const std::optional<platform::InstallProgress>& progress() const { return updater_->progress(); }

signals:
    void canCheckChanged(bool canCheck);
    void automaticChecksChanged(bool automaticChecks);
    // An update waits for the user's yes or no; sent once per offer.
    void updateOffered(const QString& question);
    // One plain sentence for the user: up to date, a failure, or the update installed.
    void messageReady(const QString& message);
    // The phase or the installation's progress moved.
    void stateChanged();

private:
    void serviceBus();
    void deadlineReached();
    void rearm();
    void noteChange();
    void reportChange();

    std::unique_ptr<platform::SoftwareUpdater> updater_;
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    QTimer deadlineTimer_;
    std::optional<std::chrono::steady_clock::time_point> armedDeadline_;
    bool canCheck_ = false;
    bool automaticChecks_ = false;
    bool changeQueued_ = false;
    bool offerAnnounced_ = false;
    std::optional<std::string> lastMessage_;
};

} // namespace jm
