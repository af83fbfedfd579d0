/*
 * Paints a rounded surface, then an optional outline along the same path. The setters store what
 * they are given and schedule a repaint; paintEvent works out the geometry afresh.
 */
#include "ui/common/Panel.h"

#include <QPainter>
#include <QPainterPath>

namespace jm {

Panel::Panel(ThemeColour fill, qreal cornerRadius, QWidget* parent)
    : QWidget(parent)
    , fill_(fill)
    , cornerRadius_(cornerRadius)
{ }

void Panel::setFill(ThemeColour fill, qreal opacity)
{
    fill_ = fill;
    opacity_ = opacity;
    update();
}

void Panel::setEdge(std::optional<ThemeColour> colour, qreal opacity, qreal width)
{
    edge_ = colour;
    edgeOpacity_ = opacity;
    edgeWidth_ = width;
    update();
}

void Panel::setCapsule(bool capsule)
{
    capsule_ = capsule;
    update();
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half of it would fall outside the widget and be cut off. An
    // edge 1 wide insets the surface by 0.5 on each side.
    qreal inset = edge_ ? edgeWidth_ / 2 : 0;
    QRectF surface = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    qreal radius = capsule_ ? surface.height() / 2 : cornerRadius_;
    QPainterPath path;
    path.addRoundedRect(surface, radius, radius);
    painter.fillPath(path, themeColour(fill_, opacity_));
    if (edge_) {
        painter.setPen(QPen(themeColour(*edge_, edgeOpacity_), edgeWidth_));
        painter.drawPath(path);
    }
}

} // namespace jm
