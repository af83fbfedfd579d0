#pragma once

#include "platform/session/SessionWatcher.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace jm {

class JoulemarksModel;

// Carries the desktop's notices to the model on the main thread's event loop: the login manager's
// sleep, wake and session changes, and the workspace's launched, ended and activated applications.
// It watches the two descriptors; nothing polls, and between two notices nothing wakes.
//
//   sleep                  a `sleep` event ("Mac entered sleep")
//   wake                   a `wake` event ("Mac woke from sleep"), the running applications, resume
//   session resigned       a `userSwitch` event ("User session changed")
//   session active again   a `userSwitch` event ("User session resumed"), the running applications,
//                          resume
//   applications changed   the running applications
//
// The model applies its own guards: events and resumes while collection is not running change
// nothing, and the running applications are read only while it runs.
class ModelNotices : public QObject {
    Q_OBJECT

public:
    // Watches `sessions` (already connected, or idle) and the model's workspace for the life of
    // this object, which must not outlive the model.
    ModelNotices(JoulemarksModel& model, platform::SessionWatcher sessions, QObject* parent = nullptr);
    ~ModelNotices() override;

    // What each notice does, also for notices that reach the window another way.
    void deliver(platform::SessionNotice notice);
    void applicationsChanged();

private:
    void drainSessionNotices();
    void drainWorkspaceChanges();

    JoulemarksModel& model_;
    platform::SessionWatcher sessions_;
    std::unique_ptr<QSocketNotifier> sessionNotifier_;
    std::unique_ptr<QSocketNotifier> workspaceNotifier_;
};

} // namespace jm
