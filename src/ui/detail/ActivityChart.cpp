/*
 * Draws one metric of an app's activity as bars over time and lets the user inspect a single
 * bucket. setData filters the points into valid_ and the narrower usable_, then rebuilds the axes.
 * Bars, stepping and accessible marks work on usable_; hover snapping and the captions also
 * consult valid_, which tells a bucket without a reading from a true gap. Pointer, keyboard and
 * screen reader input all end in hovered_ or selected_, after which inspectionDidChange repaints,
 * announces and emits the signal.
 */
#include "ui/detail/ActivityChart.h"

#include "base/LocaleFormat.h"
#include "ui/common/ChartAxis.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace jm {
namespace {

constexpr qreal chartHeight = 154;
constexpr int desiredValueMarks = 4;
constexpr qreal zeroDotDiameter = 5;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// Value marks at 1, 2 or 5 times a power of ten, no more than `desired` steps from 0 to `upper`.
std::vector<double> valueMarks(double upper)
{
    // Written as a negation so that NaN is caught along with zero and negative bounds, for which
    // the logarithm has no use. A single mark at 0 remains.
    if (!(upper > 0) || !std::isfinite(upper))
        return {0};
    // For upper = 37, 37 / 4 is 9.25 and the magnitude 1. Steps of 1, 2 and 5 would need 37, 18.5
    // and 7.4 intervals; 10 needs 3.7, so the marks are 0, 10, 20 and 30. The factor 10 is the
    // last resort and is always coarse enough.
    double magnitude = std::pow(10.0, std::floor(std::log10(upper / desiredValueMarks)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * magnitude;
        if (upper / step <= desiredValueMarks)
            break;
    }
    std::vector<double> marks;
    // The small tolerance keeps the top mark when rounding lifts it just above the bound: for
    // upper = 0.3 the step is 0.1, and 3 * 0.1 comes out slightly over 0.3. The second condition
    // limits the loop whatever the step.
    for (int index = 0; index * step <= upper * (1 + 1e-9) && index <= desiredValueMarks * 3; ++index)
        marks.push_back(index * step);
    return marks;
}

// A date in a gap: the standard time with the abbreviated date unless the range lies on one day,
// and milliseconds when the range is shorter than two minutes.
QString gapDateText(Date date, const DateRange& range)
{
    std::string skeleton = isSameLocalDay(range.lowerBound, range.upperBound) ? "" : "yMMMd";
    skeleton += "jmmss";
    if (range.upperBound - range.lowerBound < 120)
        skeleton += "SSS";
    // The UTC offset is the one read for this date, not for the present moment, so times across a
    // daylight saving change are written correctly. If either the reading or the formatting fails,
    // the unavailable text stands in.
    auto clock = LocalCalendar::current().reading(date);
    auto written = clock ? formatDateSkeleton(date.secondsSince1970(), skeleton, clock->utcOffsetSeconds)
                         : std::nullopt;
    return text(written.value_or(std::string(unavailableText)));
}

QString intervalLabel(const AppActivityPoint& point, const DateRange& range)
{
    return text(activityIntervalLabel(point, range, LocalCalendar::current()));
}

// Both ends count as inside.
bool isWithin(Date date, const DateRange& range)
{
    return date >= range.lowerBound && date <= range.upperBound;
}

} // namespace

// The chart as one element with its bars and axis labels as children, adjustable by increment and
// decrement.
class ActivityChartAccessible : public ChartAccessible {
public:
    // markInterfaces_ is private to the chart; the friend declaration there lets this class hand
    // it to the base.
    explicit ActivityChartAccessible(ActivityChart* chart)
        : ChartAccessible(chart, chart->markInterfaces_)
    { }

