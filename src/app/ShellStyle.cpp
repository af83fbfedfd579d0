/*
 * Derives fonts, colours and a row layout from the font, palette and widget it is handed. Both
 * colour functions and the card's painting mix two palette roles through one linear blend, and
 * nothing is cached, so each call or repaint works from the palette of that moment.
 */
#include "app/ShellStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace jm {

namespace {

// Mixes channel by channel: 0 gives `from`, 1 gives `to`, and a channel going from 1.0 to 0.0 at
// 0.38 ends at 0.62. Alpha is not carried over; the result is opaque.
QColor blended(const QColor& from, const QColor& to, qreal towards)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * towards,
        from.greenF() + (to.greenF() - from.greenF()) * towards,
        from.blueF() + (to.blueF() - from.blueF()) * towards);
}

} // namespace

QFont shellFont(TextStyle style, const QFont& base)
{
    QFont font = base;
    // A font set in pixels reports a point size of -1; 10 then stands in, so its title becomes
    // 13.5 points.
    qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    switch (style) {
    case TextStyle::largeTitle:
        font.setPointSizeF(size * 1.8);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title:
        font.setPointSizeF(size * 1.35);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::headline:
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::body:
        break;
    case TextStyle::callout:
        font.setPointSizeF(size * 0.95);
        break;
    }
    return font;
}

QColor secondaryTextColour(const QPalette& palette)
{
    return blended(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.38);
}

QLayout* centredColumn(QWidget* label, int minimumWidth, int maximumWidth)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    label->setMinimumWidth(minimumWidth);
    label->setMaximumWidth(maximumWidth);
    QSizePolicy policy = label->sizePolicy(); // keeps the wrapped text's height-for-width
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label->setSizePolicy(policy);
    row->addStretch(1);
    // At 1:100:1 the label takes nearly all the width until it reaches its maximum; the rest is
    // then shared equally by both sides.
    row->addWidget(label, 100);
    row->addStretch(1);
    return row;
}

QColor dividerColour(const QPalette& palette)
{
    return blended(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.18);
}

CardFrame::CardFrame(int cornerRadius, QWidget* parent)
    : QFrame(parent)
    , cornerRadius_(cornerRadius)
{ }

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    QColor fill = blended(colours.color(QPalette::Window), colours.color(QPalette::Base), 0.6);
    QColor edge = blended(colours.color(QPalette::Window), colours.color(QPalette::WindowText), 0.14);
    QPainterPath outline;
    // Half a pixel inwards, the one-pixel edge falls on whole pixels and is not cut off at the
    // border.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(outline);
}

} // namespace jm
