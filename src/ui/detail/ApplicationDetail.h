#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "ui/common/ActivityMetrics.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QPushButton;

namespace jm {

class AppActivityHistory;
class AppIcon;
class CurrentEnergyLabel;
class DisclosureGroup;
class EvidenceCell;
class ExplanationHelp;
class ModelClock;
class Panel;
class ProcessEvidenceTable;
class SleepCheckLabel;
class SymbolView;
class TextLabel;
class WrappedName;

// The diagnosis of one application over the selected window: its estimated share and confidence,
// the evidence that leads it, the work recorded, its activity over time, how long it was observed
// running and in front, its current reading, and on demand more measurements and the retained
// evidence of its processes. Every figure arrives in the arguments; the view reads no history.
//
// The main window builds one per selected application and, while the same application stays
// selected, hands it new arguments through update(): the existing widgets change in place, and the
// view's own state (the two groups' expansion, the selected process row, whether the row's full
// counters are shown, the chart's metric and inspection) carries over. The state starts from the
// initially-arguments once, when the view is built.
class ApplicationDetail : public QWidget {
    Q_OBJECT

public:
    struct Arguments {
        AppSummary app;
        std::optional<AppCurrentEvidence> current;
        AppLiveState liveState = AppLiveState::unknown;
        bool enhancedAvailable = false;
        double windowSeconds = 0;
        DateRange range;
        std::vector<AppActivityPoint> activity;
        bool detailsLoading = false;
        std::vector<ProcessSummary> processes;
        std::int64_t totalProcessCount = 0;
        bool isLoadingMore = false;
        std::function<void()> onLoadMore;
        bool initiallyShowsProcessEvidence = false;
        bool initiallyShowsAdvancedMetrics = false;
        std::optional<std::string> detailsMessage;
        std::function<void()> onRetryDetails;
        AnalysisWindow analysisWindow = AnalysisWindow::oneHour;
        ApplicationActivityMetric initialActivityMetric = ApplicationActivityMetric::cpu;
        std::optional<Date> initiallyInspectedActivity;
        std::optional<std::string> initiallySelectedProcessID;
        bool initiallyShowsFullProcessCounters = false;
    };

    // `clock` is the model's uptime clock: it dates the current readings and times their expiry.
    ApplicationDetail(Arguments arguments, std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);
    ~ApplicationDetail() override;

    // New values. The selected process row is cleared when the application or the window changes,
    // when a custom range changes, and when a session range's start moves; once details are loaded,
    // a selection that is no longer listed is dropped. Another application also restarts the chart.
    void update(Arguments arguments);
    using QWidget::update;

    const Arguments& arguments() const { return arguments_; }
    bool showsProcessEvidence() const;
    bool showsAdvancedMetrics() const;
    const std::optional<std::string>& selectedProcessID() const { return selectedProcessID_; }

    // The parts, for the window's tests.
    TextLabel* shareLabel() const { return share_; }
    TextLabel* earlierEstimatesLabel() const { return earlierEstimates_; }
    const std::vector<EvidenceCell*>& recordedCells() const { return recordedCells_; }
    Panel* detailsBanner() const { return banner_; }
    QPushButton* retryButton() const { return retry_; }
    AppActivityHistory* activityHistory() const { return activity_; }
    const std::vector<EvidenceCell*>& timeCells() const { return timeCells_; }
    TextLabel* coverageCaption() const { return coverageCaption_; }
    TextLabel* liveStateLabel() const { return liveState_; }
    // The application's name heading, where the keyboard goes when the diagnosis opens in place
    // of the view that had it.
    QWidget* nameHeading() const;
    // The "Processes & helpers" count beside the group's title.
    TextLabel* processCountLabel() const { return processCount_; }
    SleepCheckLabel* sleepCheck() const { return sleepCheck_; }
    QWidget* modelVersionNote() const { return modelNote_; }
    DisclosureGroup* advancedMetrics() const { return advanced_; }
    TextLabel* noEnhancedText() const { return noEnhanced_; }
    const std::vector<EvidenceCell*>& enhancedCells() const { return enhancedCells_; }
    DisclosureGroup* processEvidence() const { return processGroup_; }
    ProcessEvidenceTable* processTable() const { return processTable_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildLeadingEvidence();
    QWidget* buildRecordedWork();
    QWidget* buildDetailsBanner();
    QWidget* buildTime();
    QWidget* buildCurrentReading();
    QWidget* buildModelVersionNote();
    QWidget* buildAdvancedMetrics();
    QWidget* buildProcessEvidence();

    void applySelectionRules(const Arguments& previous);
    void validateSelection();
    void refresh();
    void refreshProcessTable();
    void arrangeCurrentReading();

    Arguments arguments_;
    std::shared_ptr<ModelClock> clock_;
    std::optional<std::string> selectedProcessID_;
    bool showsFullProcessCounters_ = false;

    AppIcon* icon_ = nullptr;
    TextLabel* name_ = nullptr;
    WrappedName* nameView_ = nullptr;
    TextLabel* share_ = nullptr;
    TextLabel* confidence_ = nullptr;
    TextLabel* earlierEstimates_ = nullptr;
    ExplanationHelp* shareHelp_ = nullptr;
    SymbolView* evidenceSymbol_ = nullptr;
    TextLabel* evidenceTitle_ = nullptr;
    ExplanationHelp* evidenceHelp_ = nullptr;
    TextLabel* advice_ = nullptr;
    std::vector<EvidenceCell*> recordedCells_;
    ExplanationHelp* recordedHelp_ = nullptr;
    Panel* banner_ = nullptr;
    TextLabel* bannerText_ = nullptr;
    QPushButton* retry_ = nullptr;
    AppActivityHistory* activity_ = nullptr;
    ExplanationHelp* timeHelp_ = nullptr;
    std::vector<EvidenceCell*> timeCells_;
    TextLabel* coverageCaption_ = nullptr;
    QBoxLayout* currentLayout_ = nullptr;
    QWidget* readingBlock_ = nullptr;
    QWidget* stateBlock_ = nullptr;
    CurrentEnergyLabel* currentEnergy_ = nullptr;
    SymbolView* liveSymbol_ = nullptr;
    TextLabel* liveState_ = nullptr;
    SleepCheckLabel* sleepCheck_ = nullptr;
    QWidget* modelNote_ = nullptr;
    ExplanationHelp* modelHelp_ = nullptr;
    DisclosureGroup* advanced_ = nullptr;
    TextLabel* noEnhanced_ = nullptr;
    std::vector<EvidenceCell*> enhancedCells_;
    std::vector<EvidenceCell*> standardCells_;
    DisclosureGroup* processGroup_ = nullptr;
    TextLabel* processCount_ = nullptr;
    ProcessEvidenceTable* processTable_ = nullptr;
};

} // namespace jm
