/*
 * Drives a SidebarView with real key, mouse and accessibility events and checks what it lists,
 * selects and speaks. The fixture stands in for the owner of the view: each choice the view
 * reports is recorded, written into the input and shown again, which is what moves the highlight.
 * A test changes the input or the shared state and then calls show() or showApps() to pass the
 * change on. Rows in the list begin with System Energy at 0 and the section at 1, so application i
 * sits at row i + 2. Time comes from a test clock, which lets readings expire without waiting.
 */
#include "ui/main/SidebarView.h"

#include "model/enhanced/TestClock.h"
#include "ui/common/ContentUnavailableView.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/Theme.h"
#include "ui/main/AppRankingRow.h"
#include "ui/main/StatusPill.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace jm {
namespace {

constexpr double now = 80'000;

AppSummary app(std::string key, std::string name, double share)
{
    AppSummary summary;
    summary.key = std::move(key);
    summary.name = std::move(name);
    summary.attributedShare = share;
    summary.impactScore = share * 10;
    summary.confidenceScore = 0.8;
    summary.dominantDriver = ImpactDriver::cpu;
    summary.activeSeconds = 3720;
    summary.trend = 0.12;
    summary.modelVersion = 6;
    return summary;
}

// Shares fall as 0.5, 0.25, 0.167 and so on, so index order is also share order, and the number in
// a key tells its expected place.
std::vector<AppSummary> manyApps(int count)
{
    std::vector<AppSummary> apps;
    for (int i = 0; i < count; ++i)
        apps.push_back(
            app("com.example.app" + std::to_string(i), "Application " + std::to_string(i), 0.5 / (i + 1)));
    return apps;
}

class SidebarViewTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared below, so the state and the clock exist
    // before the view that receives them.
    SidebarViewTest()
        : state(false)
        , clock(std::make_shared<testing::TestClock>(now))
        , view(state, clock)
    {
        view.resize(320, 720);
        // Without the show() call the view would report the choice but keep its old highlight,
        // since the selection it displays comes from the input.
        view.selectApp = [this](std::optional<std::string> key) {
            selections.push_back(key);
            input.selectedAppKey = key;
            view.show(input);
        };
        view.refreshCurrentImpact = [this] { ++refreshes; };
        input.uptime = now;
        input.collectionState = CollectionState::collecting();
        input.dashboard.sampleCount = 10;
    }
    // The body runs before any member is destroyed, so events still queued are delivered while the
    // view, state and clock exist.
    ~SidebarViewTest() override
    {
        clock->releaseAll();
        QCoreApplication::processEvents();
        Theme::instance().setDark(false);
    }

    // Sends the whole input, so any other field changed beforehand reaches the view in the same
    // call. The sample count is separate and stays as it was.
    void showApps(std::vector<AppSummary> apps)
    {
        input.dashboard.apps = std::move(apps);
        view.show(input);
    }

    std::vector<std::string> listedKeys() const
    {
        std::vector<std::string> keys;
        for (const auto* summary : view.ranked())
            keys.push_back(summary->key);
        return keys;
    }

    // An empty result means System Energy. "(none)" marks a selection that is not exactly one row,
    // so that case cannot pass for System Energy.
    std::optional<std::string> selectedRowKey() const
    {
        auto rows = view.list()->selectionModel()->selectedIndexes();
        if (rows.size() != 1)
            return "(none)";
        int row = rows.front().row();
        if (row == 0)
            return std::nullopt;
        // Applications start at row 2. If the section row were ever selected, the index would wrap
        // round to a huge number and at() would throw.
        return view.ranked().at(std::size_t(row - 2))->key;
    }

