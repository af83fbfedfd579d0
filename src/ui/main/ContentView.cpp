#include "ui/main/ContentView.h"

#include "model/ModelNotices.h"
#include "ui/common/Panel.h"
#include "ui/common/ScreenRoom.h"
#include "ui/common/Theme.h"
#include "ui/detail/ApplicationDetail.h"
#include "ui/detail/ApprovalPrompt.h"
#include "ui/detail/EnhancedTelemetrySetup.h"
#include "ui/detail/MethodologyView.h"
#include "ui/detail/WelcomeView.h"
#include "ui/main/CustomWindowSheet.h"
#include "ui/main/DetailColumn.h"
#include "ui/main/ExportReviewSheet.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/SidebarView.h"
#include "ui/main/SystemOverview.h"
#include "ui/main/WindowHeader.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr QSize smallestWindow(1050, 680);

// A window-modal dialog around one of the detail views' sheets: closing it in any way (its own
// close button, Escape, the window manager) reports once through `closed`.
QDialog* sheetAround(QWidget* content, QWidget* parent, const QString& title, std::function<void()> closed)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    // A screen reader names the sheet as it opens and then reads what has the keyboard; the view's
    // own heading, which it would not reach, goes with the sheet's name.
    dialog->setAccessibleDescription(content->accessibleName());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sheet keeps within the screen; with large text on a small one its content scrolls.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    keepWithinScreen(dialog, content);
    QObject::connect(dialog, &QDialog::finished, dialog, [closed = std::move(closed)](int) { closed(); });
    return dialog;
}

} // namespace

ContentView::ContentView(std::unique_ptr<JoulemarksModel> model, bool startsCollection,
    std::optional<bool> showsWelcome, QWidget* parent)
    : QWidget(parent)
    , model_(std::move(model))
    , state_(startsCollection)
    , showsWelcome_(showsWelcome.value_or(WelcomeView::showsWelcome(model_->userDefaults())))
    , pages_(new QStackedWidget)
{
    setMinimumSize(smallestWindow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    toolbar_ = new MainToolbar(this);

    if (showsWelcome_) {
        welcome_
            = new WelcomeView(state_.startsCollection, model_->userDefaults(), [this] { acceptWelcome(); });
        auto* centred = new QWidget;
        auto* centre = new QVBoxLayout(centred);
        centre->addWidget(welcome_, 0, Qt::AlignCenter);
        // The welcome has a fixed size; on a small screen or with large text it scrolls.
        auto* page = new QScrollArea;
        page->setWidgetResizable(true);
        page->setFrameShape(QFrame::NoFrame);
        page->setFocusPolicy(Qt::NoFocus);
        page->setWidget(centred);
        page->viewport()->setBackgroundRole(QPalette::Base);
        pages_->addWidget(page);
        toolbar_->hide();
    } else {
        buildMainWindow();
    }
    // The views that read the window's own state (the sidebar, the custom window sheet) follow it
    // themselves; only the model's changes reach every view.
    connect(model_.get(), &JoulemarksModel::changed, this, &ContentView::refresh);
    refresh();
}

ContentView::~ContentView()
{
    delete notices_; // it refers to the model, which goes with this view
    notices_ = nullptr;
}

ExportReviewSheet* ContentView::exportReviewSheet() const
{
    return exportSheet_;
}

void ContentView::fitWithin(QSize room)
{
    setMinimumSize(smallestWindow.boundedTo(room.expandedTo(QSize(0, 0))));
}

void ContentView::acceptWelcome()
{
    showsWelcome_ = false;
    buildMainWindow();
    pages_->setCurrentWidget(split_);
    if (QWidget* page = pages_->widget(0); page != split_) {
        pages_->removeWidget(page);
        page->deleteLater(); // the welcome view is still inside its own click
        welcome_ = nullptr;
    }
    toolbar_->setVisible(true);
    refresh();
    // The main window is now what shows, so its start task runs now.
    if (!isVisible() || std::exchange(started_, true))
        return;
    sidebar_->list()->setFocus(Qt::OtherFocusReason);
    if (state_.startsCollection)
        model_->startCollection();
}

void ContentView::buildMainWindow()
{
    split_ = new QSplitter(Qt::Horizontal);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);

    auto* sidebarColumn = new Panel(ThemeColour::regularMaterial, 0);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebar_ = new SidebarView(state_, model_->sharedClock());
    sidebar_->selectApp = [this](const std::optional<std::string>& key) { model_->selectApp(key); };
    sidebar_->refreshCurrentImpact = [this] { model_->refreshCurrentImpact(); };
    sidebarLayout->addWidget(sidebar_);
    sidebarColumn->setMinimumWidth(300);
    sidebarColumn->setMaximumWidth(380);
    split_->addWidget(sidebarColumn);

    detail_ = new DetailColumn;
    detailScroll_ = new QScrollArea;
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    // The column is as wide as the window leaves it, unless that is less than its content needs,
    // as with large text on a small screen: it then scrolls sideways too.
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The column scrolls to whatever takes the keyboard in it; the area itself is no stop of its own.
    detailScroll_->setFocusPolicy(Qt::NoFocus);
    detailScroll_->setWidget(detail_);
    // Whatever takes the keyboard in the column comes into view, however it got there (Tab, an
    // arrow key, a screen reader's focus), also sideways when the column is narrower than its content.
    connect(qApp, &QApplication::focusChanged, detailScroll_, [this](QWidget*, QWidget* now) {
        if (now && detail_->isAncestorOf(now))
            detailScroll_->ensureWidgetVisible(now, 16, 16);
    });
    detailScroll_->viewport()->setBackgroundRole(QPalette::Base);
    split_->addWidget(detailScroll_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({320, 860});

    overview_ = new SystemOverview;
    overview_->inspectApp = [this](const std::string& key) { model_->selectApp(key); };
    detail_->setBody(overview_);
    connect(detail_, &DetailColumn::retryRequested, this, &ContentView::retryLoading);
    connect(detail_->header(), &WindowHeader::windowChosen, this,
        [this](AnalysisWindow window) { model_->selectWindow(window); });
    connect(detail_->header(), &WindowHeader::customWindowRequested, this, &ContentView::openCustomWindow);

    connect(toolbar_, &MainToolbar::enhancedDetailRequested, this,
        [this] { model_->setShowsEnhancedTelemetry(true); });
    connect(
        toolbar_, &MainToolbar::methodologyRequested, this, [this] { model_->setShowsMethodology(true); });
    connect(toolbar_, &MainToolbar::exportRequested, this, &ContentView::beginExportReview);
    connect(toolbar_, &MainToolbar::findRequested, this, &ContentView::focusSearch);
    connect(&state_, &ContentViewState::findRequested, this, &ContentView::focusSearch);

    pages_->addWidget(split_);
    pages_->setCurrentWidget(split_);

    if (!state_.startsCollection)
        return;
    notices_ = new ModelNotices(*model_, platform::SessionWatcher::connect(), this);
    // This application coming to the front resumes collection, as a wake does.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_->resumeCollection();
    });
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Collection starts with the main window, never behind the welcome view.
    if (showsWelcome_ || std::exchange(started_, true))
        return;
    // The keyboard starts in the ranking, not on the first toolbar button.
    sidebar_->list()->setFocus(Qt::OtherFocusReason);
    if (state_.startsCollection)
        model_->startCollection();
}

