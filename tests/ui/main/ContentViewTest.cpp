// The main window's content on a real history file: what it shows, what it keeps across a quiet
// refresh, the export handshake, the welcome view, and screenshots of its states.

#include "ui/main/ContentView.h"
#include "model/dashboard/ModelFixture.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/NoticeBanner.h"
#include "ui/common/Theme.h"
#include "ui/detail/ApplicationDetail.h"
#include "ui/main/AllocationSummary.h"
#include "ui/main/DetailColumn.h"
#include "ui/main/ExportReviewSheet.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/SidebarView.h"
#include "ui/main/SystemOverview.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace jm::testing {
namespace {

QString screenshotPath(const QString& name)
{
    // The folder lies in the build tree, and mkpath also succeeds when it already exists, so each
    // caller can ask for a path without preparing anything.
    QString folder = QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

// The content in a window of its own, as the application shows it, with its toolbar.
struct Window {
    // The frame owns the content as its central widget, and the content takes over the model. Both
    // raw pointers below are therefore for use only while this window lives.
    QMainWindow frame;
    ContentView* content;
    JoulemarksModel* model;

    Window(
        std::unique_ptr<JoulemarksModel> owned, std::optional<bool> showsWelcome = false, bool starts = false)
    {
        // The address has to be read before the move on the next line, which leaves the unique_ptr
        // empty.
        model = owned.get();
        content = new ContentView(std::move(owned), starts, showsWelcome);
        frame.setCentralWidget(content);
        frame.addToolBar(content->toolbar());
        // The toolbar sits in the frame and not in the content, so its visibility has to be set
        // here to match the welcome view.
        content->toolbar()->setVisible(!content->showsWelcome());
        frame.resize(1180, 760);
        frame.show();
        // Layout and first painting happen through events, so positions and visibility are read
        // only after the event loop has had a moment.
        spinFor(0.05);
    }

    void shoot(const QString& name, QSize size = QSize(1180, 760))
    {
        // Each picture sets its own size, so a small one does not shrink those taken after it. The
        // wait lets the layout follow before the grab.
        frame.resize(size);
        spinFor(0.05);
        frame.grab().save(screenshotPath(name));
    }
};

class ContentViewTest : public ModelTest {
protected:
    void TearDown() override
    {
        // The theme is one object shared by the whole process; a test that ends in dark mode would
        // otherwise pass it on to the next.
        Theme::instance().setDark(false);
        ModelTest::TearDown();
    }
};

TEST_F(ContentViewTest, SelectingAnApplicationShowsItsDiagnosisAndAQuietRefreshKeepsIt)
{
    showFirstDashboard();
    // The fixture's model moves into the window here, so showFirstDashboard has to come before it,
    // and from now on the model is reached only through the window.
    Window window(std::move(model));
    JoulemarksModel& shownModel = *window.model;
    ASSERT_NE(window.content->overview(), nullptr);
    EXPECT_EQ(window.content->detailColumn()->body(), window.content->overview());

    // Moved away from the top first, since a bar already at 0 would prove nothing about the reset.
    window.content->detailScrollArea()->verticalScrollBar()->setValue(200);
    shownModel.selectApp(busyKey);
    ASSERT_TRUE(spinUntil([&] { return window.content->applicationDetail() != nullptr; }));
    // The address is kept to tell a diagnosis that stayed from one built anew with the same
    // content.
    ApplicationDetail* first = window.content->applicationDetail();
    EXPECT_EQ(window.content->detailColumn()->body(), first);
    EXPECT_EQ(window.content->detailScrollArea()->verticalScrollBar()->value(), 0)
        << "another selection starts at the top";

    shownModel.refreshDashboard(0);
    ASSERT_TRUE(spinUntil([&] { return !shownModel.published().dashboardLoading; }));
    // The loading flag can turn before the view has handled the result. The extra moment gives a
    // wrongly rebuilt diagnosis the chance to show up.
    spinFor(0.05);
    EXPECT_EQ(window.content->applicationDetail(), first) << "the same application keeps its diagnosis";

    shownModel.selectApp(editorKey);
    // The old diagnosis may still be there just after the selection, so a non-null pointer is not
    // enough; it must also differ from the first.
    ASSERT_TRUE(spinUntil([&] {
        auto* detail = window.content->applicationDetail();
        return detail && detail != first;
    }));
    shownModel.selectApp(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return window.content->applicationDetail() == nullptr; }));
    EXPECT_EQ(window.content->detailColumn()->body(), window.content->overview());
}