    void screenshot(const QString& name)
    {
        QDir().mkpath(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
        // Lets pending layout and paint work finish, so the image shows the latest input.
        QCoreApplication::processEvents();
        view.grab().save(JOULEMARKS_TEST_BINARY_DIR "/screenshots/" + name + ".png");
    }

    ContentViewState state;
    std::shared_ptr<testing::TestClock> clock;
    SidebarView view;
    SidebarView::Input input;
    // An empty entry stands for System Energy. Reading back() needs at least one entry, so the
    // tests do it after an action that reports a choice.
    std::vector<std::optional<std::string>> selections;
    int refreshes = 0;
};

TEST_F(SidebarViewTest, KeyboardMovesSelectionAlongTheList)
{
    showApps(manyApps(3));
    // The qualified name is needed because the view's own show(), which takes an input, hides the
    // one inherited from QWidget.
    view.QWidget::show();
    view.list()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QTest::keyClick(view.list(), Qt::Key_Up);
    EXPECT_EQ(selections.back(), std::nullopt); // stays on System Energy
    QTest::keyClick(view.list(), Qt::Key_Down);
    EXPECT_EQ(selections.back(), "com.example.app0");
    EXPECT_EQ(selectedRowKey(), "com.example.app0");
    // Three presses from the first application: the first two reach the second and third, and the
    // last has nowhere to go.
    QTest::keyClick(view.list(), Qt::Key_Down);
    QTest::keyClick(view.list(), Qt::Key_Down);
    QTest::keyClick(view.list(), Qt::Key_Down);
    EXPECT_EQ(selections.back(), "com.example.app2"); // stays on the last
    QTest::keyClick(view.list(), Qt::Key_Up);
    EXPECT_EQ(selections.back(), "com.example.app1");
    // Row 3 is the second application, so the list's current row has followed the selection.
    EXPECT_EQ(view.list()->currentIndex().row(), 3);
}

// What a screen reader hears of each row is the row's own state, System Energy's too while the
// window failed to load, and its press, or choosing a row through the list, does what a click does.
TEST_F(SidebarViewTest, ScreenReadersHearEachRowsRealStateAndChooseItAsAClickDoes)
{
    showApps(manyApps(3));
    view.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.list());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->role(), QAccessible::List);
    // The section takes a child's place although it is invisible, so child indexes equal row
    // numbers in the list.
    ASSERT_EQ(list->childCount(), 5) << "System Energy, the section's place and three applications";
    QAccessibleInterface* system = list->child(0);
    QAccessibleInterface* first = list->child(2);
    EXPECT_EQ(list->indexOfChild(first), 2);
    EXPECT_TRUE(first->text(QAccessible::Name).startsWith("Application 0"));
    EXPECT_TRUE(list->child(1)->state().invisible) << "the section is read on its own";
    EXPECT_FALSE(list->child(1)->state().selectable);

    // The state's members are bit-fields, which cannot bind to the references std::tuple takes;
    // bool() makes plain values of them.
    auto reads = [](QAccessibleInterface* row) {
        QAccessible::State read = row->state();
        return std::tuple(bool(read.disabled), bool(read.selected), row->actionInterface()->actionNames());
    };
    const QStringList press {QAccessibleActionInterface::pressAction()};
    // Nothing has been chosen yet, and an empty selection means System Energy, so that row already
    // reads as selected.
    EXPECT_EQ(reads(system), std::tuple(false, true, press));
    EXPECT_EQ(reads(first), std::tuple(false, false, press));

    // The press goes through selectApp and the fixture's show(), so the selected state read next
    // is the one that came back from the input.
    first->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selections.back(), "com.example.app0");
    EXPECT_EQ(reads(first), std::tuple(false, true, press));
    EXPECT_FALSE(system->state().selected);
    EXPECT_EQ(list->tableInterface()->selectedRows(), QList<int> {2});
    EXPECT_TRUE(list->tableInterface()->selectRow(0));
    EXPECT_EQ(selections.back(), std::nullopt);

    // The keyboard: only the current row of a list that has it reads focused.
    view.activateWindow();
    // A widget has the keyboard only in an active window, so the test waits for activation before
    // it relies on the focused state.
    view.list()->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(view.list(), Qt::Key_Down);
    EXPECT_TRUE(list->child(2)->state().focused);
    EXPECT_EQ(list->focusChild(), list->child(2));
    // The row is still the current one; only the loss of the list's focus makes it stop reading as
    // focused.
    view.searchField()->setFocus();
    EXPECT_FALSE(list->child(2)->state().focused);

    input.dashboardMessage = "The selected window could not be loaded.";
    // With the key cleared, System Energy is the selected row while the failure disables it, so
    // the two states can be checked together.
    input.selectedAppKey.reset();
    showApps(manyApps(3));
    // The application rows are gone after the failure, so only the interface of the first row is
    // used from here on.
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(reads(system), std::tuple(true, true, QStringList {}));
    EXPECT_TRUE(
        system->text(QAccessible::Name).startsWith("System Energy, battery Unavailable, power Unavailable"));
    // Comparing counts shows that nothing was reported at all; the last entry alone would not
    // reveal a repeated choice.
    std::size_t chosen = selections.size();
    system->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(list->tableInterface()->selectRow(0));
    EXPECT_EQ(selections.size(), chosen) << "a disabled row cannot be chosen";
    EXPECT_EQ(list->tableInterface()->selectedRows(), QList<int> {0});
}

