/*
 * Draws a bundled SVG into a transparent image measured in device pixels, then floods it with the
 * caller's colour, so the drawing supplies only the alpha.
 */
#include "app/AppSymbols.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace jm {

namespace {

QString resourceOf(AppSymbol symbol)
{
    switch (symbol) {
    case AppSymbol::updates:
        return QStringLiteral(":/symbols/arrow-repeat.svg");
    case AppSymbol::privacy:
        return QStringLiteral(":/symbols/shield-lock.svg");
    case AppSymbol::lock:
        return QStringLiteral(":/symbols/lock.svg");
    case AppSymbol::battery:
        return QStringLiteral(":/symbols/battery-half.svg");
    }
    return {};
}

} // namespace

QPixmap symbolPixmap(AppSymbol symbol, const QColor& colour, int points, qreal devicePixelRatio)
{
    // Rounds up so a fractional size still gets whole pixels: 15 points at a ratio of 1.25 are
    // 18.75, which makes 19.
    int pixels = static_cast<int>(std::ceil(points * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and any leftover alpha would be tinted along with
    // the drawing.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourceOf(symbol));
    QPainter painter(&image);
    renderer.render(&painter);
    // The drawings are one colour: keep their shape, take the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace jm
