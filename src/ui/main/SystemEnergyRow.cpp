/*
 * Measures and paints the whole-machine row, and supplies the selection and focus drawing for
 * sidebar rows. heightForWidth and paint derive the text column from the same helpers, so the
 * height the list reserves is the height the wrapped scope line needs. Painting goes from back to
 * front: selection wash, gauge tile, then the three text lines from top to bottom. Nothing is
 * cached, so each call measures the fonts and texts afresh.
 */
#include "ui/main/SystemEnergyRow.h"

#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace jm {
namespace {

constexpr int padding = 10;
constexpr int tileSize = 34;
constexpr int tileSymbolPoints = 18;
constexpr int columnSpacing = 11;
constexpr int lineSpacing = 4;
constexpr int dotSpacing = 6;
constexpr int titleSpacing = 6; // the least room between the title and the power

QFont titleFont()
{
    return themeFont(TextStyle::body, Weight::medium);
}
QFont powerFont()
{
    return themeFont(TextStyle::callout, Weight::semibold);
}
QFont wholeMacFont()
{
    return themeFont(TextStyle::caption);
}
QFont scopeFont()
{
    return themeFont(TextStyle::caption2);
}

// A row 240 wide leaves 240 - 20 - 34 - 11 = 175 for text. The floor of 1 keeps the wrapping width
// positive when the row is narrower than its fixed parts.
int textColumnWidth(int width)
{
    return std::max(1, width - padding * 2 - tileSize - columnSpacing);
}

// The title and the power use different fonts on one line, so the taller of the two sets its
// height.
int titleLineHeight()
{
    return std::max(QFontMetrics(titleFont()).height(), QFontMetrics(powerFont()).height());
}

// The height of 100000 is only a bound too large to reach, so the result depends on where the text
// wraps at this width.
int scopeHeight(const std::string& scope, int width)
{
    QRect bounds
        = QFontMetrics(scopeFont()).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, qs(scope));
    return bounds.height();
}

int textColumnHeight(const std::string& scope, int width)
{
    return titleLineHeight() + lineSpacing + QFontMetrics(wholeMacFont()).height() + lineSpacing
        + scopeHeight(scope, width);
}

} // namespace

void paintSidebarRowSelection(QPainter& painter, const QRectF& rect, bool selected, bool increasedContrast)
{
    if (!selected)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    qreal lineWidth = increasedContrast ? 1.5 : 1;
    // A stroke is centred on its path, so the path moves in by half the line width: a 1.5 line is
    // inset by 0.75 and stays wholly inside the row instead of being clipped at its edge.
    QRectF outline = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(outline, 12, 12);
    painter.fillPath(shape, themeColour(ThemeColour::accent, increasedContrast ? 0.22 : 0.12));
    QPen pen(themeColour(ThemeColour::accent, increasedContrast ? 0.85 : 0.4), lineWidth, Qt::SolidLine,
        Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(shape);
    painter.restore();
}

// The 2 wide stroke, inset by 2.5, covers 1.5 to 3.5 from the edge, so it starts where the
// thickest selection outline ends. Only the pen is set, so the painter must arrive without a brush
// or the ring would be filled.
void paintSidebarRowFocus(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), 10, 10);
    painter.setPen(QPen(themeColour(ThemeColour::accent), 2));
    painter.drawPath(shape);
    painter.restore();
}

std::string SystemEnergyRow::accessibilityText() const
{
    // A dash is what the eye reads for a figure the window cannot show; it is spoken as such.
    auto spoken
        = [](const std::string& figure) { return figure == "\u2014" ? std::string("Unavailable") : figure; };
    return "System Energy, battery " + spoken(battery) + ", power " + spoken(power) + ", " + powerScope;
}

// The taller of the tile and the text decides: text 64 high gives 20 + 64 = 84, while text shorter
// than the tile still gives 20 + 34 = 54.
int SystemEnergyRow::heightForWidth(int width) const
{
    return padding * 2 + std::max(tileSize, textColumnHeight(powerScope, textColumnWidth(width)));
}

