#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/ChartMarkAccessibility.h"
#include "ui/common/PlotFrame.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QToolButton;

namespace jm {

class TextLabel;

// The readings of one continuous segment that the chart draws as one line and one area, in input
// order. Readings of different segments are never in one series, so nothing is drawn across a gap.
struct BatteryChartSeries {
    std::int64_t segment = 0;
    std::vector<BatteryPoint> points;
    bool operator==(const BatteryChartSeries&) const = default;
};

// The valid readings grouped by segment number, series in the order their first reading appears.
std::vector<BatteryChartSeries> batteryChartSeries(
    const std::vector<BatteryPoint>& points, const DateRange& range);

// What the chart shows at a glance, for a screen reader: when the readings run, how many there are
// in how many segments, the lowest and highest level, the first and last, and how often the level
// rises within a segment ("Dec 27, 2026, 5:00 PM to Dec 30, 2026, 5:34 PM, 720 readings in 2
// segments, levels from 41% to 99%, starting at 70% and ending at 52%, with 2 rises"). A rise is a
// run of readings of one segment over which the level goes up and never down; a level that comes
// back after a gap is no rise, since nothing was recorded between. Empty without a reading.
std::string batteryHistorySummary(const std::vector<BatteryChartSeries>& series);

// The plot of the battery chart: level from 0 to 1 over exactly the given range. Each segment is a
// line with a gradient area under it; a segment with a single reading in view is a dot; the
// inspected reading has a dashed rule and a larger dot. Pressing or dragging on the plot inspects the
// date under the pointer; with the keyboard focus, Left and Right step to the previous and next
// recorded reading, Page Up and Page Down by a tenth of the readings, Home and End to the first and
// last. A screen reader finds it as an adjustable chart described by the inspected reading and the
// summary of what it shows, with every reading in view as a child ("Recorded <date and time>",
// "Whole-Mac battery 87%") and then the axis labels; the inspected reading takes the accessibility
// focus as the keys move.
class BatteryChartPlot : public PlotFrame, public AccessibleMarks {
    Q_OBJECT

public:
    explicit BatteryChartPlot(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {600, 122}; }

    void setData(const std::vector<BatteryPoint>& points, const DateRange& range);
    void setInspectedPoint(std::optional<BatteryPoint> point);
    // What a screen reader hears as the chart's value: the inspected reading, or the row's hint.
    void setInspectionValue(const QString& value);
    const QString& inspectionValue() const { return inspectionValue_; }
    // The summary of the readings in view (batteryHistorySummary).
    const QString& summary() const { return summary_; }
    // How many readings Page Up and Page Down move: a tenth of those in view, at least 2.
    int pageReadings() const;
    const std::vector<BatteryChartSeries>& series() const { return series_; }

    int markCount() const override { return int(readings_.size()); }
    QString markName(int index) const override;
    QString markValue(int index) const override;
    QRectF markRect(int index) const override;
    bool markIsInspected(int index) const override;
    MarkInterfaces& markInterfaces() const { return markInterfaces_; }

signals:
    void dateSelected(jm::Date date);
    void stepRequested(int step);
    // Moves by that many readings, or to the first (negative) or last reading.
    void moveRequested(int readings);
    void edgeRequested(bool last);

protected:
    void paintMarks(QPainter& painter, const QRectF& plot) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintSeries(QPainter& painter, const QRectF& plot, const BatteryChartSeries& series);
    void paintInspection(QPainter& painter, const QRectF& plot);
    QPointF pointAt(const BatteryPoint& point) const;
    void announceInspectedReading();

    std::vector<BatteryChartSeries> series_;
    std::vector<BatteryPoint> readings_; // every reading in view, series after series
    mutable MarkInterfaces markInterfaces_ {this, this};
    std::optional<BatteryPoint> inspected_;
    std::optional<DateRange> axisRange_; // the range the x marks were made for
    QString inspectionValue_;
    QString summary_;
};

// The measured whole-machine battery history of the shown window: the plot, and under it the row
// that names the inspected reading with its Clear, Previous and Next buttons. Without any point it
// shows only a sentence saying so. The inspected date is the chart's only state: it lasts as long as
// the chart, survives new points (and is looked up again among them) and is cleared when a new range
// no longer contains it.
class BatteryChart : public QWidget {
    Q_OBJECT

public:
    explicit BatteryChart(QWidget* parent = nullptr);

    // Points in time order as the history delivers them; the closed range is the plot's x domain.
    void setData(std::vector<BatteryPoint> points, DateRange range);

    const std::optional<Date>& inspectedDate() const { return inspectedDate_; }
    // The reading shown for the inspected date, looked up afresh each time.
    std::optional<BatteryPoint> inspectedPoint() const;
    void setInspectedDate(std::optional<Date> date);
    // Moves to the next (+1) or previous (-1) recorded reading; nothing when there is none.
    void stepInspection(int step);
    // Moves by that many readings, stopping at the first or last (movedPoint).
    void moveInspection(int readings);
    // Inspects the first or the last recorded reading.
    void inspectEdge(bool last);
    void clearInspection();

    BatteryChartPlot* plot() const { return plot_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    // The inspection row's text: the level and "recorded at …", or the hint.
    QString inspectionText() const;
    TextLabel* emptyText() const { return empty_; }

private:
    void keepInspectionInRange();
    void refreshInspection();

    std::vector<BatteryPoint> points_;
    DateRange range_;
    bool hasData_ = false;
    std::optional<Date> inspectedDate_;

    QWidget* content_;
    BatteryChartPlot* plot_;
    QWidget* caption_;
    TextLabel* level_;
    TextLabel* reading_;
    QToolButton* clear_;
    QToolButton* previous_;
    QToolButton* next_;
    TextLabel* empty_;
};

} // namespace jm