    ActivityChart* chart() const { return static_cast<ActivityChart*>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return chart()->accessibleLabel();
        case QAccessible::Value:
            return chart()->accessibleValue();
        case QAccessible::Description:
            return chartDescription(chart()->accessibleValue(), chart()->accessibleHint());
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    // The inherited actions stay listed, and doAction passes their names back to the base class.
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    // Increase and decrease take the same route as the Right and Left Arrow keys, so hover,
    // selection and signal behave alike.
    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            chart()->stepInspection(1);
        else if (name == decreaseAction())
            chart()->stepInspection(-1);
        else
            QAccessibleWidget::doAction(name);
    }
};

namespace {

// Qt calls this for objects of other classes too; returning null leaves those to the other
// factories.
QAccessibleInterface* chartFactory(const QString&, QObject* object)
{
    if (auto* chart = qobject_cast<ActivityChart*>(object))
        return new ActivityChartAccessible(chart);
    return nullptr;
}

} // namespace

std::vector<AppActivityPoint> validActivityPoints(const std::vector<AppActivityPoint>& points)
{
    std::vector<AppActivityPoint> valid;
    for (const auto& point : points) {
        if (point.start.isFinite() && point.end.isFinite() && point.end > point.start
            && std::isfinite(point.observedSeconds) && point.observedSeconds > 0)
            valid.push_back(point);
    }
    return valid;
}

ActivityChart::ActivityChart(QWidget* parent)
    : PlotFrame(parent)
{
    // Accessibility factories are global to the process, so only the first chart installs this
    // one.
    static std::once_flag factoryInstalled;
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(chartFactory); });
    setFixedHeight(int(chartHeight));
    // Focus by Tab or click is what lets the arrow keys reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setPlotBackground(ThemeColour::quaternaryFill, 0.3, 6);
    setYLabelsOnTrailingEdge(true);
}

ActivityChart::~ActivityChart() = default;

void ActivityChart::setData(
    const std::vector<AppActivityPoint>& points, DateRange range, ApplicationActivityMetric metric)
{
    // Two stages: valid buckets have a sound interval and observed time, usable ones also have a
    // value for this metric. paintMarks relies on the second stage when it dereferences
    // activityValue.
    auto valid = validActivityPoints(points);
    std::vector<AppActivityPoint> usable;
    for (const auto& point : valid) {
        if (activityValue(metric, point))
            usable.push_back(point);
    }
    // Unchanged data neither rebuilds the axes nor emits the signal. The filtered lists are
    // compared, so a change confined to dropped points counts as no change.
    if (valid == valid_ && usable == usable_ && range == range_ && metric == metric_)
        return;
    valid_ = std::move(valid);
    usable_ = std::move(usable);
    range_ = range;
    metric_ = metric;
    // Reads range_, usable_ and metric_, so it has to follow the assignments above.
    updateAxes();
    // The inspection dates survive new data, but the bucket and reading they point at may differ,
    // so listeners are told even though no date changed.
    inspectionDidChange();
}

void ActivityChart::updateAxes()
{
    setXDomain(range_.lowerBound, range_.upperBound);
    double upper = activityAxisUpperBound(usable_, metric_);
    setYDomain(0, upper);

    Marks xMarks;
    for (Date mark : axisMarks(range_, batteryChartDesiredMarkCount))
        xMarks.values.push_back(mark.secondsSince1970());
    // The label function is used after this method returns, so it carries its own copy of the
    // range.
    DateRange range = range_;
    xMarks.label = [range](double seconds) -> std::optional<QString> {
        auto written = axisDateLabel(Date::fromUnixSeconds(seconds), range);
        return written ? std::optional(text(*written)) : std::nullopt;
    };
    xMarks.title = QStringLiteral("Time");
    setXMarks(std::move(xMarks));

    Marks yMarks;
    yMarks.values = valueMarks(upper);
    yMarks.title = text(std::string(rawValue(metric_)));
    yMarks.label = [](double value) -> std::optional<QString> { return text(decimalText(value, 0, 2)); };
    setYMarks(std::move(yMarks));
}

void ActivityChart::setSelectedDate(std::optional<Date> date)
{
    if (date == selected_)
        return;
    // The date is not checked against the range. One that lies outside stays stored, and
    // inspectionSummary then returns none.
    selected_ = date;
    inspectionDidChange();
}

void ActivityChart::setHoveredDate(std::optional<Date> date)
{
    // Pointer moves within one bucket yield the same midpoint, so they end here without a repaint
    // or an announcement.
    if (date == hovered_)
        return;
    hovered_ = date;
    inspectionDidChange();
}

std::optional<AppActivityPoint> ActivityChart::inspectedPoint() const
{
    auto date = inspectionDate();
    return date ? activityPoint(*date, usable_) : std::nullopt;
}

