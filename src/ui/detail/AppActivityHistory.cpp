/*
 * Shows one application's resource use over time and keeps the chosen metric and the inspected
 * dates through updates. The constructor builds the header and the three pages below it once;
 * restart, show and setMetric then change the state and end in refresh, which hands the points to
 * the chart and sets the other widgets. The chart decides which points are valid or usable, so the
 * page choice and several texts are read back from it after its data is set. A change of
 * inspection takes a shorter path and rewrites only the caption and the summary.
 */
#include "ui/detail/AppActivityHistory.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/ActivityChart.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int pickerWidth = 235;
constexpr int stateMinimumHeight = 96;

// Ends in a space because refresh appends the sentence for the chosen metric directly to it.
const QString generalExplanation = QStringLiteral(
    "Bars spread recorded interval work across the periods that overlap it. The exact moments of work within "
    "an "
    "interval are unknown. Empty periods have no usable readings for this metric; dots mark recorded zero "
    "activity. CPU timings from earlier versions cannot be verified and are omitted, while their disk and "
    "wakeup "
    "readings remain available. This is resource work, not measured battery use. ");

QString metricSentence(ApplicationActivityMetric metric)
{
    switch (metric) {
    case ApplicationActivityMetric::cpu:
        return QStringLiteral(
            "A CPU load of 100% means one processor core is fully occupied. Work across multiple "
            "cores can exceed 100%.");
    case ApplicationActivityMetric::disk:
        return QStringLiteral(
            "Data read and written, in kilobytes per observed second. This is not disk space used.");
    case ApplicationActivityMetric::wakeups:
        return QStringLiteral(
            "Requests that woke the processor per observed second. Frequent wakeups can reduce idle time.");
    }
    return {};
}

QString axisLabelText(ApplicationActivityMetric metric)
{
    switch (metric) {
    case ApplicationActivityMetric::cpu:
        return QStringLiteral("CPU load (%)");
    case ApplicationActivityMetric::disk:
        return QStringLiteral("Disk traffic (kB/s)");
    case ApplicationActivityMetric::wakeups:
        return QStringLiteral("Wakeups per second");
    }
    return {};
}

QProgressBar* spinner(int width, const QString& name)
{
    auto* bar = new QProgressBar;
    // A range from 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    bar->setAccessibleName(name);
    return bar;
}

// A symbol beside its text; the symbol is decoration.
QWidget* symbolRow(const std::string& symbol, TextLabel* label, QProgressBar* leading = nullptr)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    if (leading)
        layout->addWidget(leading, 0, Qt::AlignVCenter);
    layout->addWidget(new SymbolView(symbol, ThemeColour::secondaryLabel, 14), 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

bool rangeIsEmpty(const DateRange& range)
{
    // A range whose bounds are equal or reversed counts as empty.
    return !(range.lowerBound < range.upperBound);
}

} // namespace

