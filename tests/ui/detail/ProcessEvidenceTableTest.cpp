/*
 * Feeds the process evidence table pages of fixture rows and checks what it lists, selects,
 * scrolls and reports. The fixture plays the table's owner: the table announces a chosen row by
 * its key, and the fixture hands that key back as the selection. Several tests show a second page
 * or a refresh on the same table, so they also cover what must survive new data. The last test
 * saves pictures at two widths.
 */
#include "ui/detail/ProcessEvidenceTable.h"

#include "ui/common/TextLabel.h"
#include "ui/common/text/LocaleScope.h"
#include "ui/detail/DiagnosisFixtures.h"
#include "ui/detail/EvidenceCell.h"
#include "ui/detail/OnboardingTestSupport.h"
#include "ui/detail/ProcessEvidenceDetail.h"
#include "ui/detail/ProcessEvidenceModel.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace jm {
namespace {

using testing::processRow;
using testing::processRows;

// The total counts all retained records and may be larger than the rows passed in; that difference
// is what brings up the button for loading more.
ProcessEvidenceTable::Input page(
    std::vector<ProcessSummary> rows, std::int64_t total, bool loadingMore = false)
{
    ProcessEvidenceTable::Input input;
    input.processes = std::move(rows);
    input.totalProcessCount = total;
    input.isLoadingMore = loadingMore;
    return input;
}

// The US locale is declared ahead of the table, so it is in force when the table is built;
// expected texts such as "1,234,567" depend on its digit grouping.
class ProcessEvidenceTableTest : public ::testing::Test {
protected:
    ::jm::testing::LocaleScope locale {"en_US"};
    ProcessEvidenceTable table;
    std::optional<std::string> chosen;
    int loadMoreCalls = 0;