void ContentView::windowVisibilityChanged()
{
    if (!state_.startsCollection || showsWelcome_)
        return;
    if (model_->collectionIsRunning() && model_->hasStore() && model_->hasVisibleWindow())
        model_->refreshDashboard(0);
}

void ContentView::refresh()
{
    if (showsWelcome_)
        return;
    refreshToolbar();
    refreshSidebar();
    refreshDetail();
    refreshSheets();
}

void ContentView::refreshToolbar()
{
    const auto& published = model_->published();
    MainToolbar::Input input;
    input.enhancedStatus = published.enhancedStatus;
    input.isExporting = published.isExporting;
    input.hasApps = !published.dashboard.apps.empty();
    input.dashboardFailed = published.dashboardMessage.has_value();
    input.canExport = model_->canExport();
    toolbar_->show(input);
}

namespace {

// Whether the sidebar already shows what the model publishes. The uptime is left out: the sidebar's
// own timer redraws the readings that expire, so a change elsewhere in the model (the loading state,
// a sheet, the detail column's notices) neither copies the snapshot nor redraws the list.
bool sidebarShows(const JoulemarksModel::Published& published,
    const std::unordered_map<std::string, AppLiveState>& liveStates, const SidebarView::Input& shown)
{
    return published.dashboard == shown.dashboard && published.dashboardMessage == shown.dashboardMessage
        && published.selectedAppKey == shown.selectedAppKey
        && published.currentEvidence == shown.currentEvidence && liveStates == shown.liveStates
        && published.enhancedStatus == shown.enhancedStatus
        && published.refreshingCurrentImpact == shown.refreshingCurrentImpact
        && published.collectionState == shown.collectionState;
}

} // namespace

