/*
 * Two socket notifiers turn readable descriptors into drain calls on the event loop: session
 * notices pass one by one through the same public entry that outside callers use, while workspace
 * changes collapse into one refresh of the running applications.
 */
#include "model/ModelNotices.h"

#include "model/JoulemarksModel.h"

namespace jm {

ModelNotices::ModelNotices(JoulemarksModel& model, platform::SessionWatcher sessions, QObject* parent)
    : QObject(parent)
    , model_(model)
    , sessions_(std::move(sessions))
{
    // Reads the member, because the `sessions` parameter was already moved from in the initializer
    // list.
    sessionNotifier_ = std::make_unique<QSocketNotifier>(sessions_.descriptor(), QSocketNotifier::Read);
    connect(sessionNotifier_.get(), &QSocketNotifier::activated, this, &ModelNotices::drainSessionNotices);
    int workspaceDescriptor = model_.workspace().changeDescriptor();
    // With a negative descriptor no notifier is made, and only direct calls to applicationsChanged
    // report workspace changes.
    if (workspaceDescriptor >= 0) {
        workspaceNotifier_ = std::make_unique<QSocketNotifier>(workspaceDescriptor, QSocketNotifier::Read);
        connect(workspaceNotifier_.get(), &QSocketNotifier::activated, this,
            &ModelNotices::drainWorkspaceChanges);
    }
}

// Members go in reverse order of declaration, so both notifiers are destroyed before `sessions_`,
// whose descriptor one of them watches.
ModelNotices::~ModelNotices() = default;

void ModelNotices::deliver(platform::SessionNotice notice)
{
    using platform::SessionNotice;
    switch (notice) {
    case SessionNotice::willSleep:
        model_.handleSessionEvent(SessionEventType::sleep, "Mac entered sleep");
        break;
    case SessionNotice::didWake:
        model_.handleSessionEvent(SessionEventType::wake, "Mac woke from sleep");
        model_.refreshRunningApplications();
        model_.resumeCollection();
        break;
    case SessionNotice::sessionResigned:
        // Leaving and returning share one event type; only the detail text tells them apart.
        model_.handleSessionEvent(SessionEventType::userSwitch, "User session changed");
        break;
    case SessionNotice::sessionBecameActive:
        model_.handleSessionEvent(SessionEventType::userSwitch, "User session resumed");
        model_.refreshRunningApplications();
        model_.resumeCollection();
        break;
    }
}

void ModelNotices::applicationsChanged()
{
    model_.refreshRunningApplications();
}

void ModelNotices::drainSessionNotices()
{
    for (auto notice : sessions_.drainNotices())
        deliver(notice);
}

void ModelNotices::drainWorkspaceChanges()
{
    // However many changes one take returns, the list is reread once; none means no refresh.
    if (model_.workspace().takeChanges().any())
        applicationsChanged();
}

} // namespace jm
