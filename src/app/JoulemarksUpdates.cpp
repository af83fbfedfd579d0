#include "app/JoulemarksUpdates.h"

#include "platform/service/UserDefaults.h"

#include <poll.h>

#include <algorithm>

namespace jm {

using platform::SoftwareUpdater;

JoulemarksUpdates::JoulemarksUpdates(platform::UpdaterSetup setup, QObject* parent)
    : QObject(parent)
{
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deadlineTimer_, &QTimer::timeout, this, &JoulemarksUpdates::deadlineReached);

    updater_ = std::make_unique<SoftwareUpdater>(std::move(setup));
    updater_->observeCanCheck([this](bool value) {
        if (value == canCheck_)
            return;
        canCheck_ = value;
        emit canCheckChanged(value);
    });
    updater_->observeAutomaticChecks([this](bool value) {
        if (value == automaticChecks_)
            return;
        automaticChecks_ = value;
        emit automaticChecksChanged(value);
    });
    updater_->onChange([this] { noteChange(); });

    if (int fd = updater_->fd(); fd >= 0) {
        readNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(readNotifier_.get(), &QSocketNotifier::activated, this, &JoulemarksUpdates::serviceBus);
        connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &JoulemarksUpdates::serviceBus);
    }
    rearm();
}

JoulemarksUpdates::~JoulemarksUpdates() = default;

platform::UpdaterSetup JoulemarksUpdates::systemSetup()
{
    platform::UpdaterSetup setup;
    setup.defaultsPath = platform::UserDefaults::standardPath();
    return setup;
}

void JoulemarksUpdates::setAutomaticChecks(bool enabled)
{
    updater_->setAutomaticChecks(enabled);
    // The observer has only fired when the value changed; a refused change is announced too, so a
    // toggle that moved on its own goes back to what the updater kept.
    if (updater_->automaticChecks() != enabled)
        emit automaticChecksChanged(updater_->automaticChecks());
    rearm();
}

void JoulemarksUpdates::checkForUpdates()
{
    updater_->checkForUpdates();
    rearm();
}

void JoulemarksUpdates::answerOffer(bool install)
{
    if (install)
        updater_->installOffer();
    else
        updater_->declineOffer();
    rearm();
}

void JoulemarksUpdates::serviceBus()
{
    updater_->process();
    rearm();
}

void JoulemarksUpdates::deadlineReached()
{
    if (armedDeadline_ && std::chrono::steady_clock::now() < *armedDeadline_) {
        rearm(); // early: wait for the rest
        return;
    }
    armedDeadline_.reset();
    updater_->process();
    rearm();
}

// After every call into the updater: what it waits for may have changed.
void JoulemarksUpdates::rearm()
{
    if (writeNotifier_)
        writeNotifier_->setEnabled((updater_->events() & POLLOUT) != 0);
    if (readNotifier_)
        readNotifier_->setEnabled((updater_->events() & POLLIN) != 0);
    armedDeadline_ = updater_->deadline();
    if (!armedDeadline_) {
        deadlineTimer_.stop();
        return;
    }
    auto remaining
        = std::chrono::ceil<std::chrono::milliseconds>(*armedDeadline_ - std::chrono::steady_clock::now());
    // A QTimer holds an int of milliseconds; a later deadline is simply looked at again then.
    constexpr std::chrono::milliseconds longest {std::chrono::hours(24 * 20)};
    deadlineTimer_.start(
        static_cast<int>(std::clamp(remaining, std::chrono::milliseconds(0), longest).count()));
}

// The updater reports changes from inside its own calls; they reach the windows on a later turn,
// so that a dialog never opens inside the updater.
void JoulemarksUpdates::noteChange()
{
    if (changeQueued_)
        return;
    changeQueued_ = true;
    QMetaObject::invokeMethod(this, &JoulemarksUpdates::reportChange, Qt::QueuedConnection);
}

void JoulemarksUpdates::reportChange()
{
    changeQueued_ = false;
    bool offered = updater_->phase() == SoftwareUpdater::Phase::confirming && updater_->offer();
    if (offered && !offerAnnounced_)
        emit updateOffered(QString::fromStdString(updater_->offerQuestion()));
    offerAnnounced_ = offered;
    const auto& message = updater_->message();
    if (message && message != lastMessage_)
        emit messageReady(QString::fromStdString(*message));
    lastMessage_ = message;
    emit stateChanged();
}

} // namespace jm