TEST_F(SidebarViewTest, SearchFieldKeysAndPlainTextMatching)
{
    auto apps = manyApps(3);
    // Its share of 0.01 puts this application last, so it becomes the first match only because the
    // search removes the others.
    apps.push_back(app("cafe", "Café Roaster", 0.01));
    showApps(apps);
    view.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.focusSearch();
    ASSERT_TRUE(view.searchField()->hasFocus());

    QTest::keyClicks(view.searchField(), "cafe");
    // The typed text lives in the shared state, and the list is filtered from there as the keys
    // arrive.
    EXPECT_EQ(state.appSearch, "cafe");
    EXPECT_EQ(listedKeys(), (std::vector<std::string> {"cafe"}));
    EXPECT_FALSE(view.clearSearchButton()->isHidden());
    // Down goes to the first match and moves the keyboard into the list.
    QTest::keyClick(view.searchField(), Qt::Key_Down);
    EXPECT_EQ(selections.back(), "cafe");
    EXPECT_TRUE(view.list()->hasFocus());

    // With no match Down does nothing.
    view.focusSearch();
    // Whether these letters replace the earlier text or follow it, the result matches no
    // application.
    QTest::keyClicks(view.searchField(), "zzz");
    std::size_t before = selections.size();
    QTest::keyClick(view.searchField(), Qt::Key_Down);
    EXPECT_EQ(selections.size(), before);
    EXPECT_TRUE(view.searchField()->hasFocus());

    // Escape clears; spaces alone show every row.
    QTest::keyClick(view.searchField(), Qt::Key_Escape);
    EXPECT_EQ(state.appSearch, "");
    EXPECT_EQ(view.ranked().size(), 4u);
    QTest::keyClicks(view.searchField(), "   ");
    EXPECT_EQ(view.ranked().size(), 4u);
    // Blank text filters nothing but is still in the field, so the button to clear it stays
    // available.
    EXPECT_FALSE(view.clearSearchButton()->isHidden());
    QTest::keyClick(view.searchField(), Qt::Key_Escape);
    EXPECT_EQ(state.appSearch, "");
    EXPECT_TRUE(view.clearSearchButton()->isHidden());
}

TEST_F(SidebarViewTest, RefreshKeepsScrollSelectionAndTypedText)
{
    showApps(manyApps(40));
    view.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Selects a row far below the visible part: the application with index 20 is at row 22 of 42.
    input.selectedAppKey = "com.example.app20";
    view.show(input);
    int scrolled = view.list()->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0); // the selection was scrolled into view
    // A persistent index follows its row when rows move and becomes invalid when the model is
    // reset, so it reveals whether a refresh rebuilt the list.
    QPersistentModelIndex selectedRow = view.list()->selectionModel()->selectedIndexes().front();

    // A quiet refresh: new figures, same rows.
    auto apps = manyApps(40);
    // Changes one figure and no share or key, so the order must stay the same.
    apps[20].activeSeconds = 9999;
    input.dashboard.apps = apps;
    view.show(input);
    EXPECT_EQ(view.list()->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(selectedRowKey(), "com.example.app20");
    EXPECT_TRUE(selectedRow.isValid());

    // A new order moves the selected row with its key.
    std::reverse(apps.begin(), apps.end());
    input.dashboard.apps = apps;
    view.show(input);
    EXPECT_EQ(selectedRowKey(), "com.example.app20");
    // Reversing 40 applications moves index 20 to 39 - 20 = 19, and the two rows above the
    // applications make that row 21.
    EXPECT_EQ(selectedRow.row(), 2 + 19);
}

