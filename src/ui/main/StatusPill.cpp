/*
 * Maps a collection state to a symbol, a title and a help sentence, and draws the first two in a
 * rounded capsule. setState is the way in: it stores the presentation that sizeHint measures and
 * paintEvent draws. Both work from the same font, constants and symbol size, so a change to one
 * has to be matched in the other.
 */
#include "ui/main/StatusPill.h"

#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace jm {
namespace {

constexpr int horizontalPadding = 9;
constexpr int verticalPadding = 5;
constexpr int spacing = 5;

QFont pillFont()
{
    return themeFont(TextStyle::caption, Weight::medium);
}

// The symbol's square side follows the font's ascent, so it grows and shrinks with the caption
// text.
int symbolPoints()
{
    return QFontMetrics(pillFont()).ascent();
}

} // namespace

StatusPill::Presentation StatusPill::presentation(const CollectionState& state)
{
    switch (state.kind) {
    case CollectionState::Kind::paused:
        return {"pause.circle", false, "Paused", "Paused: " + state.reason};
    case CollectionState::Kind::unavailable:
        return {"exclamationmark.triangle", false, "Unavailable", "Unavailable: " + state.reason};
    case CollectionState::Kind::starting:
        return {"clock", false, "Starting measurement", "Starting private energy measurements"};
    case CollectionState::Kind::collecting:
        return {"circle.fill", true, "Live", "Live: Joulemarks is collecting private measurements"};
    }
    return {};
}

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The stored presentation is still empty here, so this first call passes the equality check
    // and sets the tooltip and spoken name too.
    setState(CollectionState::starting());
}

void StatusPill::setState(const CollectionState& state)
{
    // Presentations are compared, not states: a pause with a new reason still counts as a change,
    // because the reason is part of the help text.
    Presentation next = presentation(state);
    if (next == shown_)
        return;
    shown_ = std::move(next);
    setPlainToolTip(this, qs(shown_.help));
    setAccessibleName(qs(shown_.help));
    // The size policy is fixed to the hint and the hint depends on the title, so the layout must
    // ask again or a longer title would be cut off.
    updateGeometry();
    update();
}

QSize StatusPill::sizeHint() const
{
    QFontMetrics metrics(pillFont());
    int width
        = horizontalPadding * 2 + symbolPoints() + spacing + metrics.horizontalAdvance(qs(shown_.title));
    int height = verticalPadding * 2 + std::max(metrics.height(), symbolPoints());
    return {width, height};
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, themeColour(ThemeColour::thinMaterial));

    int points = symbolPoints();
    QColor tint = themeColour(shown_.green ? ThemeColour::green : ThemeColour::secondaryLabel);
    QPixmap symbol = symbolPixmap(shown_.symbol, tint, points, devicePixelRatioF());
    painter.drawPixmap(QRect(horizontalPadding, (height() - points) / 2, points, points), symbol);

    painter.setFont(pillFont());
    painter.setPen(themeColour(ThemeColour::label));
    // What is left is exactly the title's width at the hinted size: with an 11 pixel symbol and a
    // 24 pixel title the pill is 58 wide, and the text starts at 25 and gets 24.
    QRect text(horizontalPadding + points + spacing, 0, width() - horizontalPadding * 2 - points - spacing,
        height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, qs(shown_.title));
}

} // namespace jm
