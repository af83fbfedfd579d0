#pragma once

#include "ui/common/Panel.h"
#include "ui/main/OverviewTexts.h"

#include <QWidget>

#include <functional>
#include <string>

namespace jm {

class AllocationSummary;
class BatteryChart;
class ContentUnavailableView;
class ExplanationHelp;
class MetricCard;
class RawPowerPanel;
class SymbolView;
class TextLabel;

// The whole machine over the selected window, shown in the detail column while no application is
// selected: the header with the latest reading's time, and then either a placeholder for a window
// without readings or, in order, the battery, time-remaining and power cards, the forecast card,
// the allocation summary, the battery history with its chart, the process evidence row and the
// component power panel.
//
// Everything shown is computed from the input; `setInput` sets texts on the existing widgets, so a
// refresh keeps the keyboard focus, open explanations and the chart's inspected reading, and
// changes nothing that did not change.
class SystemOverview : public QWidget {
    Q_OBJECT

public:
    using Input = OverviewInput;

    explicit SystemOverview(QWidget* parent = nullptr);

    void setInput(Input input);
    const Input& input() const { return input_; }
    // The loading state and the chosen window over the snapshot already shown: what they change of
    // it (the sections show while a window loads, and the allocation summary waits for it). Of the
    // window the overview shows only whether it is the custom one, so choosing another fixed window
    // redraws nothing else until its snapshot arrives.
    void setLoading(bool loading, AnalysisWindow window);

    // The allocation summary's inspect action: select this application.
    std::function<void(const std::string& key)> inspectApp;

    TextLabel* readingTime() const { return readingTime_; }
    ContentUnavailableView* placeholder() const { return placeholderView_; }
    Panel* placeholderPanel() const { return placeholder_; }
    QWidget* sections() const { return sections_; }
    // The title at the top, where the keyboard goes when the overview takes the place of a
    // diagnosis that had it.
    QWidget* title() const { return title_; }
    MetricCard* batteryCard() const { return batteryCard_; }
    MetricCard* timeRemainingCard() const { return timeCard_; }
    MetricCard* powerCard() const { return powerCard_; }
    QWidget* forecastCard() const { return forecast_; }
    TextLabel* forecastTrendText() const { return trendTitle_; }
    AllocationSummary* allocation() const { return allocation_; }
    TextLabel* batteryDrop() const { return drop_; }
    ExplanationHelp* batteryDropHelp() const { return dropHelp_; }
    BatteryChart* chart() const { return chart_; }
    QWidget* lowPowerMode() const { return lowPower_; }
    TextLabel* processEvidence() const { return evidence_; }
    RawPowerPanel* rawPower() const { return rawPower_; }

private:
    QWidget* buildHeader();
    QWidget* buildCardRow();
    QWidget* buildForecastCard();
    QWidget* buildBatteryHistory();
    QWidget* buildProcessEvidence();
    void showForecast(const BatteryForecast& forecast);
    void showLoading();

    Input input_;
    bool shown_ = false;

    TextLabel* readingTime_ = nullptr;
    Panel* placeholder_ = nullptr;
    ContentUnavailableView* placeholderView_ = nullptr;
    QWidget* sections_ = nullptr;
    QWidget* title_ = nullptr;
    MetricCard* batteryCard_ = nullptr;
    MetricCard* timeCard_ = nullptr;
    MetricCard* powerCard_ = nullptr;
    QWidget* forecast_ = nullptr;
    SymbolView* trendSymbol_ = nullptr;
    TextLabel* trendTitle_ = nullptr;
    TextLabel* observed_ = nullptr;
    TextLabel* range_ = nullptr;
    AllocationSummary* allocation_ = nullptr;
    TextLabel* drop_ = nullptr;
    ExplanationHelp* dropHelp_ = nullptr;
    BatteryChart* chart_ = nullptr;
    QWidget* lowPower_ = nullptr;
    TextLabel* evidence_ = nullptr;
    ExplanationHelp* evidenceHelp_ = nullptr;
    RawPowerPanel* rawPower_ = nullptr;
};

} // namespace jm