TEST_F(SidebarViewTest, NowOrderReSortsWhenTheEarliestReadingExpires)
{
    // Readings count only with enhanced detail ready; otherwise this order would fall back to
    // shares and nothing would expire.
    input.enhancedStatus = EnhancedTelemetryStatus::ready();
    AppCurrentEvidence soon;
    soon.energyImpact = 50;
    // Already 299 seconds old, so this reading passes the 300-second limit just over a second from
    // now.
    soon.energyUptime = now - 299;
    AppCurrentEvidence later;
    later.energyImpact = 10;
    later.energyUptime = now - 10;
    input.currentEvidence = {{"com.example.app2", soon}, {"com.example.app1", later}};
    // Set before showApps(), which makes the view read the new order along with the input.
    state.rankingOrder = "Now";
    showApps(manyApps(3));
    EXPECT_EQ(listedKeys(),
        (std::vector<std::string> {"com.example.app2", "com.example.app1", "com.example.app0"}));
    ASSERT_TRUE(view.readingExpiry().deadline());
    // The stamp plus 300.01 is now + 1.01. A reading exactly 300 seconds old still counts, so the
    // timer has to fire slightly later than that or the order would not change.
    EXPECT_DOUBLE_EQ(*view.readingExpiry().deadline(), now + 1.01);

    // No input is shown here: the clock alone causes the new order. At now + 2 the reading of 50
    // is 301 seconds old, so its application drops to its place by share.
    clock->advanceTo(now + 2, [] { QCoreApplication::processEvents(); });
    EXPECT_EQ(listedKeys(),
        (std::vector<std::string> {"com.example.app1", "com.example.app0", "com.example.app2"}));
    // The timer moves on to the remaining reading, which is due at now + 290.01.
    EXPECT_DOUBLE_EQ(*view.readingExpiry().deadline(), now - 10 + 300.01);
}

TEST_F(SidebarViewTest, FailureAndEmptyStates)
{
    input.dashboardMessage = "The selected window could not be loaded.";
    showApps(manyApps(3));
    EXPECT_TRUE(view.ranked().empty());
    auto* model = view.list()->model();
    // System Energy and the section remain; the applications supplied with the failure are not
    // listed.
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEnabled);
    EXPECT_EQ(model->index(0, 0).data(Qt::AccessibleTextRole).toString().toStdString(),
        "System Energy, battery Unavailable, power Unavailable, Selected window unavailable");
    view.QWidget::show();
    // A real click at the centre of the disabled row, to prove that the mouse cannot choose it
    // either.
    QTest::mouseClick(
        view.list()->viewport(), Qt::LeftButton, {}, view.list()->visualRect(model->index(0, 0)).center());
    EXPECT_TRUE(selections.empty());
    screenshot("sidebar-failure-320-light");
    EXPECT_FALSE(view.failureNote()->isHidden());
    input.dashboardMessage.reset();
    // No samples means nothing was observed. With four samples and still no applications, further
    // down, the view says instead that no activity was detected.
    input.dashboard.sampleCount = 0;
    showApps({});
    EXPECT_TRUE(view.failureNote()->isHidden());
    auto* unavailable = view.unavailableView();
    EXPECT_FALSE(unavailable->isHidden());
    EXPECT_EQ(unavailable->title().toStdString(), "No observations in this window");
    input.dashboard.sampleCount = 4;
    showApps({});
    EXPECT_EQ(unavailable->title().toStdString(), "No app activity detected");
    EXPECT_EQ(unavailable->description().toStdString(),
        "No application evidence was available in the observed part of this window.");
    // Asks whether the button would be visible if the view were, so the answer does not depend on
    // the window itself.
    EXPECT_FALSE(view.sortButton()->isVisibleTo(&view));

    // A search with no match: the standard no-results view for the trimmed text.
    showApps(manyApps(2));
    EXPECT_TRUE(unavailable->isHidden());
    state.appSearch = "  nothing ";
    // Assigning the text does not tell the view; announce() does. The message then uses the
    // trimmed text while the field keeps the spaces.
    state.announce();
    EXPECT_FALSE(unavailable->isHidden());
    EXPECT_EQ(unavailable->title().toStdString(), "No Results for \u201cnothing\u201d");
    EXPECT_EQ(view.searchField()->text().toStdString(), "  nothing ");
}

