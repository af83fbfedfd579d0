#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/ChartMarkAccessibility.h"
#include "ui/common/PlotFrame.h"

#include <optional>
#include <vector>

namespace jm {

// The battery column chart of the custom window sheet: one bar per calendar column of the chosen
// scale, up to the battery level recorded at the column's end, blank where the column holds no
// reading. A press selects the column under the pointer and a drag whole columns from the press to
// the pointer (`snapTimelineSelection`); a drag that starts outside the plot is ignored. The chart
// keeps no state of its own beyond what it was given: it reports each chosen range through
// `selectionChanged`, and the sheet that owns the selection gives it back through `setSelection`.
//
// A screen reader finds one chart under its scale's label, described by its range and the levels
// it holds, with one element per bar read as the column's end and its level; with the keyboard on
// the chart, the arrow keys read the bars one at a time. The sheet's Start and End fields are the
// keyboard way to choose.
class CustomBatteryTimeline : public PlotFrame, public AccessibleMarks {
    Q_OBJECT

public:
    explicit CustomBatteryTimeline(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {700, 250}; }

    // Columns in time order, each start before its end.
    void setColumns(std::vector<BatteryTimelineColumn> columns);
    void setScale(CustomTimelineScale scale);
    void setSelection(std::optional<DateRange> selection);

    const std::vector<BatteryTimelineColumn>& columns() const { return columns_; }
    CustomTimelineScale scale() const { return scale_; }
    const std::optional<DateRange>& selection() const { return selection_; }

    // The bars a screen reader reads, in time order: the columns that hold a level.
    int barCount() const { return int(bars_.size()); }
    const BatteryTimelineColumn& bar(int index) const { return columns_[bars_[std::size_t(index)]]; }
    // Where a bar is drawn, in this widget's coordinates.
    QRectF barRect(int index) const;
    // Whether a column touches the selection by more than a boundary, and so is drawn selected.
    bool overlapsSelection(const BatteryTimelineColumn& column) const;

    // What a screen reader hears of the chart: the range and levels it holds, and the bar the
    // arrow keys reached ("" when none).
    QString summary() const;
    QString inspectedReading() const;

    int markCount() const override { return barCount(); }
    QString markName(int index) const override;
    QString markValue(int index) const override;
    QRectF markRect(int index) const override;
    bool markIsInspected(int index) const override;
    // A bar reads selected while its column is in the selection, as it is drawn.
    bool markIsSelected(int index) const override { return overlapsSelection(bar(index)); }
    MarkInterfaces& markInterfaces() const { return marks_; }

signals:
    // The range the user chose by pressing or dragging; none when the columns gave no range.
    void selectionChanged(std::optional<jm::DateRange> selection);

protected:
    void paintMarks(QPainter& painter, const QRectF& plot) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    // The domain and its marks; without columns it ends at the current time.
    void refreshAxes();
    void refreshAccessibility();
    void drag(const QPointF& current);
    void announceInspectedBar();
    QRectF columnRect(const BatteryTimelineColumn& column) const;

    std::vector<BatteryTimelineColumn> columns_;
    std::vector<std::size_t> bars_; // indices of the columns with a level
    CustomTimelineScale scale_ = CustomTimelineScale::hour;
    std::optional<DateRange> selection_;
    std::optional<QPointF> dragStart_;
    std::optional<int> inspected_; // the bar the arrow keys reached, in `bars_`'s order
    mutable MarkInterfaces marks_ {this, this};
};

} // namespace jm
