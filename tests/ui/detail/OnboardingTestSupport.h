#pragma once

// What the onboarding view tests share: showing a view in an active window, so that its keys
// reach it, and saving what it looks like in both appearances.

#include "ui/common/Theme.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <functional>

namespace jm::testing {

// Shows `widget` as an active top-level window; false when the platform would not activate it.
inline bool showActive(QWidget& widget)
{
    widget.show();
    widget.activateWindow();
    return QTest::qWaitForWindowActive(&widget);
}

// Saves `widget` as it looks now under `name` in the build folder's screenshots.
inline void saveScreenshot(QWidget& widget, const QString& name)
{
    QString folder = QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Runs `body` once in the light appearance and once in the dark, with the appearance's name
// ("light", "dark"); the light one is restored afterwards.
inline void inBothAppearances(const std::function<void(const QString&)>& body)
{
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        body(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
    Theme::instance().setDark(false);
}

} // namespace jm::testing
