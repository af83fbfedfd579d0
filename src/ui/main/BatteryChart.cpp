/*
 * Draws battery readings over time as separate lines, one for each segment, and lets the user
 * inspect single readings. The outer widget holds the points, the range and an inspected date, and
 * looks up the nearest reading from that date whenever it needs one. The plot keeps its own
 * grouped copy for drawing and does not move the inspection itself: pointer, keys and screen
 * reader actions become signals that the outer widget turns into a new date. A refresh then
 * updates plot, caption and buttons together, so new data must reach the plot before it runs.
 */
#include "ui/main/BatteryChart.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/BatteryChartMath.h"
#include "ui/common/ChartAxis.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/OverviewTexts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace jm {
namespace {

constexpr int plotHeight = 122;
constexpr int emptyHeight = 130;
constexpr int iconButtonSize = 40;
// Dots by diameter: a lone reading, and the larger inspected one.
constexpr qreal loneReadingDiameter = 6;
// Also the side of the square that markRect gives for a reading.
constexpr qreal inspectedDiameter = 9;

// The chart as a screen reader finds it: its name and hint, the inspected reading as its value, and
// increment and decrement stepping to the next and previous recorded reading.
class BatteryChartAccessible : public ChartAccessible {
public:
    explicit BatteryChartAccessible(BatteryChartPlot* plot)
        : ChartAccessible(plot, plot->markInterfaces())
    { }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return plot()->inspectionValue();
        // The inner call joins the history summary to the widget's own description, and the outer
        // one joins the inspected value to that result.
        if (kind == QAccessible::Description)
            return chartDescription(plot()->inspectionValue(),
                chartDescription(plot()->summary(), QAccessibleWidget::text(kind)));
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }

    // Steps leave as the same signal that the arrow keys send, so both ways of stepping share one
    // path through BatteryChart::stepInspection.
    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            emit plot()->stepRequested(1);
        else if (name == decreaseAction())
            emit plot()->stepRequested(-1);
        else
            QAccessibleWidget::doAction(name);
    }

    // These names have to match the keys that BatteryChartPlot::keyPressEvent turns into steps.
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == increaseAction())
            return {QStringLiteral("Right")};
        if (name == decreaseAction())
            return {QStringLiteral("Left")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    // The cast holds because the constructor takes nothing but a BatteryChartPlot.
    BatteryChartPlot* plot() const { return static_cast<BatteryChartPlot*>(widget()); }
};

// Returning null for other objects lets Qt go on to its other factories; this one answers for
// battery plots alone.
QAccessibleInterface* batteryChartAccessibleFactory(const QString&, QObject* object)
{
    if (auto* plot = qobject_cast<BatteryChartPlot*>(object))
        return new BatteryChartAccessible(plot);
    return nullptr;
}

// Runs for each plot that is constructed, while the flag lets the factory be registered once. The
// flag has no lock, which fits widgets, as Qt creates them on the GUI thread.
void installAccessibleFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(batteryChartAccessibleFactory);
        installed = true;
    }
}

// The button comes back without a parent. It gets one, and with it an owner, when the row that
// holds it joins the layout of a widget.
QToolButton* iconButton(const QString& spokenLabel, const QString& help)
{
    auto* button = new QToolButton;
    setButtonStyle(button, ButtonStyle::plain);
    button->setAutoRaise(true);
    button->setFixedSize(iconButtonSize, iconButtonSize);
    button->setIconSize(QSize(13, 13));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(spokenLabel);
    setPlainToolTip(button, help);
    return button;
}

} // namespace

// Groups the valid points by segment, in the order in which segments first appear. Points of
// segments 7, 7, 3, 7 give two series: 7 with three points, then 3 with one. A series is created
// only together with its first point, so none is empty, and paintSeries relies on that when it
// takes the front.
std::vector<BatteryChartSeries> batteryChartSeries(
    const std::vector<BatteryPoint>& points, const DateRange& range)
{
    std::vector<BatteryChartSeries> series;
    std::map<std::int64_t, std::size_t> indexOfSegment;
    for (const auto& point : points) {
        if (!isValidBatteryPoint(point, range))
            continue;
        // series.size() is the index that a new segment's series will get from the push_back
        // below; for a known segment try_emplace ignores it and returns the stored index.
        auto [entry, added] = indexOfSegment.try_emplace(point.segment, series.size());
        if (added)
            series.push_back({point.segment, {}});
        series[entry->second].points.push_back(point);
    }
    return series;
}