void ActivityChart::stepInspection(int step)
{
    // Stepping starts from the inspection date, so with the pointer over the chart it continues
    // from the hovered bucket rather than the selected one.
    auto next = steppedActivityPoint(inspectionDate(), step, usable_);
    if (!next)
        return;
    // inspectionDate prefers the hover; left in place, it would hide the new selection.
    hovered_.reset();
    selected_ = midpoint(*next);
    inspectionDidChange();
}

// Takes single steps from midpoint to midpoint; the sign of `buckets` gives the direction and its
// absolute value the count. A page of 10 with only 3 buckets left ends on the last of them.
// Listeners hear of the final bucket only, not of those passed on the way, and a move that reaches
// nothing leaves the hover and selection alone.
void ActivityChart::moveInspection(int buckets)
{
    std::optional<AppActivityPoint> reached;
    for (int taken = 0; taken < std::abs(buckets); ++taken) {
        auto next = steppedActivityPoint(reached ? midpoint(*reached) : inspectionDate(), buckets, usable_);
        // The end shows either as no result or as the same bucket again; both stop the loop.
        if (!next || (reached && next->start == reached->start))
            break;
        reached = next;
    }
    if (!reached)
        return;
    hovered_.reset();
    selected_ = midpoint(*reached);
    inspectionDidChange();
}

void ActivityChart::inspectEdge(bool last)
{
    // Without a date, a step left finds the last bucket and a step right the first.
    if (auto edge = steppedActivityPoint(std::nullopt, last ? -1 : 1, usable_)) {
        hovered_.reset();
        selected_ = midpoint(*edge);
        inspectionDidChange();
    }
}

int ActivityChart::pageBuckets() const
{
    // Integer division: 250 usable buckets give a page of 25, while 12 give 1, which is raised to
    // 2.
    return std::max(2, int(usable_.size()) / 10);
}

void ActivityChart::clearInspection()
{
    if (!selected_ && !hovered_)
        return;
    selected_.reset();
    hovered_.reset();
    inspectionDidChange();
}

// Callers store the new dates first, because the announcement and the connected slots read them
// back through inspectedPoint and accessibleValue.
void ActivityChart::inspectionDidChange()
{
    update();
    if (QAccessible::isActive()) {
        announceChartValue(this, accessibleValue());
        announceInspectedBar();
    }
    emit inspectionChanged();
}

// A value change of a chart is not carried to a screen reader on this desktop, so the inspected
// bar takes the accessibility focus, the way an item view's current row does: its interval and
// reading are spoken as the arrow keys move.
void ActivityChart::announceInspectedBar()
{
    auto inspected = inspectedPoint();
    // Without keyboard focus nothing is announced, so merely hovering does not pull a screen
    // reader away from where the user is working.
    if (!inspected || !hasFocus())
        return;
    for (std::size_t index = 0; index < usable_.size(); ++index) {
        // A bucket is identified by its start, here as in painting and markIsInspected. The
        // position in usable_ doubles as the child index, in step with markCount and markName.
        if (usable_[index].start == inspected->start) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(int(index));
            QAccessible::updateAccessibility(&focus);
            return;
        }
    }
}

std::optional<QString> ActivityChart::inspectionSummary() const
{
    auto date = inspectionDate();
    if (!date || !isWithin(*date, range_))
        return std::nullopt;
    // The order of the cases matters: first a bucket with a reading, then one that was observed
    // but lacks this metric, and last a gap. Asking valid_ first would report a missing reading
    // for buckets that have one.
    if (auto point = inspectedPoint()) {
        return intervalLabel(*point, range_) + QStringLiteral(" · ")
            + text(formattedActivityValue(metric_, *point)) + QStringLiteral(" · ")
            + text(compactDuration(point->observedSeconds)) + QStringLiteral(" observed");
    }
    if (auto point = activityPoint(*date, valid_)) {
        QString what = metric_ == ApplicationActivityMetric::cpu ? QStringLiteral(" timing unavailable")
                                                                 : QStringLiteral(" reading unavailable");
        return intervalLabel(*point, range_) + QStringLiteral(" · ") + text(std::string(rawValue(metric_)))
            + what;
    }
    return gapDateText(*date, range_) + QStringLiteral(" · No observation at this time");
}

