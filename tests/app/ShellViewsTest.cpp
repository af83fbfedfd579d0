/*
 * Checks the program's shell widgets: the update settings, the view for an unavailable history and
 * the main window. The update tests click a toggle, let the change travel through a real
 * JoulemarksUpdates and its signals back to the view, and compare both ends. The layout tests pass
 * a factory to checkViews(), which builds the view under a light and a dark palette, measures its
 * labels and buttons at each size and saves pictures. The palette belongs to the whole
 * application, so checkViews() puts the light one back when it is done.
 */
#include "app/HistoryUnavailableView.h"
#include "app/JoulemarksApp.h"
#include "app/JoulemarksUpdates.h"
#include "app/MainWindow.h"
#include "app/UpdateSettingsView.h"
#include "platform/session/HistoryAccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace jm {
namespace {

// An updater for a program that no package installed: it may never check, and keeps its setting
// in the defaults list at `defaultsPath`.
platform::UpdaterSetup uninstalledUpdater(const QString& folder, const QString& defaultsPath)
{
    // The package information folder is the test's own temporary folder, in which no test puts a
    // package record.
    platform::UpdaterSetup setup;
    setup.executable = (folder + "/Joulemarks").toStdString();
    setup.packageInfoFolder = folder.toStdString();
    setup.defaultsPath = defaultsPath.toStdString();
    return setup;
}

// The settings view wired to `updates` as the settings window wires it.
std::unique_ptr<UpdateSettingsView> settingsFor(JoulemarksUpdates& updates)
{
    // Both callbacks hold `updates` by reference, so it must outlive the view. The tests declare
    // the view after the updater, which destroys the view first.
    auto view = std::make_unique<UpdateSettingsView>(
        [&updates](bool enabled) { updates.setAutomaticChecks(enabled); },
        [&updates] { updates.checkForUpdates(); });
    // The signals below report only later changes, so the values of the moment are copied once by
    // hand.
    view->setAutomaticChecks(updates.automaticChecks());
    view->setCanCheck(updates.canCheck());
    // The view is the connection's context object: Qt drops the connection when the view is
    // destroyed, so the raw pointer in the lambda is not used after that.
    QObject::connect(&updates, &JoulemarksUpdates::automaticChecksChanged, view.get(),
        [view = view.get()](bool value) { view->setAutomaticChecks(value); });
    QObject::connect(&updates, &JoulemarksUpdates::canCheckChanged, view.get(),
        [view = view.get()](bool value) { view->setCanCheck(value); });
    return view;
}

TEST(UpdateSettings, TheToggleShowsWhatTheUpdaterKept)
{
    QTemporaryDir folder;
    // The "config" folder does not exist yet; keeping the setting has to create it, or the second
    // block would find the toggle off.
    QString defaults = folder.path() + "/config/defaults.plist";
    {
        // The block destroys this updater before the next one is made, so the next can know the
        // setting only from what was stored.
        JoulemarksUpdates updates(uninstalledUpdater(folder.path(), defaults));
        auto view = settingsFor(updates);
        EXPECT_FALSE(view->checkButton()->isEnabled()) << "no check may start for an unpackaged copy";
        EXPECT_FALSE(view->automaticChecksToggle()->isChecked());
        // Qt ignores click() on a disabled button, so this also needs the toggle to stay usable
        // while checks are unavailable.
        view->automaticChecksToggle()->click();
        EXPECT_TRUE(updates.automaticChecks());
        EXPECT_TRUE(view->automaticChecksToggle()->isChecked());
    }
    {
        // Kept in the user's defaults: a new controller starts with it, and turning it off sticks.
        JoulemarksUpdates updates(uninstalledUpdater(folder.path(), defaults));
        auto view = settingsFor(updates);
        EXPECT_TRUE(view->automaticChecksToggle()->isChecked());
        view->automaticChecksToggle()->click();
        EXPECT_FALSE(updates.automaticChecks());
        EXPECT_FALSE(view->automaticChecksToggle()->isChecked());
    }
    {
        // A setting that cannot be stored is not shown as on.
        std::ofstream(folder.path().toStdString() + "/blocker") << "a file, not a folder";
        // "blocker" is a regular file, so no folder can be made at that path, whatever permissions
        // the test runs with.
        JoulemarksUpdates updates(
            uninstalledUpdater(folder.path(), folder.path() + "/blocker/defaults.plist"));
        auto view = settingsFor(updates);
        // Asks for true; the updater cannot store it and stays at false, and the toggle has to end
        // at that value rather than at the one clicked.
        view->automaticChecksToggle()->click();
        EXPECT_FALSE(updates.automaticChecks());
        EXPECT_FALSE(view->automaticChecksToggle()->isChecked());
    }
}

TEST(UpdateSettings, TheMenuCommandAndTheButtonAreDisabledWhileNoCheckMayStart)
{
    // This test program was not installed by the package, so the machine's updater may not check.
    JoulemarksApp app({"Joulemarks", "--verify-core"});
    // A precondition: if a check were allowed here, enabled commands would be right and the
    // expectations below would mean nothing.
    ASSERT_FALSE(app.updates().canCheck());
    // Returns the first action with exactly this text, or else the first button, or null. QObject
    // is the base that both kinds share, so the caller casts to the kind it expects, and a null or
    // a wrong kind both end at its ASSERT_NE.
    auto named = [](QWidget& root, const QString& text) -> QObject* {
        for (QAction* action : root.findChildren<QAction*>())
            if (action->text() == text)
                return action;
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
            if (button->text() == text)
                return button;
        return nullptr;
    };
    auto* command = qobject_cast<QAction*>(named(app.mainWindow(), QStringLiteral("Check for Updates…")));
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->isEnabled());
    auto* button
        = qobject_cast<QAbstractButton*>(named(app.settingsWindow(), QStringLiteral("Check for Updates…")));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
}