std::string batteryHistorySummary(const std::vector<BatteryChartSeries>& series)
{
    std::size_t count = 0;
    // The extremes start at the opposite ends of the 0 to 1 scale, so the first level in that
    // range replaces both.
    double lowest = 1;
    double highest = 0;
    const BatteryPoint* first = nullptr;
    const BatteryPoint* last = nullptr;
    int rises = 0;
    for (const auto& one : series) {
        bool rising = false;
        for (std::size_t index = 0; index < one.points.size(); ++index) {
            const BatteryPoint& point = one.points[index];
            ++count;
            lowest = std::min(lowest, point.percent);
            highest = std::max(highest, point.percent);
            // Timestamps are compared across all series, so the order of the series does not
            // matter. On a tie the strict test keeps the earlier entry as first, while >= below
            // takes the later entry as last.
            if (!first || point.timestamp < first->timestamp)
                first = &point;
            if (!last || point.timestamp >= last->timestamp)
                last = &point;
            if (index == 0)
                continue;
            // Counts runs of rising levels, not single steps, and an unchanged level does not end
            // a run. Levels 0.5, 0.6, 0.6, 0.7, 0.4, 0.5 make two rises. `rising` starts anew in
            // each series, so a higher level after a gap is not counted.
            double change = point.percent - one.points[index - 1].percent;
            if (change > 0 && !rising)
                ++rises;
            if (change != 0)
                rising = change > 0;
        }
    }
    // `first` and `last` are still null here, so this return must come before they are used.
    if (count == 0)
        return {};
    auto when = [](Date date) {
        return dateText(date, DateStyle::abbreviated, TimeStyle::shortened)
            .value_or(std::string(unavailableText));
    };
    auto counted = [](std::size_t number, const char* one, const char* many) {
        return std::to_string(number) + " " + (number == 1 ? one : many);
    };
    std::string text = when(first->timestamp) + " to " + when(last->timestamp) + ", "
        + counted(count, "reading", "readings") + " in " + counted(series.size(), "segment", "segments");
    // A single reading has no range, start, end or rise to tell, so its level alone is given.
    if (count == 1)
        return text + ", level " + wholePercentText(first->percent);
    text += ", levels from " + wholePercentText(lowest) + " to " + wholePercentText(highest)
        + ", starting at " + wholePercentText(first->percent) + " and ending at "
        + wholePercentText(last->percent);
    return text
        + (rises == 0 ? std::string(", with no rise")
                      : ", with " + counted(std::size_t(rises), "rise", "rises"));
}

BatteryChartPlot::BatteryChartPlot(QWidget* parent)
    : PlotFrame(parent)
{
    // Comes first because Qt keeps the accessible interface it once made for a widget, and setting
    // the accessible name below may already ask for one.
    installAccessibleFactory();
    setFixedHeight(plotHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Measured whole-Mac battery history"));
    setAccessibleDescription(QStringLiteral("Separate segments mark recording gaps or session boundaries. "
                                            "Select a point or use the Previous and Next "
                                            "reading buttons to inspect an actual recorded level."));
    setYDomain(0, 1);
    setYMarks({{0, 0.5, 1},
        [](double value) -> std::optional<QString> {
            auto text = percentAxisLabel(value);
            return text ? std::optional(qs(*text)) : std::nullopt;
        },
        0.6, QStringLiteral("Battery")});
}

void BatteryChartPlot::setData(const std::vector<BatteryPoint>& points, const DateRange& range)
{
    // The time axis depends on the range alone, so its marks are rebuilt only when the range
    // changes, while the readings are replaced on each call.
    if (range != axisRange_) {
        axisRange_ = range;
        setXDomain(range.lowerBound, range.upperBound);
        Marks marks;
        for (Date mark : axisMarks(range, batteryChartDesiredMarkCount))
            marks.values.push_back(mark.secondsSince1970());
        // Captures the range by value, since the label function is kept in the marks and outlives
        // this call.
        marks.label = [range](double seconds) -> std::optional<QString> {
            auto text = axisDateLabel(Date::fromUnixSeconds(seconds), range);
            return text ? std::optional(qs(*text)) : std::nullopt;
        };
        marks.gridOpacity = 0.3;
        marks.title = QStringLiteral("Time");
        setXMarks(std::move(marks));
    }
    series_ = batteryChartSeries(points, range);
    // Flattens the series into one list whose positions are the mark indexes used below. It
    // follows series order: with segments 7, 3, 7 both readings of 7 come before that of 3.
    std::vector<BatteryPoint> readings;
    for (const auto& one : series_)
        readings.insert(readings.end(), one.points.begin(), one.points.end());
    readings_ = std::move(readings);
    // Read when the user comes to the chart, not announced: a rolling window changes it each sample.
    summary_ = qs(batteryHistorySummary(series_));
    update();
}

// A tenth of the readings, but at least 2 so that a page goes further than an arrow key: 30
// readings give 3, and 15 give 1, raised to 2.
int BatteryChartPlot::pageReadings() const
{
    return std::max(2, markCount() / 10);
}

void BatteryChartPlot::setInspectedPoint(std::optional<BatteryPoint> point)
{
    // The owner calls this on every refresh, including after new data; without the early return an
    // unchanged reading would be announced again each time.
    if (point == inspected_)
        return;
    inspected_ = point;
    update();
    announceInspectedReading();
}

// A value change of a chart is not carried to a screen reader on this desktop, so the inspected
// reading takes the accessibility focus, the way an item view's current row does.
void BatteryChartPlot::announceInspectedReading()
{
    // Without keyboard focus on the plot the event would pull a screen reader away from where the
    // user is working, such as a button below the chart.
    if (!inspected_ || !hasFocus() || !QAccessible::isActive())
        return;
    for (int index = 0; index < markCount(); ++index) {
        if (markIsInspected(index)) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(index);
            QAccessible::updateAccessibility(&focus);
            return;
        }
    }
}

