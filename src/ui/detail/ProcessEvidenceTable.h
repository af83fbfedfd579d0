#pragma once

#include "measurement/DashboardRecords.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace jm {

class ProcessEvidenceDetail;
class ProcessEvidenceModel;
class TextLabel;

// The content of "Processes & helpers": while no rows are listed, one line saying whether they are
// loading, absent or failed; otherwise an introduction, the table of retained process lifetimes (in
// the history's order, not sortable; 270 points high, at least 650 wide, scrolling sideways when
// the space is narrower), the record count with "Load more" while rows remain, and the detail of
// the selected row or a caption. The selection is the diagnosis's, by identity key ("pid:start"):
// the table shows it and reports the user's choice, and a refresh that still lists the row keeps
// it selected. A model/view table with a painted delegate, so thousands of rows stay cheap.
class ProcessEvidenceTable : public QWidget {
    Q_OBJECT

public:
    struct Input {
        std::vector<ProcessSummary> processes;
        std::int64_t totalProcessCount = 0;
        bool detailsLoading = false;
        bool isLoadingMore = false;
        bool detailsFailed = false; // a details message is shown
    };

    explicit ProcessEvidenceTable(QWidget* parent = nullptr);

    // Takes the rows by value, so a caller that hands over its copy moves it in.
    void show(Input input);
    using QWidget::show;
    // The diagnosis's selection; none or a key that is not listed selects nothing.
    void setSelectedProcessID(const std::optional<std::string>& identityKey);
    void setShowsFullProcessCounters(bool shows);

    // Called on the main thread when the user asks for the next page, selects a row, or opens or
    // closes the selected row's full counters.
    std::function<void()> onLoadMore;
    std::function<void(std::optional<std::string>)> onSelectProcess;
    std::function<void(bool)> onShowsFullProcessCountersChanged;

    QTableView* view() const { return view_; }
    ProcessEvidenceModel* model() const { return model_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    TextLabel* emptyLabel() const { return emptyText_; }
    TextLabel* recordCount() const { return recordCount_; }
    TextLabel* narrowHint() const { return narrowHint_; }
    TextLabel* caption() const { return caption_; }
    ProcessEvidenceDetail* detail() const { return detail_; }
    QWidget* tableBlock() const { return block_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTableBlock();
    QHBoxLayout* buildPagingFooter();
    void refreshSelection();
    void refreshDetail();
    void layoutTable();
    void userSelectionChanged();

    std::optional<std::string> selected_;
    bool applyingSelection_ = false;

    QWidget* empty_;
    TextLabel* emptyText_;
    QWidget* rows_;
    QWidget* block_;
    QTableView* view_;
    ProcessEvidenceModel* model_;
    TextLabel* narrowHint_;
    TextLabel* recordCount_;
    QPushButton* loadMore_;
    QProgressBar* loadingMore_;
    QLabel* loadMoreText_;
    ProcessEvidenceDetail* detail_;
    TextLabel* caption_;
};

} // namespace jm