// Every label shows its whole text, and every control its whole label, at the size it was given.
void expectNothingClipped(QWidget& root, const std::string& what)
{
    // The widget has not been shown, so the style's fonts and the layout's geometry may still be
    // pending. Both are applied now, because the sizes compared below depend on them.
    root.ensurePolished();
    if (root.layout())
        root.layout()->activate();
    for (QLabel* label : root.findChildren<QLabel*>()) {
        // isVisible() would be false for every child of a root that is not shown; isVisibleTo()
        // asks whether the label would appear if the root were.
        if (!label->isVisibleTo(&root) || label->text().isEmpty())
            continue;
        // A wrapping label may be narrower than its text but then needs more lines, so its height
        // is checked against what its actual width demands. A label without wrapping has only its
        // width to check.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << what << ": \"" << label->text().toStdString() << "\" is cut off at the bottom";
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width())
                << what << ": \"" << label->text().toStdString() << "\" is cut off";
        }
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root))
            continue;
        // Compares with the minimum hint, because a layout may rightly make a button narrower than
        // its preferred size.
        EXPECT_GE(button->width(), button->minimumSizeHint().width())
            << what << ": \"" << button->text().toStdString() << "\" is cut off";
    }
}

QPalette darkPalette()
{
    // Roles not set below keep their standard colours.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, QColor(0x23, 0x23, 0x26));
    palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Base, QColor(0x2c, 0x2c, 0x30));
    palette.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xff));
    // Setting a colour without naming a group sets it for all groups, so the disabled colours must
    // come after the general ones. Text, for example, is first 0xe8e8ea everywhere and then
    // 0x7a7a80 when disabled.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7a, 0x80));
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x2e, 0x2e, 0x32));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x50));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x45));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x34));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    return palette;
}

// Lays `make()` out at each size in light and dark, checks that nothing is clipped, and keeps a
// picture of each in the test's build folder for a person to look at.
void checkViews(const std::string& name, const std::function<std::unique_ptr<QWidget>()>& make,
    const std::vector<QSize>& sizes)
{
    QDir pictures(QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots"));
    // A QDir only names a folder; this creates it with any missing parents, without which saving
    // the pictures would fail.
    pictures.mkpath(".");
    QPalette light = QApplication::style()->standardPalette();
    for (const auto& [scheme, palette] : {std::pair {"light", light}, std::pair {"dark", darkPalette()}}) {
        // Set before make(), so that a view that reads the palette while it is built sees the
        // right scheme.
        QApplication::setPalette(palette);
        auto widget = make();
        for (QSize size : sizes) {
            // A size of {0, 0} becomes the widget's minimum size. With a minimum of 600x400, say,
            // it gives 600x400, while {1180, 760} stays as it is.
            widget->resize(size.expandedTo(widget->minimumSize()));
            // Names the size the widget really has, not the one asked for. Two requests that end
            // at the same size therefore write the same picture.
            std::string what = name + " " + scheme + " " + std::to_string(widget->width()) + "x"
                + std::to_string(widget->height());
            expectNothingClipped(*widget, what);
            widget->grab().save(pictures.filePath(QString::fromStdString(name + "-" + scheme + "-"
                + std::to_string(widget->width()) + "x" + std::to_string(widget->height()) + ".png")));
        }
    }
    QApplication::setPalette(light);
}

TEST(ShellLayout, NothingIsClippedAtTheSmallestOrTheDefaultSize)
{
    checkViews("history-unavailable",
        [] {
            return std::make_unique<HistoryUnavailableView>(
                QString::fromUtf8(platform::historyLockFileFailure));
        },
        {{0, 0}, {1180, 760}});
    // The callbacks do nothing, since only the layout is examined and nothing is clicked.
    checkViews(
        "update-settings", [] { return std::make_unique<UpdateSettingsView>([](bool) {}, [] {}); }, {{0, 0}});
    checkViews("main-window",
        [] { return std::make_unique<MainWindow>(std::vector<std::string> {"Joulemarks"}); },
        {{0, 0}, {1180, 760}});
}

// How far the window can shrink is the window manager's business; the desktop test tries it.
TEST(ShellLayout, TheMainWindowOpensAtItsDefaultSizeWithTheContentOfItsStart)
{
    MainWindow window({"Joulemarks"});
    EXPECT_EQ(window.size(), QSize(1180, 760));
    // Were the window's hint smaller than its content's minimum, the window could be shrunk until
    // the content no longer fits.
    EXPECT_GE(window.minimumSizeHint().width(), window.centralWidget()->minimumWidth());
    EXPECT_GE(window.minimumSizeHint().height(), window.centralWidget()->minimumHeight());
    // The model exists only with the main content, so it tells a windowed start from the
    // verification start below.
    EXPECT_NE(window.model(), nullptr);
    EXPECT_EQ(MainWindow({"Joulemarks", "--verify-helper-refresh"}).model(), nullptr)
        << "a verification start shows no main window content";
}

} // namespace
} // namespace jm