// A row says what the model says of its application: "Checking app state" until the model has seen
// the desktop's applications once, then "Not open now" for one that is not running, even when that
// first look finds nothing running at all, and "Open · background" for one that runs behind.
TEST_F(ContentViewTest, ARowReadsTheModelsLiveStateAndFollowsTheWorkspace)
{
    showFirstDashboard();
    Window window(std::move(model));
    SidebarView* sidebar = window.content->sidebar();
    // The row is looked up on each call, so the answer stays right if the ranking reorders. An
    // application without a row gives an empty string.
    auto spoken = [&](const std::string& key) {
        auto row = sidebar->rowOf(SidebarItem::application(key));
        if (!row)
            return std::string();
        QAbstractItemModel* rows = sidebar->list()->model();
        return rows->index(*row, 0).data(Qt::AccessibleTextRole).toString().toStdString();
    };
    // Checked on its own so that a missing row is not mistaken for a wrong state. The searches
    // below include the commas around the state, so only a whole part of the sentence matches.
    ASSERT_NE(spoken(busyKey), "");
    EXPECT_NE(spoken(busyKey).find(", Checking app state, "), std::string::npos) << spoken(busyKey);

    // An empty snapshot is still a look at the desktop: it moves the row from unknown to not open.
    window.model->updateWorkspaceSnapshot({});
    ASSERT_TRUE(spinUntil([&] { return spoken(busyKey).find(", Not open now, ") != std::string::npos; }))
        << spoken(busyKey);

    RunningAppIdentity busy;
    busy.pid = 4242;
    busy.name = "Busy";
    // The bundle identifier carries the same key as the row, which is how the process and the
    // ranked application meet.
    busy.bundleIdentifier = busyKey;
    busy.isUserFacing = true;
    window.model->updateWorkspaceSnapshot({{busy.pid, busy}});
    ASSERT_TRUE(spinUntil([&] { return spoken(busyKey).find(", Open · background, ") != std::string::npos; }))
        << spoken(busyKey);
    // The snapshot names one application only, so the other row must keep its state.
    EXPECT_NE(spoken(editorKey).find(", Not open now, "), std::string::npos) << spoken(editorKey);
}

// While another window loads, the ranking on screen stays as it is, untouched, until the new
// snapshot replaces it; the window notice goes but keeps its place, so the overview stays put.
TEST_F(ContentViewTest, TheLoadingStateLeavesTheRankingAlone)
{
    showFirstDashboard();
    Window window(std::move(model));
    JoulemarksModel& shownModel = *window.model;
    QWidget* notice = window.content->detailColumn()->windowNoticeBanner();
    QWidget* overview = window.content->overview();
    ASSERT_TRUE(notice->isVisible()) << "the fixture's window shows a notice";
    // The overview's position is taken while the notice shows; if hiding the notice gave up its
    // space, the overview would move up and this value would change.
    int overviewTop = overview->y();
    QAbstractItemModel* rows = window.content->sidebar()->list()->model();
    int rowCount = rows->rowCount();
    // Counts both ways a model can announce a change to existing rows, in their data or in their
    // order. Comparing the row count alone would miss a ranking that was redrawn with equally many
    // rows.
    int told = 0;
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++told; });
    QObject::connect(rows, &QAbstractItemModel::layoutChanged, [&] { ++told; });

    shownModel.selectWindow(AnalysisWindow::oneHour);
    // Waits on the input the overview has received and not on the model's flag, so the checks that
    // follow look at a view that already knows of the loading.
    ASSERT_TRUE(spinUntil([&] { return window.content->overview()->input().dashboardLoading; }));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(rows->rowCount(), rowCount);
    EXPECT_FALSE(window.content->overview()->allocation()->isEnabled());
    spinFor(0.05);
    EXPECT_FALSE(notice->isVisible()) << "no notice while a window loads";
    EXPECT_EQ(overview->y(), overviewTop);

    ASSERT_TRUE(spinUntil([&] { return !window.content->overview()->input().dashboardLoading; }));
    // Sidebar and overview must both end on the dashboard the model has published, or the ranking
    // and the totals would describe different windows.
    EXPECT_EQ(window.content->sidebar()->input().dashboard, shownModel.published().dashboard);
    EXPECT_EQ(window.content->overview()->input().dashboard, shownModel.published().dashboard);
    EXPECT_TRUE(window.content->overview()->allocation()->isEnabled());
    spinFor(0.05);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(overview->y(), overviewTop);
}

