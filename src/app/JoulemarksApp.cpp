/*
 * Starts the windowed program and joins its parts. The launch function connects to the display,
 * prepares the application-wide settings, then builds one object that owns the main window and the
 * update controller. The controller's signals open or change the dialogs here, and the user's
 * answers go back to it as calls. The requests to end meet in one quit path, whose flag also stops
 * a raise request from bringing back a window that is being put away. The settings window and the
 * progress dialog are made only when needed.
 */
#include "app/JoulemarksApp.h"

#include "app/AppearanceFollower.h"
#include "app/GraphicalSession.h"
#include "app/QuietIdle.h"
#include "app/UpdateSettingsView.h"
#include "platform/session/HistoryAccess.h"
#include "ui/common/AccessibleControls.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace jm {

using platform::SoftwareUpdater;

// The main window gets the member, not the parameter, which has been moved from by then. Both the
// controller and the window must exist before the body runs, because the menu and the connections
// use them.
JoulemarksApp::JoulemarksApp(std::vector<std::string> arguments, QObject* parent)
    : QObject(parent)
    , arguments_(std::move(arguments))
    , updates_(std::make_unique<JoulemarksUpdates>(JoulemarksUpdates::systemSetup()))
    , mainWindow_(std::make_unique<MainWindow>(arguments_))
{
    buildMenu();
    connect(mainWindow_.get(), &MainWindow::closed, this, &JoulemarksApp::requestQuit);
    connect(
        &terminationSignals_, &TerminationSignals::terminationRequested, this, &JoulemarksApp::requestQuit);
    // The login is ending: the session manager may end the program soon after it asked.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &JoulemarksApp::requestQuit);
    connect(updates_.get(), &JoulemarksUpdates::updateOffered, this, &JoulemarksApp::offerUpdate);
    connect(updates_.get(), &JoulemarksUpdates::messageReady, this, &JoulemarksApp::showUpdateMessage);
    connect(updates_.get(), &JoulemarksUpdates::stateChanged, this, &JoulemarksApp::showInstallProgress);
    watchRaiseChannel();
}

JoulemarksApp::~JoulemarksApp() = default;

void JoulemarksApp::show()
{
    mainWindow_->show();
}

void JoulemarksApp::buildMenu()
{
    QMenu* menu = mainWindow_->menuBar()->addMenu(QStringLiteral("&Joulemarks"));
    menu->addAction(QStringLiteral("About Joulemarks"), this, &JoulemarksApp::showAbout);
    checkForUpdatesAction_ = menu->addAction(
        QStringLiteral("Check for Updates…"), updates_.get(), &JoulemarksUpdates::checkForUpdates);
    // The signal connected below reports later changes only, so the present value is set by hand
    // first.
    checkForUpdatesAction_->setEnabled(updates_->canCheck());
    connect(
        updates_.get(), &JoulemarksUpdates::canCheckChanged, checkForUpdatesAction_, &QAction::setEnabled);
    menu->addSeparator();
    QAction* settings = menu->addAction(QStringLiteral("Settings…"), this, &JoulemarksApp::showSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit Joulemarks"), this, &JoulemarksApp::requestQuit);
    quit->setShortcut(QKeySequence::Quit);
}

void JoulemarksApp::showAbout()
{
    QMessageBox::about(mainWindow_.get(), QStringLiteral("About Joulemarks"),
        QStringLiteral("<b>Joulemarks %1</b><p>Where your battery went: which applications used it, and how "
                       "long it will last. Measurements and history stay on this computer.</p>")
            .arg(QStringLiteral(JOULEMARKS_VERSION)));
}

QWidget& JoulemarksApp::settingsWindow()
{
    if (settingsWindow_)
        return *settingsWindow_;
    settingsWindow_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    settingsWindow_->setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(settingsWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window takes the size its content asks for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    settingsView_ = new UpdateSettingsView([this](bool enabled) { updates_->setAutomaticChecks(enabled); },
        [this] { updates_->checkForUpdates(); });
    layout->addWidget(settingsView_);
    // Closed as a settings window is: Escape or Ctrl+W, beside the window manager's own close.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(keys, settingsWindow_.get());
        connect(close, &QShortcut::activated, settingsWindow_.get(), &QWidget::close);
    }
    // A window made late has missed earlier changes: it is filled with the present values here,
    // and the connections below keep it current.
    settingsView_->setAutomaticChecks(updates_->automaticChecks());
    settingsView_->setCanCheck(updates_->canCheck());
    // The view is the connection's context, so the connection ends with the view and the captured
    // pointer is not used after that.
    connect(updates_.get(), &JoulemarksUpdates::automaticChecksChanged, settingsView_,
        [view = settingsView_](bool value) { view->setAutomaticChecks(value); });
    connect(updates_.get(), &JoulemarksUpdates::canCheckChanged, settingsView_,
        [view = settingsView_](bool value) { view->setCanCheck(value); });
    return *settingsWindow_;
}

void JoulemarksApp::showSettings()
{
    QWidget& window = settingsWindow();
    window.show();
    window.raise();
    window.activateWindow();
}

void JoulemarksApp::watchRaiseChannel()
{
    platform::RaiseListener* listener = platform::historyRaiseListener();
    // Without a listener there is no descriptor to watch, and the program runs on without
    // answering raise requests.
    if (!listener)
        return;
    raiseNotifier_ = std::make_unique<QSocketNotifier>(listener->descriptor(), QSocketNotifier::Read);
    connect(raiseNotifier_.get(), &QSocketNotifier::activated, this, &JoulemarksApp::takeRaiseRequests);
}

void JoulemarksApp::takeRaiseRequests()
{
    platform::RaiseListener* listener = platform::historyRaiseListener();
    // The requests are drained before the quit flag is looked at. In the other order, unread
    // requests would keep the descriptor readable during a quit and the notifier would fire again
    // and again.
    if (listener && listener->drainRequests() && !quitting_)
        mainWindow_->bringToFront();
}

void JoulemarksApp::requestQuit()
{
    // The first request sets the flag and goes on; later ones, such as a SIGTERM after the window
    // was closed, return here, so the finishing task starts once.
    if (std::exchange(quitting_, true))
        return;
    // The windows disappear at once, while the event loop keeps running for the task that finishes
    // the collection.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    // The guarded pointer turns null if the model is destroyed before the task uses it; with no
    // model the task goes straight to quitting.
    QPointer<JoulemarksModel> model = mainWindow_->model();
    quitTask_ = ModelTask::start([model](std::stop_token) -> QCoro::Task<> {
        if (model)
            co_await model->finishCollection();
        // Reached only after the wait above has ended, so leaving the event loop cannot cut
        // collection's finish short.
        QCoreApplication::quit();
    });
}

void JoulemarksApp::offerUpdate(const QString& question)
{
    // A hidden main window is not used as parent; the box then stands as a window of its own.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Software Update"), question,
        QMessageBox::NoButton, mainWindow_->isVisible() ? mainWindow_.get() : nullptr);
    box->setTextFormat(Qt::PlainText); // it quotes the package manager's texts
    QPushButton* install = box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->setDefaultButton(install);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Both buttons and Escape lead here, and anything but Install is passed on as a refusal.
    connect(box, &QMessageBox::finished, this,
        [this, box, install](int) { updates_->answerOffer(box->clickedButton() == install); });
    // Opening returns at once, so the answer arrives later through the connection above; the box
    // deletes itself when closed.
    box->open();
}

