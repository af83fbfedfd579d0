/*
 * Paints a tinted notice by hand and reports a height that follows from its width. One text
 * rectangle serves both measuring and painting, so the wrapped message fits the height asked of
 * the layout. A new notice is compared with the last one, and only a changed message causes a new
 * layout or an announcement.
 */
#include "ui/common/NoticeBanner.h"

#include "ui/common/AccessibleControls.h"

#include "ui/common/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace jm {
namespace {

constexpr int padding = 12;
constexpr int symbolPoints = 15;
constexpr int spacing = 10;

} // namespace

NoticeBanner::NoticeBanner(QWidget* parent)
    : NoticeBanner(Spoken::onlyWhenRead, parent)
{ }

NoticeBanner::NoticeBanner(Spoken spoken, QWidget* parent)
    : QWidget(parent)
    , spoken_(spoken)
{
    if (spoken_ == Spoken::asItShows)
        readAsNotification(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts consult heightForWidth() only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(themeFont(TextStyle::callout));
    setAccessibleDescription({});
}

void NoticeBanner::setNotice(
    const QString& message, const std::string& symbol, ThemeColour tint, const QString& spoken)
{
    const QString& heard = spoken.isEmpty() ? message : spoken;
    // The accessible name doubles as the record of what was last heard, so a change in the spoken
    // text alone also gets through.
    if (message == message_ && symbol == symbol_ && tint == tint_ && heard == accessibleName())
        return;
    // Must be taken before message_ is overwritten.
    bool relayout = message != message_;
    message_ = message;
    symbol_ = symbol;
    tint_ = tint;
    setAccessibleName(heard);
    if (relayout)
        updateGeometry();
    update();
    // Comes after the accessible name is set; a new symbol, tint or spoken text alone is not
    // announced.
    if (relayout && spoken_ == Spoken::asItShows)
        announceShown(this);
}

QRect NoticeBanner::textRect(int width) const
{
    int left = padding + symbolPoints + spacing;
    // At a width of 160 the text starts at 12 + 15 + 10 = 37 and gets 160 - 37 - 12 = 111; the
    // floor of 1 keeps very narrow widths positive.
    int available = qMax(1, width - left - padding);
    QRect bounds = fontMetrics().boundingRect(QRect(0, 0, available, 100000), Qt::TextWordWrap, message_);
    // A height of at least the symbol's keeps it inside the padding.
    return {left, padding, available, qMax(bounds.height(), symbolPoints)};
}

int NoticeBanner::heightForWidth(int width) const
{
    return textRect(width).height() + 2 * padding;
}

QSize NoticeBanner::sizeHint() const
{
    // A message 400 wide asks for 400 + 24 + 15 + 10 = 449, just enough for one line; beyond 760
    // it wraps.
    int width = qMax(360, fontMetrics().horizontalAdvance(message_) + 2 * padding + symbolPoints + spacing);
    width = qMin(width, 760);
    return {width, heightForWidth(width)};
}

QSize NoticeBanner::minimumSizeHint() const
{
    return {160, heightForWidth(160)};
}

void NoticeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath wash;
    wash.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(wash, themeColour(tint_, 0.09));

    QRect text = textRect(width());
    // The symbol sits on the first line of the message, one point below its top.
    int firstLine = fontMetrics().height();
    QPixmap symbol = symbolPixmap(symbol_, themeColour(tint_), symbolPoints, devicePixelRatioF());
    // With a line height of 19 the symbol's top is at 12 + 1 + (19 - 15) / 2 = 15.
    painter.drawPixmap(QPointF(padding, padding + 1 + (firstLine - symbolPoints) / 2.0), symbol);

    painter.setPen(themeColour(ThemeColour::label));
    painter.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, message_);
}

} // namespace jm
