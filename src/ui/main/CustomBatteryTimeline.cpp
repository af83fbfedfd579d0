/*
 * Draws battery levels as a row of bars over time and lets the user choose a time range by mouse
 * and read the bars by keyboard or screen reader. New columns rebuild an index of those with a
 * level, and painting, arrow keys and accessibility all count bars through that index. Pointer
 * positions are turned into dates, snapped to columns, stored, then emitted, while a range given
 * from outside is stored and painted without being emitted. The domain is worked out again when
 * the columns or scale change, and on showing while there are no columns.
 */
#include "ui/main/CustomBatteryTimeline.h"

#include "ui/common/BatteryChartMath.h"
#include "ui/common/ChartAxis.h"
#include "ui/common/ChartMarkAccessibility.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"
#include "ui/main/CustomWindowSelection.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <map>

namespace jm {
namespace {

constexpr qreal barCornerRadius = 2;
constexpr qreal selectionEdgeWidth = 1.5;

QString chartLabel(CustomTimelineScale scale)
{
    return QStringLiteral("Selectable battery history on the ") + qs(customScaleTitle(scale)).toLower()
        + QStringLiteral(" scale");
}

const QString chartHint = QStringLiteral(
    "Drag across columns to select. Start and End fields provide exact keyboard and VoiceOver selection. "
    "Blank columns have no battery reading.");

// A date that can't be put into words gives an empty text, so the sentences built from it still
// hold together.
QString columnDate(Date date)
{
    return qs(dateText(date, DateStyle::abbreviated, TimeStyle::shortened).value_or(""));
}

// The chart for a screen reader: one chart under its scale's label, described by the range its
// columns cover and the levels they hold, then its hint; while a bar is inspected its reading
// leads the description. The bars are its children, visited with the arrow keys.
class TimelineAccessible : public ChartAccessible {
public:
    explicit TimelineAccessible(CustomBatteryTimeline* chart)
        : ChartAccessible(chart, chart->markInterfaces())
    { }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return chart()->inspectedReading();
        // The inner call joins the summary to the hint kept as the widget's own description; the
        // outer one puts the inspected reading before both.
        if (kind == QAccessible::Description)
            return chartDescription(chart()->inspectedReading(),
                chartDescription(chart()->summary(), QAccessibleWidget::text(kind)));
        return QAccessibleWidget::text(kind);
    }

private:
    // The cast holds because the constructor accepts no other kind of widget.
    CustomBatteryTimeline* chart() const { return static_cast<CustomBatteryTimeline*>(widget()); }
};

QAccessibleInterface* timelineAccessibleFactory(const QString& className, QObject* object)
{
    // Qt may offer objects of other classes to this factory. Null declines them and leaves them to
    // the other factories, and the class name is checked before the cast.
    if (className == QLatin1String(CustomBatteryTimeline::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new TimelineAccessible(static_cast<CustomBatteryTimeline*>(object));
    return nullptr;
}

// A distance from the plot's left edge kept inside the plot; what is not a number becomes 0.
double insidePlot(double x, const QRectF& plot)
{
    double offset = x - plot.left();
    // Written as a negated comparison because a NaN fails every comparison and so lands here too.
    // For a plot from 40 to 640, an x of 20 gives 40 and an x of 700 gives 640.
    if (!(offset > 0))
        return plot.left();
    return plot.left() + std::min(offset, plot.width());
}

} // namespace

CustomBatteryTimeline::CustomBatteryTimeline(QWidget* parent)
    : PlotFrame(parent)
{
    // A static local is initialised once, so the factory is installed with the first chart and not
    // again for later ones.
    static bool factoryInstalled = [] {
        QAccessible::installFactory(timelineAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    // The Start and End fields choose the times; the keyboard reads the bars here with the arrows.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Levels are fractions, with 1 for a full battery, so the axis stays the same whatever the
    // columns hold.
    setYDomain(0, 1);
    Marks levels;
    levels.values = {0, 0.5, 1};
    levels.label = [](double value) -> std::optional<QString> {
        if (auto text = percentAxisLabel(value))
            return qs(*text);
        return std::nullopt;
    };
    levels.title = QStringLiteral("Battery level");
    setYMarks(std::move(levels));
    setPlotBackground(ThemeColour::quaternaryFill, 0.12, 10);
    setAccessibleName(chartLabel(scale_));
    setAccessibleDescription(chartHint);
    // Gives the chart a time domain before it has been handed its first columns.
    refreshAxes();
}

void CustomBatteryTimeline::setColumns(std::vector<BatteryTimelineColumn> columns)
{
    // Equal columns leave everything alone, so a refresh that brings nothing new doesn't lose the
    // bar the user is reading.
    if (columns == columns_)
        return;
    columns_ = std::move(columns);
    // The bars are positions in the column list and the inspected bar is a position among the
    // bars, so both become meaningless once the columns are replaced and must be renewed with
    // them.
    bars_.clear();
    inspected_.reset();
    for (std::size_t index = 0; index < columns_.size(); ++index) {
        if (columns_[index].percent)
            bars_.push_back(index);
    }
    refreshAxes();
    refreshAccessibility();
}

void CustomBatteryTimeline::setScale(CustomTimelineScale scale)
{
    if (scale == scale_)
        return;
    scale_ = scale;
    setAccessibleName(chartLabel(scale_));
    refreshAxes();
}

void CustomBatteryTimeline::setSelection(std::optional<DateRange> selection)
{
    if (selection == selection_)
        return;
    // Nothing is emitted here, so an owner can answer `selectionChanged` by calling this without
    // starting a loop.
    selection_ = selection;
    update();
}

void CustomBatteryTimeline::refreshAxes()
{
    DateRange domain = timelineDomain(columns_, scale_, Date::now());
    setXDomain(domain.lowerBound, domain.upperBound);
    Marks times;
    for (Date mark : axisMarks(domain, timelineDesiredMarkCount))
        times.values.push_back(mark.secondsSince1970());
    // The scale is captured by value, so the label function depends on nothing in the chart; a new
    // scale needs this method to run again.
    times.label = [scale = scale_](double seconds) -> std::optional<QString> {
        if (auto text = timelineAxisLabel(Date::fromUnixSeconds(seconds), scale))
            return qs(*text);
        return std::nullopt;
    };
    times.title = QStringLiteral("Time");
    setXMarks(std::move(times));
}

void CustomBatteryTimeline::refreshAccessibility()
{
    if (!QAccessible::isActive())
        return;
    // The children are the bars, so a new set of columns changes the accessible tree. The value
    // announced afterwards is empty when the inspected bar has just been dropped.
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
    announceChartValue(this, inspectedReading());
}

QString CustomBatteryTimeline::summary() const
{
    if (columns_.empty())
        return {};
    QString range
        = columnDate(columns_.front().start) + QStringLiteral(" to ") + columnDate(columns_.back().end);
    if (bars_.empty())
        return range + QStringLiteral(", no battery readings");
    // Both start at the opposite end of the scale, so the first bar replaces them. Levels of 0.8
    // and 0.35 end as a lowest of 0.35 and a highest of 0.8.
    double lowest = 1;
    double highest = 0;
    for (std::size_t index : bars_) {
        lowest = std::min(lowest, *columns_[index].percent);
        highest = std::max(highest, *columns_[index].percent);
    }
    QString count = bars_.size() == 1 ? QStringLiteral("1 column")
                                      : QString::number(bars_.size()) + QStringLiteral(" columns");
    return range + QStringLiteral(", ") + count + QStringLiteral(" with a battery level, from ")
        + qs(percentText(lowest, 0)) + QStringLiteral(" to ") + qs(percentText(highest, 0));
}

QString CustomBatteryTimeline::inspectedReading() const
{
    if (!inspected_)
        return {};
    return markName(*inspected_) + QStringLiteral(", ") + markValue(*inspected_);
}

QString CustomBatteryTimeline::markName(int index) const
{
    return columnDate(bar(index).end);
}

QString CustomBatteryTimeline::markValue(int index) const
{
    const BatteryTimelineColumn& column = bar(index);
    return column.percent ? qs(percentText(*column.percent, 0)) : QString();
}

QRectF CustomBatteryTimeline::markRect(int index) const
{
    return barRect(index);
}

bool CustomBatteryTimeline::markIsInspected(int index) const
{
    // An empty optional equals no number, so without an inspected bar the answer is false for
    // every index.
    return inspected_ == index;
}

// Left and Right step through the bars, Page Up and Page Down by a tenth of them (at least 2), Home
// and End go to the first and the last; the first step starts at the end nearest its direction.
void CustomBatteryTimeline::keyPressEvent(QKeyEvent* event)
{
    int count = barCount();
    std::optional<int> next;
    switch (event->key()) {
    case Qt::Key_Right:
        next = inspected_ ? std::min(*inspected_ + 1, count - 1) : 0;
        break;
    case Qt::Key_Left:
        // With no bars this gives -1, which the count check after the switch keeps from being
        // stored.
        next = inspected_ ? std::max(*inspected_ - 1, 0) : count - 1;
        break;
    case Qt::Key_PageDown:
        // With 45 bars a page is max(2, 4) = 4 bars, so index 10 moves to 14 and index 42 stops at
        // 44, the last. With 12 bars a tenth would be 1, and the minimum makes it 2.
        next = inspected_ ? std::min(*inspected_ + std::max(2, count / 10), count - 1) : 0;
        break;
    case Qt::Key_PageUp:
        next = inspected_ ? std::max(*inspected_ - std::max(2, count / 10), 0) : count - 1;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    default:
        PlotFrame::keyPressEvent(event);
        return;
    }
    // The key counts as handled even when the chart has no bars, so it doesn't travel on to a
    // parent widget.
    event->accept();
    if (count == 0 || !next)
        return;
    inspected_ = *next;
    update();
    announceChartValue(this, inspectedReading());
    announceInspectedBar();
}

void CustomBatteryTimeline::focusInEvent(QFocusEvent* event)
{
    PlotFrame::focusInEvent(event);
    // The bar inspected earlier is kept while the focus is elsewhere, and coming back by keyboard
    // or mouse speaks it again.
    announceInspectedBar();
}

// As the battery chart's reading does, the inspected bar takes the accessibility focus, which a
// screen reader speaks.
void CustomBatteryTimeline::announceInspectedBar()
{
    if (!inspected_ || !hasFocus() || !QAccessible::isActive())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    // The child number is the bar's position among the bars, the same index that `markName` and
    // `markRect` take.
    focus.setChild(*inspected_);
    QAccessible::updateAccessibility(&focus);
}

void CustomBatteryTimeline::showEvent(QShowEvent* event)
{
    PlotFrame::showEvent(event);
    if (columns_.empty())
        refreshAxes(); // an empty timeline ends now, not when it was last filled
}

bool CustomBatteryTimeline::overlapsSelection(const BatteryTimelineColumn& column) const
{
    // The comparisons are strict, so sharing a boundary is no overlap. With 10:00 to 11:00
    // selected on hourly columns, those ending at 10:00 or starting at 11:00 stay unselected.
    return selection_ && column.end > selection_->lowerBound && column.start < selection_->upperBound;
}

QRectF CustomBatteryTimeline::columnRect(const BatteryTimelineColumn& column) const
{
    double left = xPosition(column.start);
    double right = xPosition(column.end);
    // Neighbouring bars keep a hairline apart where they are wide enough to show one.
    if (right - left >= 3) {
        // Half a pixel from each side leaves a one-pixel gap: a column from 100 to 112 is drawn
        // from 100.5 to 111.5. Narrower bars keep their full width, since the gap would eat too
        // much of them.
        left += 0.5;
        right -= 0.5;
    }
    // The clamp keeps a level outside 0 to 1 from drawing beyond the axis, and a column without a
    // level gets a rectangle of no height.
    double level = std::clamp(column.percent.value_or(0), 0.0, 1.0);
    double bottom = yPosition(0);
    double top = yPosition(level);
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF CustomBatteryTimeline::barRect(int index) const
{
    return columnRect(bar(index));
}

void CustomBatteryTimeline::paintMarks(QPainter& painter, const QRectF& plot)
{
    // The selection's tint and edges are painted before the bars, so the bars cover them and keep
    // their own colour.
    if (selection_) {
        double lower = xPosition(selection_->lowerBound);
        double upper = xPosition(selection_->upperBound);
        painter.fillRect(QRectF(QPointF(lower, plot.top()), QPointF(upper, plot.bottom())),
            themeColour(ThemeColour::accent, 0.1));
        QPen edge(themeColour(ThemeColour::accent), selectionEdgeWidth);
        // Qt measures dashes in multiples of the pen's width, so dividing by it gives 4 pixels
        // drawn and 3 left blank at any width.
        edge.setDashPattern({4 / selectionEdgeWidth, 3 / selectionEdgeWidth}); // in pen widths
        painter.setPen(edge);
        for (double x : {lower, upper})
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    QColor selected = themeColour(ThemeColour::accent);
    QColor unselected = themeColour(ThemeColour::accent, Theme::instance().increasedContrast() ? 0.9 : 0.7);
    painter.setPen(Qt::NoPen);
    for (std::size_t index : bars_) {
        const BatteryTimelineColumn& column = columns_[index];
        QPainterPath path;
        path.addRoundedRect(columnRect(column), barCornerRadius, barCornerRadius);
        painter.fillPath(path, overlapsSelection(column) ? selected : unselected);
    }
    // Painted last so that no neighbouring bar covers the ring. It grows 1.5 pixels to the left,
    // right and top but keeps the bar's bottom, which stands on the axis.
    if (inspected_ && hasFocus()) {
        QRectF bar = barRect(*inspected_).adjusted(-1.5, -1.5, 1.5, 0);
        painter.setPen(QPen(themeColour(ThemeColour::label), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bar, barCornerRadius, barCornerRadius);
    }
}

void CustomBatteryTimeline::mousePressEvent(QMouseEvent* event)
{
    // Cleared before the checks, so a press that is turned down can't leave an earlier drag
    // running.
    dragStart_.reset();
    QRectF plot = plotRect();
    if (event->button() != Qt::LeftButton || !(plot.width() > 0) || !plot.contains(event->position())) {
        event->ignore();
        return;
    }
    dragStart_ = event->position();
    // A press is handled as a drag of no length, which is how a plain click selects.
    drag(event->position());
}

void CustomBatteryTimeline::mouseMoveEvent(QMouseEvent* event)
{
    if (dragStart_ && (event->buttons() & Qt::LeftButton))
        drag(event->position());
}

void CustomBatteryTimeline::mouseReleaseEvent(QMouseEvent*)
{
    dragStart_.reset(); // the last range stays; releasing changes nothing
}

void CustomBatteryTimeline::drag(const QPointF& current)
{
    QRectF plot = plotRect();
    // A plot without width has no dates to map positions to.
    if (!dragStart_ || !(plot.width() > 0))
        return;
    // Both ends are worked out again from the press on each move, so dragging back shrinks the
    // range. A pointer that leaves the plot counts as being at its nearest edge.
    auto first = dateAt(insidePlot(dragStart_->x(), plot));
    auto second = dateAt(insidePlot(current.x(), plot));
    if (!first || !second)
        return;
    std::optional<DateRange> chosen;
    if (auto snapped = snapTimelineSelection(*first, *second, columns_))
        chosen = DateRange {snapped->first, snapped->second};
    // Stored before the signal, so an owner that hands the same range straight back meets the
    // equality check in `setSelection`. When the columns give no range, the old selection is
    // cleared and that is announced as well.
    selection_ = chosen;
    update();
    emit selectionChanged(chosen);
}

} // namespace jm
