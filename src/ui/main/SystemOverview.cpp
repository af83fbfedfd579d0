/*
 * Builds the system page once and afterwards only updates its widgets in place. The constructor
 * stacks a header, a placeholder and a container of sections, and showLoading shows either the
 * placeholder or the sections. setInput is the full update: it stores the input, then fills each
 * part from its snapshot through text functions defined elsewhere. setLoading is the light path
 * for a change of window or loading state and falls back to setInput when the window switches to
 * or from custom. Both compare with input_, so it must match what the widgets show.
 */
#include "ui/main/SystemOverview.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/MetricCard.h"
#include "ui/common/Panel.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/AllocationSummary.h"
#include "ui/main/BatteryChart.h"
#include "ui/main/OverviewAccessibility.h"
#include "ui/main/RawPowerPanel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int sectionSpacing = 16;

// The hairline between two cards of the card row.
class CardDivider : public QWidget {
public:
    // One pixel wide and free to grow in height, so the row's layout stretches it to the full
    // height of the cards.
    CardDivider()
    {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), themeColour(ThemeColour::separator));
    }
};

// Status and spoken value are optional: when absent, the content keeps its own defaults for them
// instead of receiving an empty text.
MetricCard::Content cardContent(const MetricCardText& text)
{
    MetricCard::Content content;
    content.title = qs(text.title);
    content.value = qs(text.value);
    content.detail = qs(text.detail);
    content.symbol = text.symbol;
    if (text.status)
        content.status = qs(*text.status);
    if (text.spokenValue)
        content.spokenValue = qs(*text.spokenValue);
    return content;
}

// A symbol before a short secondary text, read as the text alone.
QWidget* symbolLabel(const std::string& symbol, const QString& text)
{
    auto* widget = new QWidget;
    combineAccessibleChildren(widget);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new SymbolView(symbol, ThemeColour::secondaryLabel, 13));
    row->addWidget(new TextLabel(text, TextStyle::callout, ThemeColour::secondaryLabel));
    widget->setAccessibleName(text);
    return widget;
}

// Leaving out the spoken form passes on an empty string, as the process evidence does; the battery
// drop gives a separate wording with wide units.
void setHelpIfChanged(
    ExplanationHelp* help, const QString& title, const std::string& message, const std::string& spoken = {})
{
    help->setExplanation(title, qs(message), qs(spoken));
}

// The chart's range: the window's start up to the later of its start and end.
DateRange chartRange(const DashboardSnapshot& snapshot)
{
    // Keeps the range from running backwards: a start of 10:00 with an end of 09:00 gives the
    // empty range 10:00 to 10:00.
    Date upper = snapshot.rangeEnd > snapshot.rangeStart ? snapshot.rangeEnd : snapshot.rangeStart;
    return {snapshot.rangeStart, upper};
}

} // namespace

