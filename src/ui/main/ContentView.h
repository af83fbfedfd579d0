#pragma once

#include "model/JoulemarksModel.h"
#include "ui/main/ContentViewState.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;
class QSplitter;
class QStackedWidget;

namespace jm {

class ApplicationDetail;
class ApprovalPrompt;
class CustomWindowSheet;
class DetailColumn;
class ExportReviewSheet;
class MainToolbar;
class ModelNotices;
class SidebarView;
class SystemOverview;
class WelcomeView;

// The main window's content. It owns the window's model for the window's life and shows the
// first-run welcome until it is accepted; then the split view (the sidebar ranking on the left,
// the detail column with the overview or an application's diagnosis on the right), the toolbar
// and the four sheets (methodology, enhanced-detail setup, custom window, export review).
//
// It starts collection once the main window first shows, and hands the desktop's notices (sleep,
// wake, session changes, applications, the window coming into view) to the model, but only when
// made with `startsCollection`: a window made without it shows the model and drives nothing.
//
// Every published change of the model reaches the views in place: texts change, rows move, and
// scroll position, focus, selection, typed text and open groups stay as they were.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // `showsWelcome` none: shown while the user's defaults do not record `hasSeenJoulemarksWelcome`.
    ContentView(std::unique_ptr<JoulemarksModel> model, bool startsCollection,
        std::optional<bool> showsWelcome = std::nullopt, QWidget* parent = nullptr);
    ~ContentView() override;

    JoulemarksModel& model() { return *model_; }
    ContentViewState& state() { return state_; }
    // The toolbar, which the window that hosts this view places; it stays owned here.
    MainToolbar* toolbar() const { return toolbar_; }

    bool showsWelcome() const { return showsWelcome_; }

    // For the window's tests.
    SidebarView* sidebar() const { return sidebar_; }
    DetailColumn* detailColumn() const { return detail_; }
    QScrollArea* detailScrollArea() const { return detailScroll_; }
    SystemOverview* overview() const { return overview_; }
    ApplicationDetail* applicationDetail() const { return applicationDetail_; }
    ExportReviewSheet* exportReviewSheet() const;

    // What the window does when the desktop brings one of its windows into view or out of it.
    void windowVisibilityChanged();

    // Lets the content be as small as `room` where that is less than its usual least size; its
    // columns and the welcome then scroll.
    void fitWithin(QSize room);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMainWindow();
    void acceptWelcome();
    void refresh();
    void refreshSidebar();
    void refreshDetail();
    void refreshBody();
    void showOverview();
    void focusTopOfBody(QWidget* heading);
    void refreshSheets();
    void refreshToolbar();

    void beginExportReview(JoulemarksModel::ExportFormat format);
    void presentExportReview();
    void exportReviewClosed(bool confirmed);
    void openCustomWindow();
    void presentCustomWindow();
    void retryLoading();
    void focusSearch();

    std::unique_ptr<JoulemarksModel> model_;
    ContentViewState state_;
    bool showsWelcome_;
    bool started_ = false;
    ModelNotices* notices_ = nullptr;

    QStackedWidget* pages_;
    WelcomeView* welcome_ = nullptr;
    QSplitter* split_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    DetailColumn* detail_ = nullptr;
    SystemOverview* overview_ = nullptr;
    ApplicationDetail* applicationDetail_ = nullptr;
    std::optional<std::string> shownAppKey_;
    MainToolbar* toolbar_ = nullptr;

    QPointer<ExportReviewSheet> exportSheet_;
    QPointer<CustomWindowSheet> customSheet_;
    QPointer<QWidget> methodologySheet_;
    QPointer<QWidget> enhancedSheet_;
    ApprovalPrompt* approvalPrompt_ = nullptr;
};

} // namespace jm
