/*
 * Derives one plot rectangle from the widget's size, the font and the y labels, and places
 * everything else from it: positions, grid lines, labels and the focus ring. The setters store
 * their values and request a repaint. Painting goes from the background up: wash, grid, labels,
 * the subclass's marks under a clip, then the ring. The width of the y labels is cached beneath
 * all of this, so whatever changes those labels or the font must reset it.
 */
#include "ui/common/PlotFrame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// Pixels between a value label and the plot. Under the plot half of it lies above the time labels
// and half below.
constexpr int labelGap = 6;

} // namespace

PlotFrame::PlotFrame(QWidget* parent)
    : QWidget(parent)
{
    setFont(themeFont(TextStyle::caption2));
}

void PlotFrame::setXDomain(Date lower, Date upper)
{
    xLower_ = lower;
    xUpper_ = upper;
    update();
}

void PlotFrame::setYDomain(double lower, double upper)
{
    yLower_ = lower;
    yUpper_ = upper;
    update();
}

void PlotFrame::setXMarks(Marks marks)
{
    xMarks_ = std::move(marks);
    update();
}

void PlotFrame::setYMarks(Marks marks)
{
    yMarks_ = std::move(marks);
    // The cached width was measured from the old marks; keeping it would leave the plot too narrow
    // or let labels run into it.
    yLabelWidth_.reset();
    update();
}

void PlotFrame::setYLabelsOnTrailingEdge(bool trailing)
{
    yLabelsTrailing_ = trailing;
    update();
}

void PlotFrame::setPlotBackground(std::optional<ThemeColour> colour, qreal opacity, qreal cornerRadius)
{
    plotBackground_ = colour;
    plotBackgroundOpacity_ = opacity;
    plotCornerRadius_ = cornerRadius;
    update();
}

int PlotFrame::yLabelWidth() const
{
    if (yLabelWidth_)
        return *yLabelWidth_;
    int widest = 0;
    if (yMarks_.label) {
        for (double value : yMarks_.values) {
            if (auto text = yMarks_.label(value))
                widest = std::max(widest, fontMetrics().horizontalAdvance(*text));
        }
    }
    // A widest label of 24 reserves 30. With no label text the result is 0, which is cached as
    // well and lets the plot start at the widget's edge.
    yLabelWidth_ = widest > 0 ? widest + labelGap : 0;
    return *yLabelWidth_;
}

void PlotFrame::changeEvent(QEvent* event)
{
    // The cache holds pixels of the old font, and a label function may word its text differently
    // in another locale.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LocaleChange)
        yLabelWidth_.reset();
    QWidget::changeEvent(event);
}

QRectF PlotFrame::plotRect() const
{
    int bottom = xMarks_.label ? fontMetrics().height() + labelGap : 0;
    int top = fontMetrics().height() / 2; // room for the top label of the y axis
    int left = yLabelsTrailing_ ? 0 : yLabelWidth();
    // In a widget 300 wide with 30 for labels the plot is 269 wide: 30 to 299 with leading labels,
    // 0 to 269 with trailing ones. The spare pixel keeps a line drawn at 299.5 inside the widget,
    // and the minimum of 1 keeps the plot from turning empty or inverted in a tiny widget.
    return QRectF(left, top, std::max(1, width() - yLabelWidth() - 1), std::max(1, height() - bottom - top));
}

double PlotFrame::xPosition(Date date) const
{
    QRectF plot = plotRect();
    double span = xUpper_ - xLower_;
    // Written as a negation so that a NaN span is caught too. Dates outside the domain are not
    // clamped and land outside the plot, which the callers below test for.
    if (!(span > 0) || !std::isfinite(span))
        return plot.left();
    return plot.left() + (date - xLower_) / span * plot.width();
}

std::optional<Date> PlotFrame::dateAt(double x) const
{
    QRectF plot = plotRect();
    double span = xUpper_ - xLower_;
    if (!(span > 0) || !std::isfinite(span) || !std::isfinite(x) || plot.width() <= 0)
        return std::nullopt;
    // A position beside the plot gives the nearer end of the domain, so a drag past the edge still
    // yields a date.
    double fraction = std::clamp((x - plot.left()) / plot.width(), 0.0, 1.0);
    return xLower_ + fraction * span;
}

