#include "app/MainWindow.h"

#include "app/CollectionStatusView.h"
#include "app/CommandLine.h"
#include "app/HistoryUnavailableView.h"
#include "platform/session/HistoryAccess.h"

#include <QCloseEvent>

namespace jm {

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
        statusView_ = new CollectionStatusView(this);
        setCentralWidget(statusView_);
    }
    resize(defaultWidth, defaultHeight);
}

JoulemarksModel* MainWindow::model()
{
    return statusView_ ? &statusView_->model() : nullptr;
}

void MainWindow::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window goes at once; the program follows when nothing is left half-written.
    event->accept();
    emit closed();
}

} // namespace jm
