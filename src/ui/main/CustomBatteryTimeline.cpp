#include "ui/main/CustomBatteryTimeline.h"

#include "ui/common/BatteryChartMath.h"
#include "ui/common/ChartAxis.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"
#include "ui/main/CustomWindowSelection.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

// One bar for a screen reader: read as the column's end and its level as a whole percent, selected
// while it lies in the selection. It reads the chart as it is now, so it stays right when the
// columns change; a bar past the end of a shorter list is no longer valid.
class TimelineBarAccessible : public QAccessibleInterface {
public:
    TimelineBarAccessible(CustomBatteryTimeline* chart, int index)
        : chart_(chart)
        , index_(index)
    { }

    bool isValid() const override { return live() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        CustomBatteryTimeline* chart = chart_.data();
        return chart ? chart->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        CustomBatteryTimeline* chart = chart_.data();
        return chart ? QAccessible::queryAccessibleInterface(chart) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    void setText(QAccessible::Text, const QString&) override { }

    QString text(QAccessible::Text kind) const override
    {
        CustomBatteryTimeline* chart = live();
        if (!chart)
            return {};
        const BatteryTimelineColumn& column = chart->bar(index_);
        if (kind == QAccessible::Name)
            return qs(dateText(column.end, DateStyle::abbreviated, TimeStyle::shortened).value_or(""));
        // The level as the value, and as the description that a screen reader speaks after the
        // date, since the accessibility bus carries no text value.
        if ((kind == QAccessible::Value || kind == QAccessible::Description) && column.percent)
            return qs(percentText(*column.percent, 0));
        return {};
    }

    QRect rect() const override
    {
        CustomBatteryTimeline* chart = live();
        if (!chart)
            return {};
        QRect local = chart->barRect(index_).toAlignedRect();
        return QRect(chart->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        CustomBatteryTimeline* chart = live();
        if (!chart) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = chart->overlapsSelection(chart->bar(index_));
        return state;
    }

private:
    // The chart while it still exists and still has this bar.
    CustomBatteryTimeline* live() const
    {
        CustomBatteryTimeline* chart = chart_.data();
        return chart && index_ < chart->barCount() ? chart : nullptr;
    }

    QPointer<CustomBatteryTimeline> chart_;
    int index_;
};

// The chart for a screen reader: its label and hint, and one child per bar. Children are made
// when first asked for and kept, registered with Qt's accessibility cache, until the chart goes.
class TimelineAccessible : public QAccessibleWidget {
public:
    explicit TimelineAccessible(CustomBatteryTimeline* chart)
        : QAccessibleWidget(chart, QAccessible::Chart)
    { }
    ~TimelineAccessible() override
    {
        for (auto& [index, id] : children_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return chart()->barCount(); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        auto found = children_.find(index);
        if (found != children_.end())
            return QAccessible::accessibleInterface(found->second);
        auto* bar = new TimelineBarAccessible(chart(), index);
        children_[index] = QAccessible::registerAccessibleInterface(bar);
        return bar;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto& [index, id] : children_) {
            if (QAccessible::accessibleInterface(id) == child)
                return index < childCount() ? index : -1;
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        QPoint local = chart()->mapFromGlobal(QPoint(x, y));
        for (int index = 0; index < childCount(); ++index) {
            if (chart()->barRect(index).contains(local))
                return child(index);
        }
        return nullptr;
    }

private:
    CustomBatteryTimeline* chart() const { return static_cast<CustomBatteryTimeline*>(widget()); }

    mutable std::map<int, QAccessible::Id> children_;
};

QAccessibleInterface* timelineAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(CustomBatteryTimeline::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new TimelineAccessible(static_cast<CustomBatteryTimeline*>(object));
    return nullptr;
}

// A distance from the plot's left edge kept inside the plot; what is not a number becomes 0.
double insidePlot(double x, const QRectF& plot)
{
    double offset = x - plot.left();
    if (!(offset > 0))
        return plot.left();
    return plot.left() + std::min(offset, plot.width());
}

} // namespace

CustomBatteryTimeline::CustomBatteryTimeline(QWidget* parent)
    : PlotFrame(parent)
{
    static bool factoryInstalled = [] {
        QAccessible::installFactory(timelineAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    setFocusPolicy(Qt::NoFocus); // the Start and End fields are the keyboard's way in
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setYDomain(0, 1);
    Marks levels;
    levels.values = {0, 0.5, 1};
    levels.label = [](double value) -> std::optional<QString> {
        if (auto text = percentAxisLabel(value))
            return qs(*text);
        return std::nullopt;
    };
    setYMarks(std::move(levels));
    setPlotBackground(ThemeColour::quaternaryFill, 0.12, 10);
    setAccessibleName(chartLabel(scale_));
    setAccessibleDescription(chartHint);
    refreshAxes();
}

void CustomBatteryTimeline::setColumns(std::vector<BatteryTimelineColumn> columns)
{
    if (columns == columns_)
        return;
    columns_ = std::move(columns);
    bars_.clear();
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
    times.label = [scale = scale_](double seconds) -> std::optional<QString> {
        if (auto text = timelineAxisLabel(Date::fromUnixSeconds(seconds), scale))
            return qs(*text);
        return std::nullopt;
    };
    setXMarks(std::move(times));
}

void CustomBatteryTimeline::refreshAccessibility()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reorder);
}

void CustomBatteryTimeline::showEvent(QShowEvent* event)
{
    PlotFrame::showEvent(event);
    if (columns_.empty())
        refreshAxes(); // an empty timeline ends now, not when it was last filled
}

bool CustomBatteryTimeline::overlapsSelection(const BatteryTimelineColumn& column) const
{
    return selection_ && column.end > selection_->lowerBound && column.start < selection_->upperBound;
}

QRectF CustomBatteryTimeline::columnRect(const BatteryTimelineColumn& column) const
{
    double left = xPosition(column.start);
    double right = xPosition(column.end);
    // Neighbouring bars keep a hairline apart where they are wide enough to show one.
    if (right - left >= 3) {
        left += 0.5;
        right -= 0.5;
    }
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
    if (selection_) {
        double lower = xPosition(selection_->lowerBound);
        double upper = xPosition(selection_->upperBound);
        painter.fillRect(QRectF(QPointF(lower, plot.top()), QPointF(upper, plot.bottom())),
            themeColour(ThemeColour::accent, 0.1));
        QPen edge(themeColour(ThemeColour::accent), selectionEdgeWidth);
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
}

void CustomBatteryTimeline::mousePressEvent(QMouseEvent* event)
{
    dragStart_.reset();
    QRectF plot = plotRect();
    if (event->button() != Qt::LeftButton || !(plot.width() > 0) || !plot.contains(event->position())) {
        event->ignore();
        return;
    }
    dragStart_ = event->position();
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
    if (!dragStart_ || !(plot.width() > 0))
        return;
    auto first = dateAt(insidePlot(dragStart_->x(), plot));
    auto second = dateAt(insidePlot(current.x(), plot));
    if (!first || !second)
        return;
    std::optional<DateRange> chosen;
    if (auto snapped = snapTimelineSelection(*first, *second, columns_))
        chosen = DateRange {snapped->first, snapped->second};
    selection_ = chosen;
    update();
    emit selectionChanged(chosen);
}

} // namespace jm