double PlotFrame::yPosition(double value) const
{
    QRectF plot = plotRect();
    double span = yUpper_ - yLower_;
    if (!(span > 0))
        return plot.bottom();
    // Widget coordinates grow downwards, so values are measured up from the bottom: with a domain
    // of 0 to 10, a bottom of 206 and a height of 200, the value 2.5 lands at 156.
    return plot.bottom() - (value - yLower_) / span * plot.height();
}

std::vector<PlotFrame::AxisLabel> PlotFrame::axisLabels() const
{
    std::vector<AxisLabel> labels;
    QRectF plot = plotRect();
    QFontMetrics metrics = fontMetrics();
    if (yMarks_.label) {
        for (double value : yMarks_.values) {
            auto text = yMarks_.label(value);
            if (!text)
                continue;
            // Rounded exactly as paintEvent rounds the grid line, so the label stays centred on
            // its line.
            double top = std::round(yPosition(value)) + 0.5 - metrics.height() / 2.0;
            QRectF rect = yLabelsTrailing_
                ? QRectF(plot.right() + labelGap, top, width() - plot.right() - labelGap, metrics.height())
                : QRectF(0, top, plot.left() - labelGap, metrics.height());
            labels.push_back({*text, rect, Qt::Vertical, yMarks_.title});
        }
    }
    if (xMarks_.label) {
        for (double seconds : xMarks_.values) {
            double x = std::round(xPosition(Date::fromUnixSeconds(seconds))) + 0.5;
            // Rounding plus the half pixel can push a mark on the very edge just past it: with the
            // right edge at 299 it stands at 299.5 and must still count as inside.
            if (x < plot.left() - 0.5 || x > plot.right() + 0.5)
                continue;
            auto text = xMarks_.label(seconds);
            if (!text)
                continue;
            int textWidth = metrics.horizontalAdvance(*text);
            // A label keeps under the plot: the first and last ones lean inwards, clear of the
            // value labels at the plot's side.
            double rightmost = (yLabelsTrailing_ ? plot.right() : width()) - double(textWidth);
            // With a plot from 30 to 299 in a widget 300 wide, a text 40 wide at 299.5 would start
            // at 279.5 and is pulled back to 260. The inner maximum covers a text wider than the
            // plot, since std::clamp needs its upper bound not to be below its lower one.
            double left = std::clamp(x - textWidth / 2.0, plot.left(), std::max(plot.left(), rightmost));
            labels.push_back(
                {*text, QRectF(left, plot.bottom() + labelGap / 2.0, textWidth + 1, metrics.height()),
                    Qt::Horizontal, xMarks_.title});
        }
    }
    return labels;
}

void PlotFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF plot = plotRect();

    if (plotBackground_) {
        QPainterPath wash;
        wash.addRoundedRect(plot, plotCornerRadius_, plotCornerRadius_);
        painter.fillPath(wash, themeColour(*plotBackground_, plotBackgroundOpacity_));
    }

    painter.setFont(font());
    for (double value : yMarks_.values) {
        // The half pixel centres the one-pixel pen on a row of pixels, so the line stays crisp
        // under antialiasing.
        double y = std::round(yPosition(value)) + 0.5;
        painter.setPen(QPen(themeColour(ThemeColour::separator, yMarks_.gridOpacity), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    for (double seconds : xMarks_.values) {
        double x = std::round(xPosition(Date::fromUnixSeconds(seconds))) + 0.5;
        if (x < plot.left() - 0.5 || x > plot.right() + 0.5)
            continue;
        painter.setPen(QPen(themeColour(ThemeColour::separator, xMarks_.gridOpacity), 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    painter.setPen(themeColour(ThemeColour::secondaryLabel));
    for (const AxisLabel& label : axisLabels()) {
        Qt::Alignment alignment = label.axis == Qt::Horizontal ? Qt::AlignLeft | Qt::AlignTop
            : yLabelsTrailing_                                 ? Qt::AlignLeft | Qt::AlignVCenter
                                                               : Qt::AlignRight | Qt::AlignVCenter;
        painter.drawText(label.rect, alignment, label.text);
    }

    // Whatever pen, brush or clip the subclass sets ends at the restore and cannot reach the ring.
    // The clip is 2 pixels wider than the plot so that marks on its border are not shaved off.
    painter.save();
    painter.setClipRect(plot.adjusted(-2, -2, 2, 2));
    paintMarks(painter, plot);
    painter.restore();

    if (hasFocus()) {
        painter.setPen(QPen(themeColour(ThemeColour::accent, 0.8), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(plot.adjusted(-1, -1, 1, 1), 4, 4);
    }
}

void PlotFrame::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void PlotFrame::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace jm
