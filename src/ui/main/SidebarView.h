#pragma once

#include "enhanced/EnhancedTelemetryStatus.h"
#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"
#include "model/ModelClock.h"
#include "ui/main/ContentViewState.h"
#include "ui/main/SidebarRanking.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QLineEdit;
class QListView;
class QAction;
class QToolButton;

namespace jm {

class ContentUnavailableView;
class ReadingExpiry;
class StatusPill;
class SidebarListModel;
struct AppRankingRow;
class SidebarList;
class SidebarSection;

// The main window's left column: "Energy use" with the collection status, then one scrolling list
// of the System Energy row, the applications' section header with the search field and the sort
// menu, and one row per application of the window, searched and ordered. Choosing a row (click,
// Return, Up and Down) selects the whole machine or that application.
//
// A refresh updates the rows in place: scroll position, keyboard focus, the selection and the
// typed search text survive, and nothing is rebuilt. Only the rows on screen are drawn. One timer
// serves every current reading of the list: when the earliest shown reading turns 300 s old the
// rows redraw and a Now order re-sorts.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // The model's published fields the sidebar shows, and the uptime they are judged at.
    struct Input {
        DashboardSnapshot dashboard = DashboardSnapshot::empty();
        std::optional<std::string> dashboardMessage;
        std::optional<std::string> selectedAppKey;
        EvidenceByKey currentEvidence;
        // The model's live state of each application of the dashboard.
        std::unordered_map<std::string, AppLiveState> liveStates;
        EnhancedTelemetryStatus enhancedStatus = EnhancedTelemetryStatus::disabled();
        bool refreshingCurrentImpact = false;
        CollectionState collectionState = CollectionState::starting();
        double uptime = 0;
    };

    SidebarView(ContentViewState& state, std::shared_ptr<ModelClock> clock, QWidget* parent = nullptr);
    ~SidebarView() override;

    using QWidget::show;
    void show(Input input);
    // What it shows now.
    const Input& input() const { return input_; }

    // The find command: puts the keyboard in the search field.
    void focusSearch();

    // The model operations the sidebar asks for.
    std::function<void(std::optional<std::string>)> selectApp;
    std::function<void()> refreshCurrentImpact;

    // What is listed now, in order (pointers into the last input's dashboard).
    const std::vector<const AppSummary*>& ranked() const { return ranked_; }

    // The parts, for the window's tests.
    QListView* list() const;
    // The count, search field and sort menu between System Energy and the applications.
    QWidget* sectionWidget() const;
    QLineEdit* searchField() const;
    QToolButton* clearSearchButton() const;
    QToolButton* sortButton() const;
    QAction* nowOrderAction() const;
    QAction* refreshAction() const;
    // What shows instead of rows: no search results or an empty window; the failure sentence.
    ContentUnavailableView* unavailableView() const;
    QWidget* failureNote() const;
    const ReadingExpiry& readingExpiry() const { return *expiry_; }
    // The list row of an item: 0 for System Energy, none for an application not listed.
    std::optional<int> rowOf(const SidebarItem& item) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    SidebarList* buildList();
    void connectControls();

    void render();
    // The application rows of `ranked_`, with the current readings they show.
    std::vector<AppRankingRow> rankingRows(
        bool ready, std::vector<const AppCurrentEvidence*>& shownReadings) const;
    // The section's title, count, controls and notes, and what shows instead of rows.
    void renderSection(bool failed, bool ready);
    void announce();
    void syncFromState();
    void applySelection(bool scroll);
    void moveSelection(MoveDirection direction, int steps = 1);
    void activateRow(int row);
    bool goToFirstMatch();
    void searchEdited(const QString& text);
    void setOrder(const std::string& order);

    ContentViewState& state_;
    std::shared_ptr<ModelClock> clock_;
    Input input_;
    std::vector<const AppSummary*> ranked_;
    std::optional<std::optional<std::string>> shownSelection_; // none before the first show
    bool announcing_ = false;

    StatusPill* pill_ = nullptr;
    SidebarList* list_ = nullptr;
    SidebarListModel* model_ = nullptr;
    SidebarSection* section_ = nullptr;
    ReadingExpiry* expiry_ = nullptr;
};

} // namespace jm