// The list redraws what a refresh changed and nothing else: the rows whose texts changed, and
// those whose current reading is judged at a later uptime.
TEST_F(SidebarViewTest, ARefreshTellsTheListOfTheChangedRowsAlone)
{
    auto apps = manyApps(6);
    input.currentEvidence["com.example.app1"].energyImpact = 12;
    input.currentEvidence["com.example.app1"].energyUptime = now - 10;
    showApps(apps);
    // Holds the first and last row of each change the model signals, so both the rows and the
    // number of signals can be compared.
    std::vector<std::pair<int, int>> told;
    QObject::connect(view.list()->model(), &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& first, const QModelIndex& last) {
            told.emplace_back(first.row(), last.row());
        });
    auto spoken = [&](int row) {
        return view.list()->model()->index(row, 0).data(Qt::AccessibleTextRole).toString().toStdString();
    };

    view.show(input);
    EXPECT_TRUE(told.empty()) << "the same input changes no row";

    std::string before = spoken(5);
    // Applications 3 and 4 are rows 5 and 6. As neighbours they are signalled as one range, not as
    // two.
    apps[3].activeSeconds = 60;
    apps[4].activeSeconds = 120;
    showApps(apps);
    EXPECT_EQ(told, (std::vector<std::pair<int, int>> {{5, 6}}));
    EXPECT_NE(spoken(5), before) << "the changed row reads its new texts";

    told.clear();
    // The reading was 10 seconds old and is now 410, past the limit. Its row, number 3, has to be
    // redrawn although its stored figures are unchanged.
    input.uptime = now + 400;
    view.show(input);
    EXPECT_EQ(told, (std::vector<std::pair<int, int>> {{3, 3}})) << "only the row with a reading";
    EXPECT_NE(spoken(3).find("Current Energy Impact unavailable"), std::string::npos) << spoken(3);
}

TEST_F(SidebarViewTest, NamesAreSpokenAndShownAsPlainText)
{
    auto apps = manyApps(1);
    apps[0].name = "<img src=x>";
    showApps(apps);
    auto spoken = view.list()->model()->index(2, 0).data(Qt::AccessibleTextRole).toString().toStdString();
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the name.
    EXPECT_EQ(spoken.rfind("<img src=x>, estimated window share ", 0), 0u) << spoken;
    AppRankingRow row;
    row.app = apps[0];
    EXPECT_EQ(row.helpText(),
        "<img src=x> \u00b7 high confidence. App impact is estimated, not measured battery use.");
}

// The row's sentence carries the trend its label shows, after the recorded activity.
TEST(AppRankingRowTest, SpokenTextCarriesTheTrend)
{
    struct Case {
        std::optional<double> trend;
        int modelVersion;
        std::string spoken; // what follows the activity, up to the live state
    };
    // The sign is spoken as a word, so -0.3 becomes "decreased, 30%", and a change as small as 1%
    // is called steady.
    const Case cases[] = {
        {0.24, 6, "CPU activity increased, 24%, "}, {-0.3, 6, "CPU activity decreased, 30%, "},
        {0.01, 6, "CPU activity is steady, 1%, "},
        {std::nullopt, 6, ""}, // no comparable first half: nothing to say beyond the dash it shows
        {0.24, 5, ""}, // an earlier estimate: the closing clause says the trend is unavailable
    };
    for (const Case& c : cases) {
        AppRankingRow row;
        row.app = app("com.example.trend", "Trend", 0.2);
        row.app.trend = c.trend;
        row.app.modelVersion = c.modelVersion;
        // Gives the sentence a known phrase after the trend, which marks where the compared part
        // ends.
        row.liveState = AppLiveState::notOpen;
        std::string text = row.accessibilityText(now);
        const std::string activity = " recorded activity, ";
        auto from = text.find(activity);
        ASSERT_NE(from, std::string::npos) << text;
        from += activity.size();
        // Takes the text between the activity and the live state. If the closing phrase is not
        // found, the length becomes huge, the rest of the sentence is taken and the comparison
        // fails.
        EXPECT_EQ(text.substr(from, text.find("Not open now") - from), c.spoken) << text;
    }
}