QString ActivityChart::inspectionHint() const
{
    // usable_ is a filtered copy of valid_, so equal sizes mean that no bucket was dropped.
    bool everyValidUsable = usable_.size() == valid_.size();
    if (metric_ != ApplicationActivityMetric::cpu || everyValidUsable)
        return QStringLiteral("Hover or use ← → to inspect. Gaps have no readings; dots mark recorded zero.");
    // A single unverified bucket is enough to choose the wording about earlier timings, even if
    // others lack a value for another reason.
    bool anyLegacy = std::any_of(valid_.begin(), valid_.end(),
        [](const AppActivityPoint& point) { return !point.hasVerifiedCPUTime; });
    QString prefix = anyLegacy ? QStringLiteral("Earlier CPU timings are unavailable. ")
                               : QStringLiteral("Some intervals have no verified CPU reading. ");
    return prefix
        + QStringLiteral("Hover or use ← → to inspect verified intervals; dots mark recorded zero.");
}

QString ActivityChart::accessibleLabel() const
{
    return text(std::string(rawValue(metric_))) + QStringLiteral(" activity history");
}

// Differs from the visible caption by using spokenDuration for the observed time. Buckets without
// a reading and gaps reuse the caption; with nothing inspected, or a date outside the range, the
// chart is summed up by its number of usable intervals.
QString ActivityChart::accessibleValue() const
{
    auto date = inspectionDate();
    auto point = inspectedPoint();
    if (point && date && isWithin(*date, range_)) {
        return intervalLabel(*point, range_) + QStringLiteral(", ")
            + text(formattedActivityValue(metric_, *point)) + QStringLiteral(", ")
            + text(spokenDuration(point->observedSeconds)) + QStringLiteral(" observed");
    }
    if (auto summary = inspectionSummary())
        return *summary;
    return QString::number(usable_.size()) + QStringLiteral(" intervals with usable ")
        + text(std::string(rawValue(metric_)))
        + QStringLiteral(
            " readings. Empty periods have no usable readings for this metric; dots mark recorded zero "
            "activity.");
}

QString ActivityChart::accessibleHint() const
{
    return QStringLiteral(
        "Use Left and Right Arrow keys to inspect recorded intervals. This is resource activity, "
        "not measured battery use.");
}

QString ActivityChart::markName(int index) const
{
    // The cast turns a negative index into a huge one, so this one comparison rejects both ends.
    return std::size_t(index) < usable_.size() ? intervalLabel(usable_[std::size_t(index)], range_)
                                               : QString();
}

QString ActivityChart::markValue(int index) const
{
    if (std::size_t(index) >= usable_.size())
        return {};
    const auto& point = usable_[std::size_t(index)];
    return text(formattedActivityValue(metric_, point)) + QStringLiteral(", ")
        + text(spokenDuration(point.observedSeconds)) + QStringLiteral(" observed");
}

// Spans the full plot height instead of the bar's, so a recorded zero still has an area to point
// at. The index must be below markCount().
QRectF ActivityChart::markRect(int index) const
{
    const auto& point = usable_[std::size_t(index)];
    QRectF plot = plotRect();
    return QRectF(QPointF(xPosition(point.start), plot.top()), QPointF(xPosition(point.end), plot.bottom()));
}

bool ActivityChart::markIsInspected(int index) const
{
    auto inspected = inspectedPoint();
    return inspected && inspected->start == usable_[std::size_t(index)].start;
}