// Like the other mark functions, this expects an index within readings_ and does not check it.
QString BatteryChartPlot::markName(int index) const
{
    return qs(readingSpokenLabel(readings_[std::size_t(index)]));
}

QString BatteryChartPlot::markValue(int index) const
{
    return qs(readingSpokenValue(readings_[std::size_t(index)]));
}

// Centred on the reading: a point at (100, 50) gives a square of 9 with its corner at (95.5,
// 45.5).
QRectF BatteryChartPlot::markRect(int index) const
{
    QPointF at = pointAt(readings_[std::size_t(index)]);
    return QRectF(at - QPointF(inspectedDiameter / 2, inspectedDiameter / 2),
        QSizeF(inspectedDiameter, inspectedDiameter));
}

bool BatteryChartPlot::markIsInspected(int index) const
{
    // Compares the time alone, so readings that share a timestamp all match; the announcement
    // above stops at the first.
    return inspected_ && inspected_->timestamp == readings_[std::size_t(index)].timestamp;
}

void BatteryChartPlot::setInspectionValue(const QString& value)
{
    if (value == inspectionValue_)
        return;
    inspectionValue_ = value;
    announceChartValue(this, value);
}

QPointF BatteryChartPlot::pointAt(const BatteryPoint& point) const
{
    return {xPosition(point.timestamp), yPosition(point.percent)};
}

// The inspection comes last so that its rule and dot lie on top of every line.
void BatteryChartPlot::paintMarks(QPainter& painter, const QRectF& plot)
{
    for (const auto& one : series_)
        paintSeries(painter, plot, one);
    if (inspected_)
        paintInspection(painter, plot);
}

void BatteryChartPlot::paintSeries(QPainter& painter, const QRectF& plot, const BatteryChartSeries& series)
{
    QColor accent = themeColour(ThemeColour::accent);
    // A path with a single point has no stroke to show, so a lone reading is drawn as a dot.
    if (series.points.size() == 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(pointAt(series.points.front()), loneReadingDiameter / 2, loneReadingDiameter / 2);
        return;
    }
    QPainterPath line;
    line.moveTo(pointAt(series.points.front()));
    for (std::size_t index = 1; index < series.points.size(); ++index)
        line.lineTo(pointAt(series.points[index]));

    // The area follows the line, drops to the bottom edge under the last reading, runs back
    // beneath the first and closes.
    QPainterPath area = line;
    area.lineTo(QPointF(pointAt(series.points.back()).x(), plot.bottom()));
    area.lineTo(QPointF(pointAt(series.points.front()).x(), plot.bottom()));
    area.closeSubpath();
    // The gradient spans the whole plot and not just this area, so equal heights get the same tint
    // in each segment.
    QLinearGradient wash(plot.topLeft(), plot.bottomLeft());
    wash.setColorAt(0, themeColour(ThemeColour::accent, 0.16));
    wash.setColorAt(1, themeColour(ThemeColour::accent, 0));
    // Filled before the line is stroked, so that the wash does not tint the line.
    painter.fillPath(area, wash);

    QPen pen(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(line, pen);
}

// Reads inspected_ without a test; paintMarks calls it only when a reading is set.
void BatteryChartPlot::paintInspection(QPainter& painter, const QRectF& plot)
{
    QPointF at = pointAt(*inspected_);
    QPen rule(themeColour(ThemeColour::secondaryLabel), 1);
    // Dash lengths are in units of the pen width, here 1, so dashes of 4 alternate with gaps of 3.
    rule.setDashPattern({4, 3});
    painter.setPen(rule);
    painter.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColour(ThemeColour::accent));
    painter.drawEllipse(at, inspectedDiameter / 2, inspectedDiameter / 2);
}

