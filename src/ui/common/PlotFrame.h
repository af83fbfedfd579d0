#pragma once

#include "base/Date.h"
#include "ui/common/Theme.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace jm {

// The one frame every chart draws in. It lays out a plot area inside its axis labels, maps dates
// across and values up, draws the grid lines and labels of both axes and the wash behind the plot,
// and then asks the chart to draw its marks inside the plot area. Charts differ only in their
// marks, their input and their accessibility; the arithmetic of where a date or a value lands is
// written once, here.
class PlotFrame : public QWidget {
public:
    explicit PlotFrame(QWidget* parent = nullptr);

    struct Marks {
        std::vector<double> values; // seconds since 1970 on the x axis, plain values on the y axis
        std::function<std::optional<QString>(double)> label; // none: no label at that mark
        qreal gridOpacity = 0.6; // of the separator colour
        QString title; // the axis's name, which a screen reader hears with each of its labels
    };

    // One value label of an axis as it is drawn: its text and where it stands.
    struct AxisLabel {
        QString text;
        QRectF rect;
        Qt::Orientation axis; // horizontal: the time axis under the plot
        QString title; // the axis's
    };

    void setXDomain(Date lower, Date upper);
    void setYDomain(double lower, double upper);
    void setXMarks(Marks marks);
    void setYMarks(Marks marks);
    // The side of the value labels: leading (the default) or trailing, where the labels stand to the
    // right of the plot, each starting at its edge.
    void setYLabelsOnTrailingEdge(bool trailing);
    // The wash behind the plot area: a colour at an opacity in a rounded rectangle; none by default.
    void setPlotBackground(std::optional<ThemeColour> colour, qreal opacity = 1, qreal cornerRadius = 0);

    // Where the marks go, in this widget's coordinates.
    QRectF plotRect() const;
    Date xLower() const { return xLower_; }
    Date xUpper() const { return xUpper_; }
    // The x position of a date, and the date at an x position (clamped to the plot); none while the
    // domain is empty or not finite.
    double xPosition(Date date) const;
    std::optional<Date> dateAt(double x) const;
    double yPosition(double value) const;
    // The labels of both axes where they are drawn: the value axis from its lowest mark up, then
    // the time axis from left to right. Labels of time marks outside the plot are left out.
    std::vector<AxisLabel> axisLabels() const;

protected:
    // Draws the chart's marks; the painter is clipped to the plot area.
    virtual void paintMarks(QPainter& painter, const QRectF& plot) = 0;
    void paintEvent(QPaintEvent* event) override;
    // A chart that takes the keyboard shows it with an accent ring around its plot.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Measured once per set of y marks and font: every position on the plot depends on it, and a
    // chart asks for hundreds of positions per frame.
    int yLabelWidth() const;

    Date xLower_;
    Date xUpper_;
    double yLower_ = 0;
    double yUpper_ = 1;
    Marks xMarks_;
    Marks yMarks_;
    mutable std::optional<int> yLabelWidth_;
    bool yLabelsTrailing_ = false;
    std::optional<ThemeColour> plotBackground_;
    qreal plotBackgroundOpacity_ = 1;
    qreal plotCornerRadius_ = 0;
};

} // namespace jm
