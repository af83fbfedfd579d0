#pragma once

#include "app/JoulemarksUpdates.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "model/ModelTasks.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QSocketNotifier>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm {

class UpdateSettingsView;

// The windowed application: the main window with its menu ("About Joulemarks", "Check for
// Updates…", "Settings…", "Quit Joulemarks"), the settings window with the update settings, and the
// update controller, which lives as long as the application.
//
// It ends in one way only: closing the main window, the Quit command, SIGTERM (the end of the
// login), SIGINT, SIGHUP and the session manager's request to save all hide the windows and end
// the program once a history write under way has finished. A second copy's request to come to the
// front brings the main window forward.
class JoulemarksApp : public QObject {
    Q_OBJECT

public:
    explicit JoulemarksApp(std::vector<std::string> arguments, QObject* parent = nullptr);
    ~JoulemarksApp() override;

    void show();

    MainWindow& mainWindow() { return *mainWindow_; }
    JoulemarksUpdates& updates() { return *updates_; }
    // Made on first use.
    QWidget& settingsWindow();

private:
    void buildMenu();
    void showAbout();
    void showSettings();
    void watchRaiseChannel();
    void takeRaiseRequests();
    void requestQuit();
    void offerUpdate(const QString& question);
    void showUpdateMessage(const QString& message);
    void showInstallProgress();

    std::vector<std::string> arguments_;
    std::unique_ptr<JoulemarksUpdates> updates_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QWidget> settingsWindow_;
    UpdateSettingsView* settingsView_ = nullptr;
    TerminationSignals terminationSignals_;
    std::unique_ptr<QSocketNotifier> raiseNotifier_;
    QAction* checkForUpdatesAction_ = nullptr;
    QPointer<QProgressDialog> installProgress_;
    bool quitting_ = false;
    std::optional<ModelTask> quitTask_;
};

// Runs the windowed application until it ends. The history must have been secured first (or its
// failure recorded): the main window reads the outcome.
int runWindowedApplication(int argc, char** argv);

} // namespace jm