TEST_F(SidebarViewTest, SortMenuFollowsEnhancedDetail)
{
    showApps(manyApps(2));
    EXPECT_FALSE(view.nowOrderAction()->isEnabled());
    EXPECT_FALSE(view.refreshAction()->isEnabled());
    EXPECT_EQ(view.sortButton()->accessibleName().toStdString(), "Sort applications: Window impact");
    input.enhancedStatus = EnhancedTelemetryStatus::ready();
    view.show(input);
    ASSERT_TRUE(view.nowOrderAction()->isEnabled());
    // The action writes the order into the shared state, and the button's text follows without
    // another show().
    view.nowOrderAction()->trigger();
    EXPECT_EQ(state.rankingOrder, "Now");
    EXPECT_EQ(view.sortButton()->text().toStdString(), "Now");
    view.refreshAction()->trigger();
    EXPECT_EQ(refreshes, 1);
    // While a refresh is running the action is disabled, so a second one cannot be started from
    // the menu.
    input.refreshingCurrentImpact = true;
    view.show(input);
    EXPECT_FALSE(view.refreshAction()->isEnabled());
}

// The row count also decides the content: from three rows on, the first three get unusual names.
struct ScreenshotCase {
    const char* name;
    int width;
    bool dark;
    int rows;
};

TEST_F(SidebarViewTest, Screenshots)
{
    const ScreenshotCase cases[] = {
        {"empty-300-light", 300, false, 0},
        {"3rows-300-light", 300, false, 3},
        {"3rows-380-dark", 380, true, 3},
        {"40rows-300-dark", 300, true, 40},
        {"40rows-380-light", 380, false, 40},
    };
    input.enhancedStatus = EnhancedTelemetryStatus::ready();
    AppCurrentEvidence fresh;
    fresh.energyImpact = 12.34;
    // Five seconds old, so the reading is current and its row shows a figure.
    fresh.energyUptime = now - 5;
    input.currentEvidence = {{"com.example.app1", fresh}};
    input.liveStates
        = {{"com.example.app0", AppLiveState::foreground}, {"com.example.app1", AppLiveState::notOpen}};
    view.QWidget::show();
    for (const auto& c : cases) {
        Theme::instance().setDark(c.dark);
        view.resize(c.width, 760);
        auto apps = manyApps(c.rows);
        // The guard keeps the three indexes valid, since the first case has no applications at
        // all.
        if (c.rows >= 3) {
            // The long name runs to 102 characters, with a first word of 60 letters that offers no
            // place to break.
            apps[0].name = std::string(60, 'W') + " Ξ" + std::string(40, 'x');
            apps[1].name = "日本語のアプリケーション名前";
            apps[2].name = "<img src=x>";
            apps[2].impactScore = 0;
            apps[2].attributionModelVersions = {6, 5};
        }
        // With no rows there is no application to select, so the empty case selects System Energy.
        input.selectedAppKey = c.rows ? std::optional<std::string>("com.example.app1") : std::nullopt;
        showApps(apps);
        screenshot(QStringLiteral("sidebar-") + c.name);
    }
    // Continues from the last case in the table, which is why the image's name says 380 and light.
    view.focusSearch();
    QTest::keyClicks(view.searchField(), "nothing here");
    screenshot("sidebar-no-results-380-light");
}

} // namespace
} // namespace jm
