#include "ui/common/ScreenRoom.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// Shrinks a dialog that does not fit as it shows, once its frame is known.
class DialogFit : public QObject {
public:
    DialogFit(
        QDialog* dialog, std::function<std::optional<QSize>()> fixedSize, const QWidget* content = nullptr)
        : QObject(dialog)
        , dialog_(dialog)
        , fixedSize_(std::move(fixedSize))
        , content_(content)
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
        // A scroll area asks for little room of its own; the content it holds says what it wants.
        if (content_)
            dialog_->setMinimumSize(naturalSize(content_).boundedTo(room));
        if (dialog_->width() > room.width() || dialog_->height() > room.height())
            dialog_->resize(dialog_->size().boundedTo(room));
    }

    static QSize naturalSize(const QWidget* content)
    {
        QSize size
            = content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize());
        if (content->hasHeightForWidth())
            size.setHeight(std::max(size.height(), content->heightForWidth(size.width())));
        return size;
    }

    QDialog* dialog_;
    std::function<std::optional<QSize>()> fixedSize_;
    const QWidget* content_; // inside the dialog, so it lives as long as this filter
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

void keepWithinScreen(QDialog* dialog, const QWidget* content)
{
    dialog->installEventFilter(new DialogFit(
        dialog, [] { return std::optional<QSize>(); }, content));
}

} // namespace jm