    void SetUp() override
    {
        // Records the key and passes it straight back, since the owner of the table holds the
        // selection.
        table.onSelectProcess = [this](std::optional<std::string> key) {
            chosen = key;
            table.setSelectedProcessID(key);
        };
        table.onLoadMore = [this] { ++loadMoreCalls; };
        table.resize(760, 700);
    }

    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // around it. The row has to be scrolled into sight, or its centre would lie outside.
    void clickRow(int row)
    {
        QTableView* view = table.view();
        QRect cell = view->visualRect(view->model()->index(row, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

TEST_F(ProcessEvidenceTableTest, EmptyStatesSayWhy)
{
    ProcessEvidenceTable::Input loading;
    loading.detailsLoading = true;
    table.show(loading);
    EXPECT_EQ(table.emptyLabel()->text(), "Loading process evidence…");
    // An input with nothing set means loading has finished without error and found no rows.
    table.show({});
    EXPECT_EQ(table.emptyLabel()->text(), "No retained process work in this window");
    ProcessEvidenceTable::Input failed;
    failed.detailsFailed = true;
    table.show(failed);
    EXPECT_EQ(table.emptyLabel()->text(), "Process evidence could not be loaded.");
}

TEST_F(ProcessEvidenceTableTest, PagingAsksForMoreAndKeepsTheSelection)
{
    // isVisible() is true only inside a shown window, so the visibility checks below need this
    // first.
    ASSERT_TRUE(testing::showActive(table));
    auto rows = processRows(20);
    table.show(page(rows, 20));
    EXPECT_FALSE(table.loadMoreButton()->isVisible());
    // The same 20 rows with a total of 21: one record not yet listed is enough to show the button.
    table.show(page(rows, 21));
    ASSERT_TRUE(table.loadMoreButton()->isVisible());
    EXPECT_EQ(table.recordCount()->text(), "20 of 21 retained records");
    EXPECT_EQ(table.loadMoreButton()->accessibleName(), "Load more process evidence");

    clickRow(3);
    ASSERT_EQ(chosen, rows[3].id());
    EXPECT_TRUE(table.detail()->isVisible());
    EXPECT_FALSE(table.caption()->isVisible());
    // Moved away from the top so that a reset of the scroll position would be noticed when the
    // next page arrives.
    table.view()->verticalScrollBar()->setValue(60);

    QTest::mouseClick(table.loadMoreButton(), Qt::LeftButton);
    EXPECT_EQ(loadMoreCalls, 1);
    // The owner reports that it is loading by showing the same rows again with the flag set; the
    // button stays but cannot ask twice.
    table.show(page(rows, 45, true));
    EXPECT_FALSE(table.loadMoreButton()->isEnabled());
    EXPECT_EQ(table.loadMoreButton()->accessibleName(), "Loading more process evidence");

    // The next page arrives: the listed rows, the selection and the scroll position stay.
    auto more = processRows(40);
    table.show(page(more, 45));
    EXPECT_EQ(table.model()->rowCount(), 40);
    auto selected = table.view()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 3);
    EXPECT_EQ(table.view()->verticalScrollBar()->value(), 60);
    EXPECT_TRUE(table.loadMoreButton()->isEnabled());

    // A reload in another order still selects the same lifetime.
    std::vector<ProcessSummary> reversed(more.rbegin(), more.rend());
    // In reverse order the chosen row moves from position 3 to 39 - 3 = 36, so a selection kept by
    // position would now mark another process.
    table.show(page(reversed, 45));
    selected = table.view()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(
        selected.front().data(ProcessEvidenceModel::identityKeyRole).toString().toStdString(), rows[3].id());

    // Arrow keys move the selection between rows.
    table.view()->setFocus();
    // Focus was given to the view just before, as it has to handle the key itself.
    QTest::keyClick(table.view(), Qt::Key_Down);
    // The list in "selected" was taken before the key press, so it still holds row 36 and the
    // expected row is 37.
    EXPECT_EQ(chosen, reversed[std::size_t(selected.front().row()) + 1].id());
}

// The selection holds a row's key as text: only that very text selects the row.
TEST_F(ProcessEvidenceTableTest, OnlyTheExactIdentityKeySelectsARow)
{
    auto rows = processRows(3); // pids 100 to 102, started at 1100 to 1102
    // A key is the pid, a colon and the start time, which for these rows is 1000 plus the pid. Pid
    // -3 therefore has the key "-3:997", whose minus sign belongs to it.
    rows.push_back(processRow(-3, "negative"));
    table.show(page(rows, 4));
    struct Case {
        std::string key;
        std::optional<int> row;
    };
    // The near misses would match if the key were parsed as numbers or compared loosely: leading
    // zeros, a plus sign, a trailing space, a missing half. "101:1100" joins the pid of row 1 to
    // the start time of row 0.
    for (const Case& entry : std::vector<Case> {{"101:1101", 1}, {"-3:997", 3}, {"0101:1101", {}},
             {"101:01101", {}}, {"+101:1101", {}}, {"101:1101 ", {}}, {"101:", {}}, {":1101", {}},
             {"101", {}}, {"101:1100", {}}, {"", {}}}) {
        EXPECT_EQ(table.model()->rowOf(entry.key), entry.row) << entry.key;
        // The table still holds the selection of the entry before, so the first near miss after
        // "-3:997" must also clear the selected row and hide the detail.
        table.setSelectedProcessID(entry.key);
        auto selected = table.view()->selectionModel()->selectedRows();
        EXPECT_EQ(selected.size(), entry.row ? 1 : 0) << entry.key;
        EXPECT_EQ(table.detail()->isVisibleTo(&table), entry.row.has_value()) << entry.key;
    }
}

// A refresh of the same rows with new counters shows them in place: the selection, the current
// row and the scroll position stay, and the detail shows the new values.
TEST_F(ProcessEvidenceTableTest, QuietRefreshUpdatesTheRowsInPlace)
{
    ASSERT_TRUE(testing::showActive(table));
    auto rows = processRows(60);
    table.show(page(rows, 60));
    table.setSelectedProcessID(rows[40].id());
    table.view()->verticalScrollBar()->setValue(900);
    // The spies are attached after the first page was shown, so they count only what the refreshes
    // cause.
    QSignalSpy resets(table.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(table.model(), &QAbstractItemModel::dataChanged);

    rows[40].wakeups = 1'234'567;
    // The neighbouring row changes too, so that one refresh touches two rows.
    rows[41].bytesRead = 0;
    table.show(page(rows, 60));
    EXPECT_EQ(resets.count(), 0);
    // Rows 40 and 41 are reported in a single signal, not one each.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(table.model()->index(40, ProcessEvidenceModel::wakeups).data().toString(), "1,234,567");
    EXPECT_EQ(table.view()->verticalScrollBar()->value(), 900);
    auto selected = table.view()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 40);
    EXPECT_EQ(table.view()->currentIndex().row(), 40);
    // Position 4 among the detail's counter cells is the one for wakeups; the index has to follow
    // the order in which the detail lists them.
    auto wakeups = table.detail()->counterCells()[4];
    EXPECT_EQ(wakeups->valueText(), "1,234,567");

    // Nothing changed: nothing is reported.
    table.show(page(rows, 60));
    // Still the 1 from the first refresh, as showing equal rows adds no signal.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(ProcessEvidenceTableTest, KeepsTheHistoryOrderAndIsNotSortable)
{
    auto rows = processRows(3);
    // Puts pid 102 first and 100 last, so a table that sorted its rows by pid would not pass.
    std::swap(rows[0], rows[2]);
    table.show(page(rows, 3));
    EXPECT_FALSE(table.view()->isSortingEnabled());
    EXPECT_FALSE(table.view()->horizontalHeader()->sectionsClickable());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(table.model()->index(row, 0).data().toString().toStdString(), rows[std::size_t(row)].name);
}

TEST_F(ProcessEvidenceTableTest, UnverifiedCpuTimeReadsUnavailableWhileOtherCountersShow)
{
    auto legacy = processRow(7, "legacy");
    legacy.hasVerifiedCPUTime = false;
    // A value is present on purpose: it must be withheld because it is unverified, and not because
    // it is missing.
    legacy.cpuSeconds = 99;
    table.show(page({legacy}, 1));
    auto cpu = table.model()->index(0, ProcessEvidenceModel::cpuTime);
    EXPECT_EQ(cpu.data().toString(), "Unavailable");
    // The spoken text names the column and gives the reason, neither of which the cell's short
    // text contains.
    EXPECT_EQ(cpu.data(Qt::AccessibleTextRole).toString(),
        "CPU time: Unavailable. Clock units for these saved CPU timings could not be verified.");
    EXPECT_EQ(table.model()->index(0, ProcessEvidenceModel::wakeups).data().toString(), "7,000");
    EXPECT_NE(table.model()->index(0, ProcessEvidenceModel::diskTraffic).data().toString(), "Unavailable");
}

TEST_F(ProcessEvidenceTableTest, NarrowSpaceScrollsSideways)
{
    ASSERT_TRUE(testing::showActive(table));
    table.show(page(processRows(5), 5));
    table.resize(640, 700);
    // The new size takes effect in the layout only once the pending events have run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(table.narrowHint()->isVisible());
    // While the hint is visible the view is 22 pixels lower than in the wide case below, 228
    // against 250.
    EXPECT_EQ(table.view()->height(), 228);
    EXPECT_EQ(table.tableBlock()->height(), 270);
    // A maximum above 0 means the columns are wider than the viewport and can be scrolled; in the
    // wide case it is 0 because they all fit.
    EXPECT_GT(table.view()->horizontalScrollBar()->maximum(), 0);

    table.resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(table.narrowHint()->isVisible());
    EXPECT_EQ(table.view()->height(), 250);
    EXPECT_EQ(table.view()->horizontalScrollBar()->maximum(), 0);
}

TEST_F(ProcessEvidenceTableTest, NamesAreShownAsPlainText)
{
    auto markup = processRow(5, "<img src=x>");
    table.show(page({markup}, 1));
    table.setSelectedProcessID(markup.id());
    // Qt renders a tooltip as rich text when it looks like markup, so a process name has to be
    // escaped before it goes into one.
    QString tip = table.model()->index(0, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("&lt;img src=x&gt;"));
    EXPECT_FALSE(tip.contains("<img"));
}

TEST_F(ProcessEvidenceTableTest, Screenshots)
{
    // A large page whose first rows hold the awkward cases: a very long name, wide characters,
    // markup, an aggregate, a terminated process without verified CPU time, and pid 0.
    auto names = processRows(5000);
    names[0].name.clear();
    for (int index = 0; index < 60; ++index)
        names[0].name += "Ξ";
    names[1].name = "日本語のアプリケーション名前";
    names[2].name = "<img src=x>";
    names[3].isCoalitionAggregate = true;
    names[4].isTerminated = true;
    names[4].hasVerifiedCPUTime = false;
    names[5].pid = 0;
    testing::inBothAppearances([&](const QString& appearance) {
        // A few rows under the table's fixed height: the row backgrounds run on below them.
        for (int width : {640, 860}) {
            ProcessEvidenceTable shown;
            shown.show(page(processRows(3), 3));
            // Works because processRows gives the same identities on each call, so the key from
            // this second list matches a row shown from the first.
            shown.setSelectedProcessID(processRows(3)[1].id());
            shown.setShowsFullProcessCounters(true);
            // The size hint is read after the rows, the selection and the full counters are set,
            // so the height allows for the detail as well.
            shown.resize(width, shown.sizeHint().height());
            shown.show();
            testing::saveScreenshot(
                shown, QStringLiteral("process-table-3-%1-%2").arg(width).arg(appearance));
            testing::saveScreenshot(
                *shown.detail(), QStringLiteral("process-detail-%1-%2").arg(width).arg(appearance));
        }
        for (int width : {640, 860}) {
            ProcessEvidenceTable shown;
            // 5000 rows of 6000, so the button for loading more is in the picture too.
            shown.show(page(names, 6000));
            shown.setSelectedProcessID(names[1].id());
            // Full counters only at the larger width, so that the two pictures cover both forms of
            // the detail.
            shown.setShowsFullProcessCounters(width == 860);
            shown.resize(width, shown.sizeHint().height());
            shown.show();
            testing::saveScreenshot(
                shown, QStringLiteral("process-table-5000-%1-%2").arg(width).arg(appearance));
        }
    });
}

} // namespace
} // namespace jm
