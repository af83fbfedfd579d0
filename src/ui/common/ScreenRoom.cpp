#include "ui/common/ScreenRoom.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace jm {
namespace {

// Shrinks a dialog that does not fit as it shows, once its frame is known.
class DialogFit : public QObject {
public:
    DialogFit(QDialog* dialog, std::function<std::optional<QSize>()> fixedSize)
        : QObject(dialog)
        , dialog_(dialog)
        , fixedSize_(std::move(fixedSize))
    { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_ && (event->type() == QEvent::Show || event->type() == QEvent::Move))
            fit();
        return false;
    }

private:
    void fit()
    {
        const QSize room = roomOnScreen(dialog_);
        if (std::optional<QSize> fixedSize = fixedSize_()) {
            dialog_->setFixedSize(fixedSize->boundedTo(room));
            return;
        }
        dialog_->setMaximumSize(room);
        if (dialog_->width() > room.width() || dialog_->height() > room.height())
            dialog_->resize(dialog_->size().boundedTo(room));
    }

    QDialog* dialog_;
    std::function<std::optional<QSize>()> fixedSize_;
};

} // namespace

QSize roomOnScreen(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    // Until the window manager has framed the window its frame reads as none; a later move, once it
    // has, asks again.
    QMargins frame;
    if (const QWindow* handle = window->windowHandle())
        frame = handle->frameMargins();
    // At a fractional scale the frame's edges round down to whole pixels; a pixel more each way
    // keeps the window's edge on the screen.
    if (!qFuzzyCompare(screen->devicePixelRatio(), std::round(screen->devicePixelRatio())))
        frame += QMargins(0, 0, 1, 1);
    return screen->availableGeometry().size().shrunkBy(frame);
}

void keepWithinScreen(QDialog* dialog, std::optional<QSize> fixedSize)
{
    dialog->installEventFilter(new DialogFit(dialog, [fixedSize] { return fixedSize; }));
}

void keepWithinScreen(QDialog* dialog, std::function<QSize()> wantedSize)
{
    dialog->installEventFilter(new DialogFit(
        dialog, [wantedSize = std::move(wantedSize)] { return std::optional<QSize>(wantedSize()); }));
}

} // namespace jm