void ActivityChart::paintMarks(QPainter& painter, const QRectF& plot)
{
    auto inspected = inspectedPoint();
    QColor accent = themeColour(ThemeColour::accent);
    double baseline = yPosition(0);
    for (const auto& point : usable_) {
        // Dereferenced without a test because setData admits only points that have a value for the
        // current metric.
        double value = *activityValue(metric_, point);
        bool dimmed = inspected && inspected->start != point.start;
        double left = xPosition(point.start);
        // At least one unit wide, so a short bucket in a long range stays visible.
        double right = std::max(xPosition(point.end), left + 1);
        QRectF bar(QPointF(left, yPosition(value)), QPointF(right, baseline));
        // A recorded zero has no height and gets no bar; the dot below stands for it.
        if (bar.height() > 0) {
            QPainterPath path;
            // The radius is limited to half of each side: a bar 1 wide is rounded by 0.5
            // horizontally instead of 2.
            path.addRoundedRect(bar, std::min(2.0, bar.width() / 2), std::min(2.0, bar.height() / 2));
            QColor fill = accent;
            fill.setAlphaF(dimmed ? 0.4 : 0.9);
            painter.fillPath(path, fill);
        }
        double middle = xPosition(midpoint(point));
        if (value == 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            // The centre lies half a diameter above the baseline, so the dot rests on it instead
            // of straddling it.
            painter.drawEllipse(
                QPointF(middle, baseline - zeroDotDiameter / 2), zeroDotDiameter / 2, zeroDotDiameter / 2);
        }
        if (inspected && inspected->start == point.start) {
            QPen rule(
                themeColour(ThemeColour::label, 0.5), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            // Dash lengths count in pen widths; at width 1 that is 3 drawn and 3 left open.
            rule.setDashPattern({3, 3});
            rule.setMiterLimit(10);
            painter.setPen(rule);
            painter.drawLine(QPointF(middle, plot.top()), QPointF(middle, plot.bottom()));
        }
    }
}

void ActivityChart::updateHover(const QPointF& position)
{
    QRectF plot = plotRect();
    std::optional<Date> next;
    if (plot.contains(position)) {
        if (auto date = dateAt(position.x())) {
            // Searches valid_, not usable_, so the hover also snaps to a bucket without a reading
            // and the caption can say so. Anywhere in a bucket from 10:00 to 10:10 gives 10:05; in
            // a gap the date under the pointer is kept as it is.
            auto holder = activityPoint(*date, valid_);
            next = holder ? midpoint(*holder) : *date;
        }
    }
    setHoveredDate(next);
}

void ActivityChart::mouseMoveEvent(QMouseEvent* event)
{
    updateHover(event->position());
    // During a move, buttons() tells which buttons are held. Dragging therefore carries the
    // selection along, though the hover set just above takes precedence until the pointer leaves.
    if ((event->buttons() & Qt::LeftButton) && plotRect().contains(event->position())) {
        if (auto date = dateAt(event->position().x()))
            setSelectedDate(*date);
    }
}

void ActivityChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && plotRect().contains(event->position())) {
        // Lets the arrow keys carry on from the bucket just pressed.
        setFocus(Qt::MouseFocusReason);
        if (auto date = dateAt(event->position().x()))
            setSelectedDate(*date);
        event->accept();
        return;
    }
    PlotFrame::mousePressEvent(event);
}

void ActivityChart::leaveEvent(QEvent* event)
{
    // Only the hover goes; the inspection falls back to the selected date, if there is one.
    setHoveredDate(std::nullopt);
    PlotFrame::leaveEvent(event);
}

// When the page scrolls, the chart moves under a pointer that stays still, and no pointer event
// tells it: the window moves the chart's ancestors. It watches them, and judges the hover again
// where the pointer now lies.
void ActivityChart::showEvent(QShowEvent* event)
{
    PlotFrame::showEvent(event);
    for (QWidget* above = parentWidget(); above; above = above->parentWidget())
        above->installEventFilter(this); // installed once however often this is called
}

bool ActivityChart::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees every event of the watched ancestors, so the cheap test of hovered_ comes
    // first. Without a hover there is nothing to correct.
    if (hovered_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        QPoint pointer = mapFromGlobal(QCursor::pos());
        // visibleRegion leaves out what a scroll area clips, so a chart scrolled out from under
        // the pointer loses its hover.
        if (isVisible() && visibleRegion().contains(pointer))
            updateHover(pointer);
        else
            setHoveredDate(std::nullopt);
    }
    // The event is only observed here; it goes on to the base class even when the hover changed.
    return PlotFrame::eventFilter(watched, event);
}

void ActivityChart::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        stepInspection(-1);
        break;
    case Qt::Key_Right:
        stepInspection(1);
        break;
    case Qt::Key_PageUp:
        moveInspection(-pageBuckets());
        break;
    case Qt::Key_PageDown:
        moveInspection(pageBuckets());
        break;
    case Qt::Key_Home:
        inspectEdge(false);
        break;
    case Qt::Key_End:
        inspectEdge(true);
        break;
    case Qt::Key_Escape:
        clearInspection();
        break;
    default:
        // Other keys are left to the base class, and the early return keeps accept() below from
        // claiming them.
        PlotFrame::keyPressEvent(event);
        return;
    }
    // Accepting stops a handled key from travelling on to the parent widgets, where Page Down or
    // End could also scroll an enclosing area.
    event->accept();
}

} // namespace jm
