#pragma once

#include "platform/session/ColourSchemeWatcher.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace jm {

// Keeps the window's theme dark or light as the desktop's settings say, live: it reads the colour
// scheme once when made and then follows its changes on the event loop, waking only when the
// desktop announces one. With no preference, or no settings service at all, the theme stays light.
class AppearanceFollower : public QObject {
public:
    explicit AppearanceFollower(QObject* parent = nullptr);

private:
    void apply(platform::ColourScheme scheme);

    platform::ColourSchemeWatcher watcher_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace jm
