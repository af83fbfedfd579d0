/*
 * Applies the current colour scheme once at construction, then lets the watcher's descriptor wake
 * the event loop; each wake drains the pending changes and passes a resulting scheme, if any, to
 * the shared Theme.
 */
#include "app/AppearanceFollower.h"

#include "ui/common/Theme.h"

namespace jm {

AppearanceFollower::AppearanceFollower(QObject* parent)
    : QObject(parent)
    , watcher_(platform::ColourSchemeWatcher::connect())
    , notifier_(std::make_unique<QSocketNotifier>(watcher_.descriptor(), QSocketNotifier::Read))
{
    if (auto scheme = watcher_.current())
        apply(*scheme);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        if (auto scheme = watcher_.drainChanges())
            apply(*scheme);
    });
}

void AppearanceFollower::apply(platform::ColourScheme scheme)
{
    Theme::instance().setDark(scheme == platform::ColourScheme::dark);
}

} // namespace jm
