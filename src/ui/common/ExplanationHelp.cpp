#include "ui/common/ExplanationHelp.h"

#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int popoverWidth = 350;

constexpr int popoverPadding = 16;
constexpr int closeButtonSize = 40;
constexpr int headerSpacing = 6;
constexpr qreal cornerRadius = 12;

// The popover's own surface: a rounded material with a hairline edge.
class PopoverFrame : public QFrame {
public:
    explicit PopoverFrame(QWidget* anchor)
        : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint)
        , anchor_(anchor)
    {
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    // The rounded corners are cut out of the window itself: without a compositor a translucent
    // window's corners would show black.
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }

    // A popup closes at a press outside it; a press on its own question mark leaves it open, as
    // asking for the explanation again does.
    void mousePressEvent(QMouseEvent* event) override
    {
        QPoint atAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
        if (!rect().contains(event->position().toPoint()) && anchor_->rect().contains(atAnchor)) {
            event->accept();
            return;
        }
        QFrame::mousePressEvent(event);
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
    QWidget* anchor_;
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

void ExplanationHelp::setExplanation(const QString& title, const QString& message)
{
    if (title == title_ && message == message_)
        return;
    title_ = title;
    message_ = message;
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
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(popoverPadding, popoverPadding, popoverPadding, popoverPadding);
    column->setSpacing(10);

    // A long title wraps within the popover's width rather than running under its edge.
    auto* header = new QHBoxLayout;
    header->setSpacing(headerSpacing);
    auto* title = new TextLabel(title_, TextStyle::headline);
    title->setWrapping(true);
    title->setFixedWidth(popoverWidth - 2 * popoverPadding - headerSpacing - closeButtonSize);
    header->addWidget(title, 1);
    auto* close = new QToolButton;
    setButtonStyle(close, ButtonStyle::plain);
    close->setFixedSize(closeButtonSize, closeButtonSize);
    setSymbolIcon(close, "xmark", ThemeColour::secondaryLabel, 13);
    close->setAccessibleName(QStringLiteral("Close explanation"));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QToolButton::clicked, frame, &QWidget::close);
    header->addWidget(close);
    column->addLayout(header);

    auto* body = new TextLabel(message_, TextStyle::callout);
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
    close->setFocus(Qt::PopupFocusReason);
}

void ExplanationHelp::dismiss()
{
    if (popover_)
        popover_->close();
}

} // namespace jm