void BatteryChartPlot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        PlotFrame::mousePressEvent(event);
        return;
    }
    // Sends the date under the pointer, not a reading; the nearest reading is found later from the
    // owner's points.
    if (auto date = dateAt(event->position().x()))
        emit dateSelected(*date);
}

void BatteryChartPlot::mouseMoveEvent(QMouseEvent* event)
{
    // A move event has no button of its own, so the held buttons are tested here, where the press
    // tests the one that changed. Dragging thus moves the inspection along.
    if (!(event->buttons() & Qt::LeftButton)) {
        PlotFrame::mouseMoveEvent(event);
        return;
    }
    if (auto date = dateAt(event->position().x()))
        emit dateSelected(*date);
}

void BatteryChartPlot::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys may carry the keypad modifier, so it is accepted like none at all. Combinations
    // with Shift, Control or others go to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Left) {
            emit stepRequested(-1);
            return;
        }
        if (event->key() == Qt::Key_Right) {
            emit stepRequested(1);
            return;
        }
        if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
            // Page Up goes back in time and so sends a negative count, in line with Left and Home.
            emit moveRequested(event->key() == Qt::Key_PageUp ? -pageReadings() : pageReadings());
            return;
        }
        if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
            emit edgeRequested(event->key() == Qt::Key_End);
            return;
        }
    }
    PlotFrame::keyPressEvent(event);
}

BatteryChart::BatteryChart(QWidget* parent)
    : QWidget(parent)
    , content_(new QWidget)
    , plot_(new BatteryChartPlot)
    , caption_(new QWidget)
    , level_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , reading_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , clear_(
          iconButton(QStringLiteral("Clear battery reading inspection"), QStringLiteral("Clear inspection")))
    , previous_(iconButton(QStringLiteral("Previous battery reading"),
          QStringLiteral("Inspect the previous recorded battery level")))
    , next_(iconButton(
          QStringLiteral("Next battery reading"), QStringLiteral("Inspect the next recorded battery level")))
    , empty_(new TextLabel(QStringLiteral("No battery level was supplied for this window."),
          TextStyle::callout, ThemeColour::secondaryLabel))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(plot_);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    // The level and when it was recorded, spoken as a notification when a button of the row moves
    // the inspection: the keyboard stays on the button, so nothing else would tell where it went.
    auto* caption = new QHBoxLayout(caption_);
    caption->setContentsMargins(0, 0, 0, 0);
    caption->setSpacing(4);
    readAsNotification(caption_);
    level_->setTextStyle(TextStyle::caption, Weight::semibold);
    caption->addWidget(level_);
    reading_->setElided(true);
    caption->addWidget(reading_, 1);
    row->addWidget(caption_, 1);
    row->addSpacing(6);
    row->addWidget(clear_);
    row->addWidget(previous_);
    row->addWidget(next_);
    column->addLayout(row);
    outer->addWidget(content_);

    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWrapping(true);
    empty_->setMinimumHeight(emptyHeight);
    outer->addWidget(empty_);

    setSymbolIcon(clear_, "xmark", ThemeColour::secondaryLabel, 13);
    setSymbolIcon(previous_, "chevron.left", ThemeColour::secondaryLabel, 13);
    setSymbolIcon(next_, "chevron.right", ThemeColour::secondaryLabel, 13);
    connect(clear_, &QToolButton::clicked, this, &BatteryChart::clearInspection);
    // The step comes first, so that the caption already holds the new reading when it is
    // announced.
    connect(previous_, &QToolButton::clicked, this, [this] {
        stepInspection(-1);
        announceShown(caption_);
    });
    connect(next_, &QToolButton::clicked, this, [this] {
        stepInspection(1);
        announceShown(caption_);
    });
    connect(plot_, &BatteryChartPlot::dateSelected, this, [this](Date date) { setInspectedDate(date); });
    connect(plot_, &BatteryChartPlot::stepRequested, this, &BatteryChart::stepInspection);
    connect(plot_, &BatteryChartPlot::moveRequested, this, &BatteryChart::moveInspection);
    connect(plot_, &BatteryChartPlot::edgeRequested, this, &BatteryChart::inspectEdge);

    // Sets the empty state through the normal path. It has to follow the layout calls: they give
    // the widgets a parent, and showing a widget without one would open it as a window.
    setData({}, {});
}