// The order of the addWidget calls is the order on the page. Parts are created without a parent
// and become owned by this widget's tree once their layout takes them.
SystemOverview::SystemOverview(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(sectionSpacing);
    column->addWidget(buildHeader());

    placeholder_ = new Panel(ThemeColour::regularMaterial, 18);
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    placeholderLayout->setContentsMargins(0, 0, 0, 0);
    placeholderView_ = new ContentUnavailableView;
    placeholderLayout->addWidget(placeholderView_);
    // Keeps room for the message so that the page does not collapse to a thin strip while the
    // sections are hidden.
    placeholder_->setMinimumHeight(250);
    column->addWidget(placeholder_);

    sections_ = new QWidget;
    auto* sections = new QVBoxLayout(sections_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(sectionSpacing);
    sections->addWidget(buildCardRow());
    sections->addWidget(buildForecastCard());
    allocation_ = new AllocationSummary;
    // The handler is looked up when an application is chosen, not here, so the owner can set or
    // replace inspectApp after construction; until then a choice does nothing.
    allocation_->onInspectApp = [this](const std::string& key) {
        if (inspectApp)
            inspectApp(key);
    };
    sections->addWidget(allocation_);
    sections->addWidget(buildBatteryHistory());
    sections->addWidget(buildProcessEvidence());
    rawPower_ = new RawPowerPanel;
    sections->addWidget(rawPower_);
    column->addWidget(sections_);
    // The stretch takes spare height below the content, which keeps the sections at the top of a
    // tall window.
    column->addStretch(1);

    // Must come last, since it writes to every widget built above. The input equals the default
    // input_, but shown_ is still false, so the update is not skipped.
    setInput(Input {});
}

QWidget* SystemOverview::buildHeader()
{
    auto* header = new QWidget;
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new TextLabel(QStringLiteral("System Energy"));
    title_ = title;
    title->setFontExactly(systemFont(26, Weight::semibold));
    title->setAccessibleName(QStringLiteral("System Energy"));
    // Baseline alignment makes the 26 point title and the smaller reading time sit on one text
    // line despite their different heights.
    row->addWidget(title, 0, Qt::AlignBaseline);
    row->addStretch(1);
    readingTime_ = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    row->addWidget(readingTime_, 0, Qt::AlignBaseline);
    return header;
}

QWidget* SystemOverview::buildCardRow()
{
    auto* panel = new Panel(ThemeColour::regularMaterial, 18);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(18, 15, 18, 15);
    row->setSpacing(20);
    batteryCard_ = new MetricCard;
    timeCard_ = new MetricCard;
    powerCard_ = new MetricCard;
    // The three cards share the same stretch and the dividers have none, so the cards divide the
    // width left over by the dividers and spacing evenly, whatever their texts.
    row->addWidget(batteryCard_, 1, Qt::AlignTop);
    row->addWidget(new CardDivider);
    row->addWidget(timeCard_, 1, Qt::AlignTop);
    row->addWidget(new CardDivider);
    row->addWidget(powerCard_, 1, Qt::AlignTop);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return panel;
}

QWidget* SystemOverview::buildForecastCard()
{
    forecast_ = new QWidget;
    // The trend, observed time and range are offered to a screen reader as one element, whose
    // sentence showForecast sets on forecast_.
    combineAccessibleChildren(forecast_);
    auto* column = new QVBoxLayout(forecast_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* trend = new QHBoxLayout;
    trend->setSpacing(6);
    trendSymbol_ = new SymbolView("hourglass", ThemeColour::label, 12);
    trend->addWidget(trendSymbol_);
    trendTitle_ = new TextLabel({}, TextStyle::caption);
    trendTitle_->setTextStyle(TextStyle::caption, Weight::medium);
    trend->addWidget(trendTitle_);
    trend->addStretch(1);
    observed_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    trend->addWidget(observed_);
    column->addLayout(trend);

    range_ = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
    // Wrapping lets a long range sentence take a second line instead of forcing the page wider.
    range_->setWrapping(true);
    column->addWidget(range_);
    return forecast_;
}

QWidget* SystemOverview::buildBatteryHistory()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new TextLabel(QStringLiteral("Battery history"), TextStyle::headline));
    title->addSpacing(8);
    // The drop takes the rest of the row, right-aligned, and wraps only when the row is too narrow.
    drop_ = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    drop_->setWrapping(true);
    drop_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    title->addWidget(drop_, 1);
    dropHelp_ = new ExplanationHelp(QStringLiteral("Whole-Mac battery drop"), {}, 40);
    title->addWidget(dropHelp_);
    column->addLayout(title);

    chart_ = new BatteryChart;
    column->addWidget(chart_);
    // Built once with its fixed text; setInput only shows or hides it, following the snapshot's
    // Low Power Mode flag.
    lowPower_ = symbolLabel("leaf", QStringLiteral("Low Power Mode is on"));
    column->addWidget(lowPower_);
    return section;
}

QWidget* SystemOverview::buildProcessEvidence()
{
    auto* widget = new QWidget;
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    evidence_ = new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel);
    row->addWidget(evidence_);
    evidenceHelp_ = new ExplanationHelp(QStringLiteral("Process evidence"), {}, 40);
    row->addWidget(evidenceHelp_);
    // The stretch keeps the help button beside the evidence text and pushes the lock label to the
    // right edge.
    row->addStretch(1);
    row->addWidget(symbolLabel("lock", QStringLiteral("On this Mac only")));
    return widget;
}