void ContentView::refreshSidebar()
{
    const auto& published = model_->published();
    // Each row says what the model answers for its application: before the first look at the
    // desktop that is "Checking app state", after it an application that is not running is "Not open
    // now".
    std::unordered_map<std::string, AppLiveState> liveStates;
    for (const auto& app : published.dashboard.apps)
        liveStates.emplace(app.key, model_->liveState(app.key));
    if (sidebarShows(published, liveStates, sidebar_->input()))
        return;
    SidebarView::Input input;
    input.dashboard = published.dashboard;
    input.dashboardMessage = published.dashboardMessage;
    input.selectedAppKey = published.selectedAppKey;
    input.currentEvidence = published.currentEvidence;
    input.liveStates = std::move(liveStates);
    input.enhancedStatus = published.enhancedStatus;
    input.refreshingCurrentImpact = published.refreshingCurrentImpact;
    input.collectionState = published.collectionState;
    input.uptime = model_->clock().uptime();
    sidebar_->show(std::move(input));
}

void ContentView::refreshDetail()
{
    const auto& published = model_->published();
    DetailColumnInput input;
    input.dashboard = &published.dashboard;
    input.dashboardLoading = published.dashboardLoading;
    input.dashboardMessage = published.dashboardMessage;
    input.bannerMessage = published.bannerMessage;
    input.exportMessage = published.exportMessage;
    input.enhancedMessage = published.enhancedMessage;
    input.selectionNotice = published.selectionNotice;
    input.collectionState = published.collectionState;
    input.window = published.window;
    detail_->show(input);
    refreshBody();
}

// The overview while no application is selected; otherwise that application's diagnosis, made
// anew when another application is chosen (so its groups and selection start over) and updated in
// place while the same one stays selected.
void ContentView::refreshBody()
{
    const auto& published = model_->published();
    const AppSummary* app = model_->selectedApp();
    std::optional<std::string> key = app ? std::optional(app->key) : std::nullopt;
    // The keyboard in the body that goes (the Inspect button, a control of the diagnosis) moves to
    // the top of the one that comes: Qt would hand it to the next widget in the chain, somewhere
    // in the toolbar or at the bottom of the new body.
    bool focusMoves = false;
    if (key != shownAppKey_) {
        shownAppKey_ = key;
        QWidget* focused = QApplication::focusWidget();
        QWidget* body = applicationDetail_ ? static_cast<QWidget*>(applicationDetail_) : overview_;
        focusMoves = focused && body && body->isAncestorOf(focused);
        detailScroll_->verticalScrollBar()->setValue(0);
        if (applicationDetail_) {
            detail_->setBody(nullptr);
            applicationDetail_->deleteLater();
            applicationDetail_ = nullptr;
        }
    }
    if (!app) {
        detail_->setBody(overview_);
        showOverview();
        if (focusMoves)
            focusTopOfBody(overview_->title());
        return;
    }

    ApplicationDetail::Arguments arguments;
    arguments.app = *app;
    auto evidence = published.currentEvidence.find(app->key);
    if (evidence != published.currentEvidence.end())
        arguments.current = evidence->second;
    arguments.liveState = model_->liveState(app->key);
    arguments.enhancedAvailable = published.enhancedStatus.kind() == EnhancedTelemetryStatus::Kind::ready;
    arguments.windowSeconds = published.dashboard.rangeEnd - published.dashboard.rangeStart;
    arguments.range = DateRange {published.dashboard.rangeStart,
        std::max(published.dashboard.rangeStart, published.dashboard.rangeEnd)};
    arguments.activity = published.selectedActivityHistory;
    arguments.detailsLoading = published.selectedDetailsLoading;
    arguments.processes = published.selectedProcesses;
    arguments.totalProcessCount = published.selectedProcessTotalCount;
    arguments.isLoadingMore = published.selectedProcessesLoadingMore;
    arguments.onLoadMore = [this] { model_->loadMoreProcesses(); };
    arguments.detailsMessage = published.selectedDetailsMessage;
    arguments.onRetryDetails = [this] { model_->reloadSelectedDetails(); };
    arguments.analysisWindow = published.window;
    if (!applicationDetail_) {
        applicationDetail_ = new ApplicationDetail(arguments, model_->sharedClock());
        detail_->setBody(applicationDetail_);
        if (focusMoves)
            focusTopOfBody(applicationDetail_->nameHeading());
    } else {
        applicationDetail_->update(std::move(arguments));
    }
}

