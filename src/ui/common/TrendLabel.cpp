/*
 * Turns a relative CPU change into wording, arrow, colours and help, then measures and draws them
 * as one row. trendPresentation makes the choices of wording and has no side effects; setTrend
 * stores its result, and the tooltip, accessible name, size hint and painting read that stored
 * value. idealWidth and paint are static and take the presentation and font as arguments, so a
 * caller needs no widget. Both use symbolPoints and symbolSpacing, which keeps the measured width
 * and the drawn row in agreement.
 */
#include "ui/common/TrendLabel.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

namespace jm {
namespace {

// A relative change, so 0.05 is 5 %. Exactly 0.05 or -0.05 still counts as steady, because the
// comparisons below are strict.
constexpr double steadyBand = 0.05;

constexpr const char* earlierEstimatesHelp
    = "Earlier app estimates keep their recorded shares and confidence levels. Their standard CPU timings "
      "cannot be verified. Standard CPU time and trends for an app need all of its readings in this window "
      "to "
      "come from this update or later. Enhanced readings keep their own availability.";

constexpr int symbolSpacing = 3;

// Side of the square arrow: the font's ascent, so it grows with the text, but at least 8.
int symbolPoints(const QFont& font)
{
    return std::max(8, QFontMetrics(font).ascent());
}

} // namespace

TrendPresentation trendPresentation(std::optional<double> trend, bool hasVerifiedCPUTime)
{
    TrendPresentation shown;
    if (!hasVerifiedCPUTime) {
        shown.text = "CPU trend \u2014";
        shown.help = earlierEstimatesHelp;
        shown.accessibilityLabel = "CPU activity trend unavailable for earlier readings";
        return shown;
    }
    // A trend that is not a number cannot be placed on either side of the steady band; it reads as
    // no trend rather than as a signed dash.
    if (!trend || !std::isfinite(*trend)) {
        shown.text = "\u2014";
        shown.help = "Not enough comparable CPU activity in the first half of this window.";
        shown.accessibilityLabel = shown.text;
        return shown;
    }
    double x = *trend;
    double magnitude = std::abs(x);
    // Formatted without a sign: the text adds its own below, and the spoken label already names
    // the direction. A trend of -0.12 shows a minus before 12% and is spoken as decreased, 12%.
    std::string percent = percentText(magnitude, 0);
    if (x > steadyBand) {
        shown.symbol = "arrow.up.right";
        shown.symbolColour = ThemeColour::orange;
        shown.accessibilityLabel = "CPU activity increased";
    } else if (x < -steadyBand) {
        shown.symbol = "arrow.down.right";
        shown.symbolColour = ThemeColour::green;
        shown.accessibilityLabel = "CPU activity decreased";
    } else {
        shown.symbol = "arrow.right";
        shown.accessibilityLabel = "CPU activity is steady";
    }
    // Same band as the arrow, so the two agree. Rises of 3 or more are capped in the text, while
    // accessibilityValue keeps the full percentage.
    if (magnitude <= steadyBand)
        shown.text = "CPU steady";
    else
        shown.text = std::string("CPU ") + (x > 0 ? "+" : "\u2212") + (x >= 3 ? "\u2265300%" : percent);
    shown.help = "Change in CPU work per observed second between the two halves of this window. This is not "
                 "a change in battery use; enhanced capture frequency does not affect it.";
    shown.accessibilityValue = percent;
    return shown;
}

TrendLabel::TrendLabel(QWidget* parent)
    : QWidget(parent)
{
    setFont(themeFont(TextStyle::caption));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Gives the label a dash and a tooltip before the first real trend arrives.
    setTrend(std::nullopt, true);
}

void TrendLabel::setTrend(std::optional<double> trend, bool hasVerifiedCPUTime)
{
    TrendPresentation shown = trendPresentation(trend, hasVerifiedCPUTime);
    // The test for empty text keeps a default-constructed presentation from counting as already
    // shown.
    if (shown == presentation_ && !presentation_.text.empty())
        return;
    presentation_ = std::move(shown);
    setPlainToolTip(this, qs(presentation_.help));
    // The value is part of the name: a plain widget has no separate value for screen readers.
    QString name = qs(presentation_.accessibilityLabel);
    if (presentation_.accessibilityValue)
        name += QStringLiteral(", ") + qs(*presentation_.accessibilityValue);
    setAccessibleName(name);
    // The width is fixed to the size hint, so the layout has to ask for it again; update() alone
    // would repaint at the old width.
    updateGeometry();
    update();
}

int TrendLabel::idealWidth(const TrendPresentation& presentation, const QFont& font)
{
    // Rounded up and one over, so that drawing in this width never elides the text.
    int width = int(std::ceil(QFontMetricsF(font).horizontalAdvance(qs(presentation.text)))) + 1;
    if (presentation.symbol)
        width += symbolPoints(font) + symbolSpacing;
    return width;
}

int TrendLabel::paint(
    QPainter& painter, const QRect& rect, const TrendPresentation& presentation, const QFont& font)
{
    // The painter may belong to a list delegate, so its font and pen are put back at the end.
    painter.save();
    int x = rect.left();
    if (presentation.symbol) {
        int points = symbolPoints(font);
        QPixmap symbol = symbolPixmap(*presentation.symbol, themeColour(presentation.symbolColour), points,
            painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        // Centred vertically: a 12 point arrow in a row 20 high starts 4 below the top.
        QRect target(x, rect.top() + (rect.height() - points) / 2, points, points);
        painter.drawPixmap(target, symbol);
        x += points + symbolSpacing;
    }
    painter.setFont(font);
    painter.setPen(themeColour(presentation.textColour));
    // QRect::right() is left + width - 1, hence the + 1. With left 10, width 100 and a 12 point
    // arrow, x is 25 and 85 remain for the text. A rect narrower than the arrow leaves 0, not a
    // negative width.
    QRect textRect(x, rect.top(), std::max(0, rect.right() + 1 - x), rect.height());
    QString text = QFontMetrics(font).elidedText(qs(presentation.text), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.restore();
    return std::min(rect.width(), idealWidth(presentation, font));
}

QSize TrendLabel::sizeHint() const
{
    return {idealWidth(presentation_, font()), QFontMetrics(font()).height()};
}

void TrendLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), presentation_, font());
}

} // namespace jm