// An input equal to the shown one returns at once, so repeated refreshes without news touch no
// widget. Otherwise every part is updated, hidden ones included, so that a part already has
// current content when it becomes visible.
void SystemOverview::setInput(Input given)
{
    if (shown_ && given == input_)
        return;
    shown_ = true;
    input_ = std::move(given);
    // given has been moved from, so everything below must read the stored copy.
    const Input& input = input_;
    const auto& snapshot = input.dashboard;

    std::string readingTime = readingTimeText(snapshot, Date::now());
    readingTime_->setTextIfChanged(qs(readingTime));
    // When there is no separate spoken wording, the visible text is spoken instead.
    setAccessibleNameIfChanged(readingTime_, qs(readingTimeSpokenText(snapshot).value_or(readingTime)));

    // Reads input_, so it has to follow the assignment above.
    showLoading();
    // Filled even while the sections are showing, because setLoading may switch to the placeholder
    // without passing through here.
    auto placeholder = placeholderText(input.collectionState);
    placeholderView_->setContent(qs(placeholder.title), qs(placeholder.description), "chart.xyaxis.line");

    batteryCard_->setContent(cardContent(jm::batteryCard(input)));
    timeCard_->setContent(cardContent(jm::timeRemainingCard(input)));
    powerCard_->setContent(cardContent(jm::powerCard(input)));

    forecast_->setVisible(showsForecast(snapshot));
    showForecast(snapshot.forecast);

    allocation_->setSnapshot(snapshot);

    drop_->setTextIfChanged(qs(batteryDropText(snapshot.batteryDrop)));
    setHelpIfChanged(dropHelp_, QStringLiteral("Whole-Mac battery drop"), snapshot.batteryDrop.explanation(),
        snapshot.batteryDrop.explanation(UnitWidth::wide));
    chart_->setData(snapshot.batteryHistory, chartRange(snapshot));
    lowPower_->setVisible(snapshot.battery.lowPowerMode);

    evidence_->setTextIfChanged(qs(processEvidenceText(snapshot)));
    setHelpIfChanged(evidenceHelp_, QStringLiteral("Process evidence"), processEvidenceExplanation(snapshot));

    // The panel disappears when there are no raw power readings, but it still receives the empty
    // set, so old readings do not linger in it.
    rawPower_->setVisible(!snapshot.rawPower.empty());
    rawPower_->setContent(snapshot.rawPower, snapshot.thermalPressure, snapshot.latestEnhancedAt);
}

// Going from custom to a preset window, or back, takes the full update; going from one preset to
// another only records the window and refreshes the loading look.
void SystemOverview::setLoading(bool loading, AnalysisWindow window)
{
    auto isCustom = [](AnalysisWindow shown) { return shown == AnalysisWindow::custom; };
    if (shown_ && isCustom(window) != isCustom(input_.window)) {
        // The change is made on a copy because setInput compares its argument with input_; editing
        // input_ directly would make the two equal and the update would be skipped.
        Input changed = input_;
        changed.dashboardLoading = loading;
        changed.window = window;
        setInput(std::move(changed));
        return;
    }
    // Stored before the early return, so that a window change with the same loading flag is still
    // remembered for the next comparison.
    input_.window = window;
    if (shown_ && loading == input_.dashboardLoading)
        return;
    input_.dashboardLoading = loading;
    showLoading();
}

// Placeholder and sections are exact opposites, so one of them is always chosen. While loading,
// the allocation is disabled even if the sections stay visible, so no application can be chosen
// from it.
void SystemOverview::showLoading()
{
    bool sections = showsSections(input_);
    placeholder_->setVisible(!sections);
    sections_->setVisible(sections);
    allocation_->setEnabled(!input_.dashboardLoading);
}

// Visible texts and spoken names are set side by side because their wording comes from different
// functions; a change to one line has to keep its pair, and the combined sentence on forecast_, in
// step.
void SystemOverview::showForecast(const BatteryForecast& forecast)
{
    auto trend = forecastTrend(forecast.rateTrend);
    trendSymbol_->setSymbol(trend.symbol);
    trendTitle_->setTextIfChanged(qs(trend.title));
    observed_->setTextIfChanged(qs(forecastObservedText(forecast)));
    setAccessibleNameIfChanged(observed_, qs(forecastObservedSpokenText(forecast)));
    range_->setTextIfChanged(qs(forecastRangeText(forecast)));
    setAccessibleNameIfChanged(range_, qs(forecastRangeSpokenText(forecast)));
    setAccessibleNameIfChanged(forecast_, qs(forecastCardSpokenText(forecast)));
}

} // namespace jm
