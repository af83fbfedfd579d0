#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/ActivityMetrics.h"
#include "ui/common/ChartMarkAccessibility.h"
#include "ui/common/PlotFrame.h"

#include <QAccessible>

#include <optional>
#include <vector>

namespace jm {

// The buckets the chart may draw: finite start and end, end after start, and an observed time that
// is finite and above zero. Everything else, like a period without a bucket, is a gap.
std::vector<AppActivityPoint> validActivityPoints(const std::vector<AppActivityPoint>& points);

// The bar chart of one application's activity over the analysis window, one metric at a time. A
// bar stands only for a bucket with a usable reading, from its start to its end; a recorded zero
// adds a dot; gaps stay empty. The user inspects one bucket by pointer (hover snaps to the bucket's
// midpoint, a press selects the date under the pointer), by Left and Right Arrow, Page Up and Page
// Down, Home and End (Escape clears), or by a screen reader's increment and decrement. It owns the two
// inspection dates and nothing else; the section around it owns the metric.
class ActivityChart : public PlotFrame, public AccessibleMarks {
    Q_OBJECT

public:
    explicit ActivityChart(QWidget* parent = nullptr);
    ~ActivityChart() override;

    // The buckets as given (ascending by start), the window's range and the metric shown.
    void setData(
        const std::vector<AppActivityPoint>& points, DateRange range, ApplicationActivityMetric metric);
    const std::vector<AppActivityPoint>& validPoints() const { return valid_; }
    const std::vector<AppActivityPoint>& usablePoints() const { return usable_; }
    const DateRange& range() const { return range_; }
    ApplicationActivityMetric metric() const { return metric_; }

    std::optional<Date> selectedDate() const { return selected_; }
    std::optional<Date> hoveredDate() const { return hovered_; }
    void setSelectedDate(std::optional<Date> date);
    void setHoveredDate(std::optional<Date> date);
    // The hovered date, else the selected one.
    std::optional<Date> inspectionDate() const { return hovered_ ? hovered_ : selected_; }
    // The usable bucket that holds the inspection date.
    std::optional<AppActivityPoint> inspectedPoint() const;

    // Moves the selection one bucket by the sign of `step`, clearing the hover; nothing when there
    // is nowhere to go.
    void stepInspection(int step);
    // Moves the selection that many usable buckets (left when negative), stopping at the first or
    // last; Page Up and Page Down move a tenth of them, at least 2.
    void moveInspection(int buckets);
    int pageBuckets() const;
    // Selects the first or the last usable bucket, as Home and End do.
    void inspectEdge(bool last);
    void clearInspection();

    // The caption under the chart when something is inspected, none otherwise.
    std::optional<QString> inspectionSummary() const;
    // The caption while nothing is inspected.
    QString inspectionHint() const;
    // What a screen reader hears for the chart.
    QString accessibleLabel() const;
    QString accessibleValue() const;
    QString accessibleHint() const;
    // The bars as a screen reader visits them, one per usable point: the interval as the name,
    // the reading and observed time as the value.
    int markCount() const override { return int(usable_.size()); }
    QString markName(int index) const override;
    QString markValue(int index) const override;
    QRectF markRect(int index) const override;
    bool markIsInspected(int index) const override;

signals:
    void inspectionChanged();

protected:
    void paintMarks(QPainter& painter, const QRectF& plot) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ActivityChartAccessible;

    void updateAxes();
    void updateHover(const QPointF& position);
    void inspectionDidChange();
    void announceInspectedBar();

    std::vector<AppActivityPoint> valid_;
    std::vector<AppActivityPoint> usable_;
    DateRange range_;
    ApplicationActivityMetric metric_ = ApplicationActivityMetric::cpu;
    std::optional<Date> selected_;
    std::optional<Date> hovered_;
    mutable MarkInterfaces markInterfaces_ {this, this};
};

} // namespace jm