void ContentView::focusTopOfBody(QWidget* heading)
{
    heading->setFocus(Qt::OtherFocusReason);
    detailScroll_->verticalScrollBar()->setValue(0);
    // The new body lays out on a later turn, and may scroll the column again as it grows.
    QTimer::singleShot(
        0, detailScroll_, [scroll = detailScroll_] { scroll->verticalScrollBar()->setValue(0); });
}

// The overview copies a snapshot only when it is a new one; the loading state and the window alone
// change a few of its views.
void ContentView::showOverview()
{
    const auto& published = model_->published();
    const SystemOverview::Input& shown = overview_->input();
    if (published.dashboard == shown.dashboard && published.collectionState == shown.collectionState) {
        overview_->setLoading(published.dashboardLoading, published.window);
        return;
    }
    SystemOverview::Input input;
    input.dashboard = published.dashboard;
    input.dashboardLoading = published.dashboardLoading;
    input.collectionState = published.collectionState;
    input.window = published.window;
    overview_->setInput(std::move(input));
}

void ContentView::refreshSheets()
{
    const auto& published = model_->published();
    if (published.showsMethodology && !methodologySheet_) {
        auto* view = new MethodologyView([this] { model_->setShowsMethodology(false); });
        methodologySheet_ = sheetAround(view, window(), QStringLiteral("How attribution works"),
            [this] { model_->setShowsMethodology(false); });
        methodologySheet_->show();
    } else if (!published.showsMethodology && methodologySheet_) {
        methodologySheet_->close();
    }
    if (published.showsEnhancedTelemetry && !enhancedSheet_) {
        if (!approvalPrompt_)
            approvalPrompt_ = new ApprovalPrompt(ApprovalPrompt::mainBundleSettings(), this);
        auto* view = EnhancedTelemetrySetup::forModel(*model_, approvalPrompt_);
        enhancedSheet_ = sheetAround(view, window(), QStringLiteral("Enhanced detail"),
            [this] { model_->setShowsEnhancedTelemetry(false); });
        enhancedSheet_->show();
    } else if (!published.showsEnhancedTelemetry && enhancedSheet_) {
        enhancedSheet_->close();
    }
    if (exportSheet_)
        exportSheet_->refresh();
}

void ContentView::beginExportReview(JoulemarksModel::ExportFormat format)
{
    state_.exportReview = model_->beginExportReview(format);
    if (state_.exportReview)
        presentExportReview();
}

void ContentView::presentExportReview()
{
    auto* sheet = new ExportReviewSheet(
        *state_.exportReview, [this](const auto& review) { return model_->canConfirmExport(review); },
        state_.startsCollection, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    exportSheet_ = sheet;
    connect(sheet, &ExportReviewSheet::cancelled, this, [this] { exportReviewClosed(false); });
    connect(sheet, &ExportReviewSheet::destinationChosen, this, [this] { exportReviewClosed(true); });
    sheet->show();
}

// The save panel opens only once the review has gone, and a review that was not confirmed is
// always released in the model, whichever way its sheet closed.
void ContentView::exportReviewClosed(bool confirmed)
{
    std::optional<JoulemarksExportReview> shown = std::exchange(state_.exportReview, std::nullopt);
    if (confirmed && shown)
        state_.confirmedExportReview = shown;
    if (shown && (!state_.confirmedExportReview || state_.confirmedExportReview->id != shown->id))
        model_->dismissExportReview(shown->id);
    if (auto review = std::exchange(state_.confirmedExportReview, std::nullopt))
        model_->confirmExport(*review);
}

void ContentView::openCustomWindow()
{
    const auto& published = model_->published();
    if (published.window == AnalysisWindow::custom)
        state_.customSelection = published.customRange;
    else
        state_.customSelection = DateRange {published.dashboard.rangeStart,
            std::max(published.dashboard.rangeStart, published.dashboard.rangeEnd)};
    state_.showsCustomRange = true;
    presentCustomWindow();
    state_.announce();
}

void ContentView::presentCustomWindow()
{
    if (customSheet_)
        return;
    auto* sheet = new CustomWindowSheet(*model_, state_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    customSheet_ = sheet;
    sheet->show();
}

void ContentView::retryLoading()
{
    if (model_->hasStore())
        model_->refreshDashboard(0);
    else if (!model_->collectionIsRunning())
        model_->startCollection();
}

void ContentView::focusSearch()
{
    if (!sidebar_)
        return;
    if (split_->sizes().value(0) == 0)
        split_->setSizes({320, std::max(1, width() - 320)});
    sidebar_->focusSearch();
}

} // namespace jm