AppActivityHistory::AppActivityHistory(const Input& input, QWidget* parent)
    : QWidget(parent)
    , input_(input)
    , header_(new QBoxLayout(QBoxLayout::LeftToRight))
    , titleRow_(new QWidget)
    , titleSpinner_(spinner(28, QStringLiteral("Updating activity history")))
    , help_(new ExplanationHelp(QStringLiteral("Activity over time"), {}, 40))
    , picker_(new QWidget)
    , metricButtons_(new QButtonGroup(this))
    , statusPage_(new QWidget)
    , statusSpinner_(spinner(40, QStringLiteral("Loading activity and process evidence")))
    , statusLabel_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , chartPage_(new QWidget)
    , axisLabel_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , chart_(new ActivityChart)
    , caption_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , messagePage_(new QWidget)
    , messageTitle_(new TextLabel({}, TextStyle::callout, ThemeColour::label))
    , messageGuidance_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , messageSummary_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleLayout = new QHBoxLayout(titleRow_);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(4);
    auto* title = new TextLabel({}, TextStyle::headline);
    markAsHeading(title);
    title->setText(QStringLiteral("Activity over time"));
    title->setAccessibleName(title->text());
    titleLayout->addWidget(title);
    titleLayout->addWidget(titleSpinner_);
    titleLayout->addWidget(help_);

    auto* pickerLayout = new QHBoxLayout(picker_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(2);
    picker_->setFixedWidth(pickerWidth);
    picker_->setAccessibleName(QStringLiteral("Activity history metric"));
    // Button ids count up from 0 in the order of allActivityMetrics, so an id is also the index of
    // its metric. The click handler and refresh both rely on this.
    int id = 0;
    for (auto metric : allActivityMetrics()) {
        auto* button
            = new ChoiceButton(QString::fromUtf8(rawValue(metric).data(), int(rawValue(metric).size())));
        button->setCheckable(true);
        button->setFocusPolicy(Qt::StrongFocus);
        setButtonStyle(button, ButtonStyle::glass);
        button->setAccessibleName(button->text());
        button->setAccessibleDescription(QStringLiteral("Activity history metric"));
        metricButtons_->addButton(button, id++);
        pickerLayout->addWidget(button, 1);
    }
    metricButtons_->setExclusive(true);
    // idClicked comes from clicks and not from setChecked, so refresh can check a button without
    // calling setMetric again.
    connect(metricButtons_, &QButtonGroup::idClicked, this,
        [this](int index) { setMetric(allActivityMetrics()[std::size_t(index)]); });

    header_->setContentsMargins(0, 0, 0, 0);
    header_->addWidget(titleRow_);
    header_->addStretch(1);
    header_->addWidget(picker_);
    column->addLayout(header_);

    statusPage_->setMinimumHeight(stateMinimumHeight);
    auto* statusLayout = new QHBoxLayout(statusPage_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLabel_->setWrapping(true);
    statusLayout->addWidget(symbolRow("chart.bar.xaxis", statusLabel_, statusSpinner_), 1, Qt::AlignVCenter);
    column->addWidget(statusPage_);

    auto* chartLayout = new QVBoxLayout(chartPage_);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->setSpacing(8);
    chartLayout->addWidget(axisLabel_);
    chartLayout->addWidget(chart_);
    caption_->setFigureStyle(TextStyle::caption);
    caption_->setWrapping(true);
    caption_->setMinimumHeight(30);
    caption_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    chartLayout->addWidget(caption_);
    column->addWidget(chartPage_);

    messagePage_->setMinimumHeight(stateMinimumHeight);
    auto* messageLayout = new QVBoxLayout(messagePage_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(5);
    messageTitle_->setTextStyle(TextStyle::callout, Weight::medium);
    messageTitle_->setWrapping(true);
    messageLayout->addWidget(symbolRow("chart.bar.xaxis", messageTitle_));
    messageGuidance_->setWrapping(true);
    messageLayout->addWidget(messageGuidance_);
    messageSummary_->setFigureStyle(TextStyle::caption);
    messageSummary_->setWrapping(true);
    messageLayout->addWidget(messageSummary_);
    messageLayout->addStretch(1);
    column->addWidget(messagePage_);

    // Hovering or selecting changes neither the data nor the page on show, so the caption refresh
    // is enough and the chart is not given its points again.
    connect(chart_, &ActivityChart::inspectionChanged, this, &AppActivityHistory::refreshCaption);
    // Sets the metric and the selected date and fills the widgets, which hold no data until now.
    restart(input);
}

void AppActivityHistory::restart(const Input& input)
{
    input_ = input;
    metric_ = input.initialMetric;
    // The hover is dropped because it belonged to the previous application's chart. The selection
    // is replaced even when the input has none, which clears it.
    chart_->setHoveredDate(std::nullopt);
    chart_->setSelectedDate(input.initiallyInspectedActivity);
    refresh();
}

void AppActivityHistory::show(const Input& input)
{
    // The old input is kept for the comparisons below; input_ must be assigned again before
    // anything reads it.
    Input previous = std::move(input_);
    input_ = input;
    if (input.analysisWindow != previous.analysisWindow) {
        chart_->clearInspection();
    } else if (input.range != previous.range) {
        chart_->setHoveredDate(std::nullopt);
        auto selected = chart_->selectedDate();
        // A session that only grows at its end keeps the selection: 9:00–10:00 becoming 9:00–10:05
        // leaves 9:30 selected. A one-hour window moving to 9:05–10:05 drops a selection at 9:03
        // but keeps 9:30. A date exactly on either bound still counts as inside.
        bool clears = input.analysisWindow == AnalysisWindow::custom
            || (input.analysisWindow == AnalysisWindow::session
                && input.range.lowerBound != previous.range.lowerBound)
            || (selected && (*selected < input.range.lowerBound || *selected > input.range.upperBound));
        if (clears)
            chart_->setSelectedDate(std::nullopt);
    }
    refresh();
}

void AppActivityHistory::setMetric(ApplicationActivityMetric metric)
{
    // Clicking the metric already chosen ends here, without passing the data to the chart again.
    if (metric == metric_)
        return;
    metric_ = metric;
    refresh();
}

AppActivityHistory::Content AppActivityHistory::content() const
{
    // Reads the chart's points, so the answer fits the current input only after refresh has called
    // setData. Without valid points there is no metric to blame and the status page shows; valid
    // points with none usable for this metric lead to the message page instead.
    if (chart_->validPoints().empty() || rangeIsEmpty(input_.range))
        return Content::status;
    return chart_->usablePoints().empty() ? Content::noUsableReadings : Content::chart;
}

QString AppActivityHistory::statusText() const
{
    // Loading is tested first, so a retry after a failed load reads as loading and not as a
    // failure. The last text is left for a finished load that brought nothing to draw.
    if (input_.isLoading)
        return QStringLiteral("Loading activity and process evidence…");
    if (input_.unavailable)
        return QStringLiteral("Activity history could not be loaded");
    return QStringLiteral("No interval measurements in this window");
}

QString AppActivityHistory::captionText() const
{
    // An inspected moment replaces the hint; without one the hint is shown.
    return chart_->inspectionSummary().value_or(chart_->inspectionHint());
}

QString AppActivityHistory::messageTitle() const
{
    return metric_ == ApplicationActivityMetric::cpu ? QStringLiteral("CPU timing unavailable")
                                                     : QStringLiteral("No usable readings for this metric");
}

QString AppActivityHistory::messageGuidance() const
{
    // Only CPU readings depend on verified timing, so the other metrics get a general hint to
    // switch.
    if (metric_ != ApplicationActivityMetric::cpu)
        return QStringLiteral("Choose another metric to inspect its recorded activity.");
    const auto& valid = chart_->validPoints();
    // One valid point without verified CPU time is enough to choose the text about earlier
    // versions. The other text remains for points that are all verified and still give no usable
    // reading.
    bool anyLegacy = std::any_of(
        valid.begin(), valid.end(), [](const AppActivityPoint& point) { return !point.hasVerifiedCPUTime; });
    if (anyLegacy)
        return QStringLiteral(
            "CPU timings from earlier versions cannot be verified. Choose Disk or Wakeups to "
            "inspect their recorded activity.");
    return QStringLiteral(
        "No verified CPU readings were retained for this window. Choose Disk or Wakeups to inspect "
        "their recorded activity.");
}

bool AppActivityHistory::showsTitleSpinner() const
{
    // With points already on hand the old content stays visible during a reload, and progress
    // shows beside the title. With none, the status page has its own spinner, so two never run for
    // the same load.
    return input_.isLoading && !chart_->validPoints().empty();
}

void AppActivityHistory::refresh()
{
    // Must come first: content, messageGuidance, showsTitleSpinner and the caption below all read
    // the chart's points or inspection.
    chart_->setData(input_.points, input_.range, metric_);
    // The iterators come from separate calls, so allActivityMetrics has to give access to one and
    // the same container. The distance between them is the button id set in the constructor.
    auto index = std::find(allActivityMetrics().begin(), allActivityMetrics().end(), metric_)
        - allActivityMetrics().begin();
    // After a restart the metric may have changed without a click. The group is exclusive, so
    // checking this button unchecks the former one, and the tints are set once that has happened.
    if (auto* button = metricButtons_->button(int(index)); button && !button->isChecked())
        button->setChecked(true);
    for (auto* button : metricButtons_->buttons())
        setButtonTinted(button, button->isChecked());

    help_->setExplanation(QStringLiteral("Activity over time"), generalExplanation + metricSentence(metric_));
    titleSpinner_->setVisible(showsTitleSpinner());

    Content shown = content();
    // The three tests compare one value, so exactly one page is on show at a time.
    statusPage_->setVisible(shown == Content::status);
    chartPage_->setVisible(shown == Content::chart);
    messagePage_->setVisible(shown == Content::noUsableReadings);

    statusSpinner_->setVisible(input_.isLoading);
    statusLabel_->setTextIfChanged(statusText());
    axisLabel_->setTextIfChanged(axisLabelText(metric_));
    messageTitle_->setTextIfChanged(messageTitle());
    messageGuidance_->setTextIfChanged(messageGuidance());
    refreshCaption();
}

void AppActivityHistory::refreshCaption()
{
    // The summary goes to two places: the caption on the chart page and the last line of the
    // message page. An inspection can therefore still be read when the metric has nothing to draw.
    caption_->setTextIfChanged(captionText());
    auto summary = chart_->inspectionSummary();
    messageSummary_->setVisible(summary.has_value());
    messageSummary_->setTextIfChanged(summary.value_or(QString()));
}

void AppActivityHistory::arrangeHeader()
{
    // Title, a gap of 8 and the picker must fit on one line. With a title hint of 200 the sum is
    // 443, so a width of 443 keeps them side by side and 442 stacks them.
    int needed = titleRow_->sizeHint().width() + 8 + pickerWidth;
    auto direction = width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Resizing calls this often; leaving early avoids a new layout pass while the direction stays
    // the same.
    if (header_->direction() == direction)
        return;
    header_->setDirection(direction);
    header_->setSpacing(direction == QBoxLayout::LeftToRight ? 12 : 8);
    header_->setAlignment(picker_, direction == QBoxLayout::LeftToRight ? Qt::AlignRight : Qt::AlignLeft);
    header_->setAlignment(titleRow_, Qt::AlignLeft);
}

void AppActivityHistory::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeHeader();
}

} // namespace jm
