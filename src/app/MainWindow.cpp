#include "app/MainWindow.h"

#include "app/CommandLine.h"
#include "app/HistoryUnavailableView.h"
#include "app/WindowEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/session/HistoryAccess.h"
#include "ui/common/AccessibleControls.h"
#include "ui/common/ScreenRoom.h"
#include "ui/main/ContentView.h"
#include "ui/main/MainToolbar.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace jm {
namespace {

constexpr std::chrono::milliseconds frameSettleTime {300};

} // namespace

MainWindow::MainWindow(const std::vector<std::string>& arguments, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Joulemarks"));
    setObjectName(QStringLiteral("main"));
    if (const auto& failure = platform::historyAccessFailureMessage()) {
        setCentralWidget(new HistoryUnavailableView(QString::fromStdString(*failure)));
    } else if (isVerificationLaunch(arguments)) {
        setCentralWidget(new QWidget);
    } else {
        auto model = std::make_unique<JoulemarksModel>(nullptr, std::make_shared<WindowEnvironment>(this));
        contentView_ = new ContentView(std::move(model), true);
        setCentralWidget(contentView_);
        addToolBar(Qt::TopToolBarArea, contentView_->toolbar());
        contentView_->toolbar()->setVisible(!contentView_->showsWelcome());
        setUnifiedTitleAndToolBarOnMac(true);
    }
    pressOnReturn(this);
    resize(defaultWidth, defaultHeight);
}

JoulemarksModel* MainWindow::model()
{
    return contentView_ ? &contentView_->model() : nullptr;
}

void MainWindow::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    platform::setOwnWindowShown(true);
    followScreen();
    fitToScreen();
    // The window manager frames the window a moment after it shows, and only then is its frame
    // known; it may move it before that or not at all.
    QTimer::singleShot(frameSettleTime, this, &MainWindow::fitToScreen);
    // The window coming into view or going out of it (covered, minimised, another workspace).
    if (contentView_ && windowHandle() && !std::exchange(watchesVisibility_, true))
        connect(windowHandle(), &QWindow::visibilityChanged, this,
            [this] { contentView_->windowVisibilityChanged(); });
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (isVisible())
        fitToScreen();
}

void MainWindow::fitToScreen()
{
    const QSize room = roomOnScreen(this);
    if (contentView_) {
        // The menu bar and toolbar keep their height; the content gives way below them.
        const QSize bars = size() - contentView_->size();
        contentView_->fitWithin(room - bars);
    }
    if (width() > room.width() || height() > room.height())
        resize(size().boundedTo(room));
}

// The room changes when the window goes to another screen and when its screen changes size.
void MainWindow::followScreen()
{
    QWindow* handle = windowHandle();
    if (handle == nullptr || screenChanges_)
        return;
    screenChanges_ = connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
        if (screen)
            connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen,
                Qt::UniqueConnection);
        fitToScreen();
    });
    if (QScreen* screen = handle->screen())
        connect(
            screen, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen, Qt::UniqueConnection);
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (contentView_ && event->type() == QEvent::WindowStateChange)
        contentView_->windowVisibilityChanged();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window goes at once; the program follows when nothing is left half-written.
    event->accept();
    platform::setOwnWindowShown(false);
    emit closed();
}

} // namespace jm
