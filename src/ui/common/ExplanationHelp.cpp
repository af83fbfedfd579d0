#include "ui/common/ExplanationHelp.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int popoverWidth = 350;

constexpr int popoverPadding = 16;
constexpr int closeButtonSize = 40;
constexpr int headerSpacing = 6;
constexpr qreal cornerRadius = 12;

// How long after a press on its own question mark the popover may lose the keyboard and keep
// open: the window manager hands the keyboard to the main window for that press.
constexpr qint64 anchorPressGrace = 500;

// The popover's own surface: a rounded material with a hairline edge. It is a window of its own
// that takes the keyboard, read as a dialog named by its title, so a screen reader that enters it
// reads its explanation, and it stays among the application's windows, where a popup would not.
// It closes at a press outside it, when the keyboard leaves it, and at Escape; a press on its own
// question mark leaves it open, as asking for the explanation again does.
class PopoverFrame : public QFrame {
public:
    explicit PopoverFrame(QWidget* anchor)
        : QFrame(anchor, Qt::Tool | Qt::FramelessWindowHint)
        , anchor_(anchor)
    {
        setAccessibleRole(this, QAccessible::Dialog);
        setAttribute(Qt::WA_DeleteOnClose);
        qApp->installEventFilter(this);
    }

    // Closes and gives the keyboard back to the question mark, as Escape and the close button do.
    void closeToAnchor()
    {
        QPointer<QWidget> anchor(anchor_);
        close();
        if (anchor) {
            anchor->window()->activateWindow();
            anchor->setFocus(Qt::PopupFocusReason);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType() || !isVisible())
            return false;
        auto* target = static_cast<QWidget*>(watched);
        if (target->window() == this)
            return false;
        if (target == anchor_ || anchor_->isAncestorOf(target)) {
            anchorPressed_.start();
            return true;
        }
        close();
        return false;
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::WindowDeactivate)
            QTimer::singleShot(100, this, [this] { keyboardLeft(); });
        return QFrame::event(event);
    }

    // The rounded corners are cut out of the window itself: without a compositor a translucent
    // window's corners would show black.
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        painter.fillPath(path, themeColour(ThemeColour::regularMaterial));
        painter.setPen(QPen(themeColour(ThemeColour::separator), 1));
        painter.drawPath(path);
    }

private:
    void keyboardLeft()
    {
        if (isActiveWindow() || !isVisible())
            return;
        if (anchorPressed_.isValid() && anchorPressed_.elapsed() < anchorPressGrace)
            activateWindow();
        else
            close();
    }

    QWidget* anchor_;
    QElapsedTimer anchorPressed_;
};

} // namespace

ExplanationHelp::ExplanationHelp(
    const QString& title, const QString& message, int targetSize, QWidget* parent)
    : QToolButton(parent)
{
    setButtonStyle(this, ButtonStyle::plain);
    setAutoRaise(true);
    setFixedSize(targetSize, targetSize);
    setIconSize(QSize(14, 14));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleDescription(QStringLiteral("Opens an explanation"));
    setExplanation(title, message);
    setSymbolIcon(this, "questionmark.circle", ThemeColour::secondaryLabel, 14);
    connect(this, &QToolButton::clicked, this, &ExplanationHelp::present);
}

void ExplanationHelp::setExplanation(const QString& title, const QString& message, const QString& spoken)
{
    const QString& heard = spoken.isEmpty() ? message : spoken;
    if (title == title_ && message == message_ && heard == spokenMessage_)
        return;
    title_ = title;
    message_ = message;
    spokenMessage_ = heard;
    setPlainToolTip(this, message);
    setAccessibleName(QStringLiteral("About ") + title);
}

bool ExplanationHelp::isPresented() const
{
    // Closing deletes the popover a moment later; until then it exists but no longer shows.
    const QFrame* frame = popover_.data();
    return frame != nullptr && !frame->isHidden();
}

void ExplanationHelp::present()
{
    if (isPresented())
        return;
    auto* frame = new PopoverFrame(this);
    frame->setAccessibleName(title_);
    frame->setWindowTitle(title_);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(popoverPadding, popoverPadding, popoverPadding, popoverPadding);
    column->setSpacing(10);

    // A long title wraps within the popover's width rather than running under its edge.
    auto* header = new QHBoxLayout;
    header->setSpacing(headerSpacing);
    // Read as a heading and as text: each is set before the text, whose first setting makes the
    // screen reader's element.
    auto* title = new TextLabel({}, TextStyle::headline);
    markAsHeading(title);
    title->setAccessibleName(title_);
    title->setText(title_);
    title->setWrapping(true);
    title->setFixedWidth(popoverWidth - 2 * popoverPadding - headerSpacing - closeButtonSize);
    header->addWidget(title, 1);
    auto* close = new QToolButton;
    setButtonStyle(close, ButtonStyle::plain);
    close->setFixedSize(closeButtonSize, closeButtonSize);
    setSymbolIcon(close, "xmark", ThemeColour::secondaryLabel, 13);
    close->setAccessibleName(QStringLiteral("Close explanation"));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QToolButton::clicked, frame, &PopoverFrame::closeToAnchor);
    header->addWidget(close);
    column->addLayout(header);

    auto* body = new TextLabel({}, TextStyle::callout);
    readAsText(body);
    body->setAccessibleName(spokenMessage_);
    body->setText(message_);
    body->setWrapping(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setFixedWidth(popoverWidth - 2 * popoverPadding);
    column->addWidget(body);

    frame->setFixedWidth(popoverWidth);
    frame->adjustSize();
    QPoint below = mapToGlobal(QPoint(width() / 2 - popoverWidth / 2, height()));
    if (QScreen* screen = this->screen()) {
        QRect area = screen->availableGeometry();
        below.setX(qBound(area.left(), below.x(), area.right() - popoverWidth));
        if (below.y() + frame->height() > area.bottom())
            below.setY(mapToGlobal(QPoint(0, 0)).y() - frame->height());
    }
    frame->move(below);
    popover_ = frame;
    frame->show();
    frame->activateWindow();
    close->setFocus(Qt::PopupFocusReason);
}

void ExplanationHelp::dismiss()
{
    if (popover_)
        popover_->close();
}

} // namespace jm