void JoulemarksApp::showUpdateMessage(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"), message,
        QMessageBox::Ok, mainWindow_->isVisible() ? mainWindow_.get() : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// While an update installs, a small window says how far it has come; it goes when the
// installation ends.
void JoulemarksApp::showInstallProgress()
{
    // Runs at each state change, not only during an installation, so it must cope with having no
    // dialog to remove and with finding one already open.
    bool installing = updates_->phase() == SoftwareUpdater::Phase::installing;
    if (!installing) {
        if (installProgress_)
            installProgress_->deleteLater();
        return;
    }
    if (!installProgress_) {
        installProgress_ = new QProgressDialog(QStringLiteral("Installing the update…"), QString(), 0, 100,
            mainWindow_->isVisible() ? mainWindow_.get() : nullptr);
        installProgress_->setWindowTitle(QStringLiteral("Software Update"));
        installProgress_->setCancelButton(nullptr);
        // By default Qt holds a progress dialog back for a few seconds; zero removes that wait.
        installProgress_->setMinimumDuration(0);
        // With these two left on, reaching 100 would reset and hide the dialog although the
        // installation may still be in its last steps.
        installProgress_->setAutoClose(false);
        installProgress_->setAutoReset(false);
    }
    const auto& progress = updates_->progress();
    if (progress && progress->percent) {
        // The range is set again each time, because an earlier call without a percentage may have
        // left it at 0 to 0.
        installProgress_->setRange(0, 100);
        installProgress_->setValue(static_cast<int>(*progress->percent));
    } else {
        // An empty range makes the bar show activity without a position.
        installProgress_->setRange(0, 0); // how far is not known yet
    }
    installProgress_->show();
}

namespace {

// The icon drawn from its compiled-in drawing at the sizes a window manager and the welcome view
// ask for, so that no icon plugin is needed.
QIcon applicationIcon()
{
    QSvgRenderer drawing(QStringLiteral(":/icons/com.velm.joulemarks.svg"));
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        // A new pixmap's content is undefined, so it is cleared before the drawing goes on top.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

int runWindowedApplication(int argc, char** argv)
{
    // Declared outside the block so that the application outlives the guard. The guard ends as
    // soon as the display is reached, which puts the former message handler back before anything
    // else is set up.
    std::unique_ptr<QApplication> connected;
    {
        GraphicalSessionGuard guard;
        connected = std::make_unique<QApplication>(argc, argv);
    }
    QApplication& application = *connected;
    QApplication::setApplicationName(QStringLiteral("Joulemarks"));
    QApplication::setApplicationVersion(QStringLiteral(JOULEMARKS_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("velm.com"));
    QGuiApplication::setDesktopFileName(QStringLiteral(JOULEMARKS_BUNDLE_IDENTIFIER));
    // Closing the main window ends the program through the same orderly path as Quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // The theme and the two calls after it come before any window is built.
    Theme::instance().install(application);
    keepIdleWindowQuiet();
    reportVisibilityToReaders();
    QApplication::setWindowIcon(applicationIcon());
    AppearanceFollower appearance;
    // Qt has already taken the options it knows out of argv and lowered argc, so the vector holds
    // what is left. Being declared after the application object, the windows are also destroyed
    // before it, as Qt requires of widgets.
    JoulemarksApp app(std::vector<std::string>(argv, argv + argc));
    app.show();
    return application.exec();
}

} // namespace jm