void BatteryChart::setData(std::vector<BatteryPoint> points, DateRange range)
{
    // hasData_ lets the first call through even when it brings the same empty points and default
    // range that the members already hold.
    if (hasData_ && points == points_ && range == range_)
        return;
    bool rangeChanged = hasData_ && range != range_;
    points_ = std::move(points);
    range_ = range;
    hasData_ = true;
    // The plot needs the new readings before refreshInspection below, which may search them for
    // the mark to announce.
    plot_->setData(points_, range_);
    content_->setVisible(!points_.empty());
    empty_->setVisible(points_.empty());
    // With an unchanged range the inspected date stays, though new points may change which reading
    // is nearest to it.
    if (rangeChanged)
        keepInspectionInRange();
    refreshInspection();
}

// The reading is looked up on each call and not stored, so it follows the current points. It can
// be empty even with a date set, when nearestPoint finds nothing.
std::optional<BatteryPoint> BatteryChart::inspectedPoint() const
{
    if (!inspectedDate_)
        return std::nullopt;
    return nearestPoint(*inspectedDate_, points_, range_);
}

void BatteryChart::setInspectedDate(std::optional<Date> date)
{
    if (date == inspectedDate_)
        return;
    inspectedDate_ = date;
    refreshInspection();
}

// The new date is the reading's own timestamp, even if the step began at a clicked date between
// two readings. When no reading lies that way, the inspection stays as it is.
void BatteryChart::stepInspection(int step)
{
    if (auto point = steppedPoint(step, inspectedDate_, points_, range_))
        setInspectedDate(point->timestamp);
}

void BatteryChart::moveInspection(int readings)
{
    if (auto point = movedPoint(readings, inspectedDate_, points_, range_))
        setInspectedDate(point->timestamp);
}

void BatteryChart::inspectEdge(bool last)
{
    // Without an inspected date, Next finds the first reading and Previous the last.
    if (auto point = steppedPoint(last ? -1 : 1, std::nullopt, points_, range_))
        setInspectedDate(point->timestamp);
}

void BatteryChart::clearInspection()
{
    setInspectedDate(std::nullopt);
}

// Resets the date directly, without a refresh, because setData runs one right afterwards. Both
// bounds count as inside the range.
void BatteryChart::keepInspectionInRange()
{
    if (inspectedDate_ && (*inspectedDate_ < range_.lowerBound || *inspectedDate_ > range_.upperBound))
        inspectedDate_.reset();
}

QString BatteryChart::inspectionText() const
{
    // isHidden tells whether the label itself was hidden, where isVisible would also be false
    // while the window is not shown and would drop the level from the text.
    if (level_->isHidden())
        return reading_->text();
    return level_->text() + QLatin1Char(' ') + reading_->text();
}

// Brings everything on screen in line with the inspected date and the current points. Each change
// of either has to end here, or the plot, caption and buttons would disagree.
void BatteryChart::refreshInspection()
{
    auto point = inspectedPoint();
    plot_->setInspectedPoint(point);
    level_->setVisible(point.has_value());
    if (point) {
        level_->setTextIfChanged(qs(wholePercentText(point->percent)));
        reading_->setTextIfChanged(qs(recordedAtText(point->timestamp, range_.upperBound)));
        plot_->setInspectionValue(qs(readingSpokenLabel(*point) + ", " + readingSpokenValue(*point)));
    } else {
        // The hint depends on whether a date is set, since a date without a reading is a different
        // case from no inspection at all.
        QString hint = qs(inspectionHint(inspectedDate_.has_value()));
        reading_->setTextIfChanged(hint);
        plot_->setInspectionValue(hint);
    }
    // A button about to hide or be disabled hands the keyboard focus to the chart, not to nowhere.
    bool canClear = inspectedDate_.has_value();
    // Asks the same function that a click on the button uses, so an enabled button has a reading
    // to go to.
    bool canGoBack = steppedPoint(-1, inspectedDate_, points_, range_).has_value();
    bool canGoOn = steppedPoint(1, inspectedDate_, points_, range_).has_value();
    using ButtonState = std::pair<QToolButton*, bool>;
    for (auto [button, keeps] :
        std::initializer_list<ButtonState> {{clear_, canClear}, {previous_, canGoBack}, {next_, canGoOn}})
        if (!keeps && button->hasFocus())
            plot_->setFocus(Qt::OtherFocusReason);
    // Follows the date and not the reading, so an inspection that found no reading can still be
    // cleared.
    clear_->setVisible(canClear);
    previous_->setEnabled(canGoBack);
    next_->setEnabled(canGoOn);
}

} // namespace jm