TEST_F(ContentViewTest, TheExportSheetReleasesACancelledReviewAndSavesAConfirmedOneAfterClosing)
{
    showFirstDashboard();
    // The answer to the coming question for a file has to be in place before the export asks it.
    environment->answer = (folder / "export.csv").string();
    Window window(std::move(model));
    JoulemarksModel& shownModel = *window.model;
    QToolButton* exportButton = window.content->toolbar()->exportButton();
    ASSERT_TRUE(exportButton->isEnabled());

    // Triggers a menu entry by its position and reports whether the sheet became visible, so a
    // caller can assert on the result.
    auto open = [&](int action) {
        exportButton->menu()->actions().at(action)->trigger();
        return spinUntil([&] {
            auto* sheet = window.content->exportReviewSheet();
            return sheet && sheet->isVisible();
        });
    };
    ASSERT_TRUE(open(0));
    // A copy, so the model can still be asked about this review once its sheet is closed.
    auto review = *window.content->state().exportReview;
    window.content->exportReviewSheet()->cancelButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !window.content->exportReviewSheet()->isVisible(); }));
    EXPECT_FALSE(shownModel.canConfirmExport(review)) << "a cancelled review is released";
    // Cancelling must end before the question for a file; an entry here would mean it was asked
    // anyway.
    EXPECT_TRUE(environment->requests.empty());

    ASSERT_TRUE(open(1));
    window.content->exportReviewSheet()->chooseButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !environment->requests.empty(); }));
    EXPECT_EQ(environment->requests.front().extension, "csv");
    // The file is looked for only when exporting has ended, since the request alone does not mean
    // it has been written.
    ASSERT_TRUE(spinUntil([&] { return !shownModel.published().isExporting; }));
    EXPECT_TRUE(std::filesystem::exists(folder / "export.csv"));
}

TEST_F(ContentViewTest, AWindowThatDrivesNothingHidesTheWelcomeWithoutRecordingIt)
{
    // The arguments are welcome shown and starts false; the checks at the end rest on the second.
    // Closing the welcome then leaves its stored flag unset and collection stopped, while the main
    // content still appears.
    Window window(std::move(model), true, false);
    EXPECT_TRUE(window.content->showsWelcome());
    EXPECT_FALSE(window.content->toolbar()->isVisible());
    window.shoot("content-welcome");
    auto* start = window.content->findChild<QPushButton*>(QStringLiteral("welcome.start"));
    ASSERT_NE(start, nullptr);
    start->click();
    ASSERT_TRUE(spinUntil([&] { return !window.content->showsWelcome(); }));
    EXPECT_FALSE(window.model->userDefault("hasSeenJoulemarksWelcome"));
    EXPECT_FALSE(window.model->collectionIsRunning());
    EXPECT_NE(window.content->sidebar(), nullptr);
}

TEST_F(ContentViewTest, ScreenshotsOfItsStates)
{
    showFirstDashboard();
    Window window(std::move(model));
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        QString mode = dark ? "dark" : "light";
        window.shoot("content-history-" + mode);
        window.shoot("content-history-small-" + mode, QSize(1050, 680));
        window.model->selectApp(busyKey);
        // The diagnosis exists before its details are loaded, so both are awaited; otherwise the
        // picture could show the loading state.
        spinUntil([&] {
            return window.content->applicationDetail() && !window.model->published().selectedDetailsLoading;
        });
        window.shoot("content-application-" + mode);
        // The dark round begins with the overview again, so the selection is cleared before the
        // loop returns.
        window.model->selectApp(std::nullopt);
        spinUntil([&] { return window.content->applicationDetail() == nullptr; });
    }
    // Without this table the next refresh fails and publishes a message. It comes after the other
    // pictures, which need the history intact.
    readHistory([](TelemetryStore& history) {
        history.database().execute("DROP TABLE app_samples;");
        return 0;
    });
    window.model->refreshDashboard(0);
    ASSERT_TRUE(spinUntil([&] { return window.model->published().dashboardMessage.has_value(); }));
    spinFor(0.05);
    EXPECT_TRUE(window.content->detailColumn()->failureView()->isVisible());
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        window.shoot(QStringLiteral("content-error-") + (dark ? "dark" : "light"));
    }
}

TEST_F(ContentViewTest, ScreenshotsWithoutHistory)
{
    // A null store gives the content no history to read, which is a different state from the
    // failed reading pictured above.
    Window window(std::make_unique<JoulemarksModel>(nullptr, environment));
    for (bool dark : {false, true}) {
        Theme::instance().setDark(dark);
        QString mode = dark ? "dark" : "light";
        window.shoot("content-empty-" + mode);
        window.shoot("content-empty-small-" + mode, QSize(1050, 680));
    }
}

} // namespace
} // namespace jm::testing