void SystemEnergyRow::paint(QPainter& painter, const QRect& rect, bool increasedContrast) const
{
    painter.save();
    paintSidebarRowSelection(painter, rect, isSelected, increasedContrast);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect content = rect.adjusted(padding, padding, -padding, -padding);
    // Takes the full row width, as heightForWidth does, because textColumnWidth subtracts the
    // padding itself; passing the content width would subtract it twice.
    int columnWidth = textColumnWidth(rect.width());
    int columnHeight = textColumnHeight(powerScope, columnWidth);

    // The gauge tile, centred against the text column.
    QRectF tile(content.left(), content.top() + (content.height() - tileSize) / 2.0, tileSize, tileSize);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 9, 9);
    painter.fillPath(tileShape, themeColour(ThemeColour::accent, 0.12));
    // The pixmap is made for the target's pixel ratio so that it stays sharp on a dense screen; a
    // painter without a device falls back to 1.
    QPixmap gauge = symbolPixmap("gauge.with.dots.needle.67percent", themeColour(ThemeColour::accent),
        tileSymbolPoints, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    QRectF gaugeRect(0, 0, tileSymbolPoints, tileSymbolPoints);
    gaugeRect.moveCenter(tile.center());
    // The source is the pixmap's whole pixel area, which at ratio 2 is larger than the 18 point
    // target, so the target rectangle alone fixes the drawn size.
    painter.drawPixmap(gaugeRect, gauge, QRectF(gauge.rect()));

    int left = content.left() + tileSize + columnSpacing;
    int top = content.top() + (content.height() - columnHeight) / 2;

    // Title line: the power keeps its full width, the title gives way.
    QString powerText = qs(power);
    // Rounding up and adding one keeps the last digit from being clipped: an advance of 41.3
    // reserves 43.
    int powerWidth = int(std::ceil(QFontMetricsF(powerFont()).horizontalAdvance(powerText))) + 1;
    int lineHeight = titleLineHeight();
    painter.setFont(powerFont());
    painter.setPen(themeColour(ThemeColour::label));
    painter.drawText(QRect(left + columnWidth - powerWidth, top, powerWidth, lineHeight),
        Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, powerText);
    painter.setFont(titleFont());
    // With a column of 175 and a power of 43 the title gets 175 - 43 - 6 = 126. A power text wider
    // than the column leaves 0 rather than a negative width.
    int titleWidth = std::max(0, columnWidth - powerWidth - titleSpacing);
    painter.drawText(QRect(left, top, titleWidth, lineHeight),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(titleFont()).elidedText(QStringLiteral("System Energy"), Qt::ElideRight, titleWidth));
    top += lineHeight + lineSpacing;

    // Whole-Mac line.
    QFontMetrics caption(wholeMacFont());
    painter.setFont(wholeMacFont());
    painter.setPen(themeColour(ThemeColour::secondaryLabel));
    QString wholeMac = QStringLiteral("Whole Mac");
    QString dot = QStringLiteral("\u00b7");
    int x = left;
    painter.drawText(
        QRect(x, top, columnWidth, caption.height()), Qt::AlignLeft | Qt::TextSingleLine, wholeMac);
    x += caption.horizontalAdvance(wholeMac) + dotSpacing;
    painter.drawText(QRect(x, top, columnWidth, caption.height()), Qt::AlignLeft | Qt::TextSingleLine, dot);
    x += caption.horizontalAdvance(dot) + dotSpacing;
    // x has moved past the words and the dot, so the battery text gets only the rest of the column
    // and is elided there; the clamp covers a column too narrow for the first two parts.
    painter.drawText(QRect(x, top, std::max(0, left + columnWidth - x), caption.height()),
        Qt::AlignLeft | Qt::TextSingleLine,
        caption.elidedText(
            QStringLiteral("Battery ") + qs(battery), Qt::ElideRight, std::max(0, left + columnWidth - x)));
    top += caption.height() + lineSpacing;

    // Scope line, wrapped in full.
    painter.setFont(scopeFont());
    painter.drawText(QRect(left, top, columnWidth, scopeHeight(powerScope, columnWidth)),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qs(powerScope));
    painter.restore();
}

} // namespace jm
