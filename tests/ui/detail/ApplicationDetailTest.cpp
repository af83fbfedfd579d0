/*
 * Tests the application detail page as a whole: an Arguments value goes in by constructor or
 * update, and selection, open groups, texts, buttons and the accessibility tree are read back.
 * Initial values count at construction; later updates keep what the user chose until the
 * application, the window or the listed rows no longer allow it. The fixture supplies a filled
 * page and a clock moved by hand, so a text that depends on age changes only when a test advances
 * it. Evidence cells and the process detail are also tested on their own.
 */
#include "ui/detail/ApplicationDetail.h"

#include "model/enhanced/TestClock.h"
#include "ui/common/CurrentEnergyLabel.h"
#include "ui/common/Panel.h"
#include "ui/common/TextLabel.h"
#include "ui/common/text/LocaleScope.h"
#include "ui/detail/ActivityChart.h"
#include "ui/detail/AppActivityHistory.h"
#include "ui/detail/ApplicationDetailTexts.h"
#include "ui/detail/DiagnosisFixtures.h"
#include "ui/detail/DisclosureGroup.h"
#include "ui/detail/EvidenceCell.h"
#include "ui/detail/OnboardingTestSupport.h"
#include "ui/detail/ProcessEvidenceDetail.h"
#include "ui/detail/ProcessEvidenceModel.h"
#include "ui/detail/ProcessEvidenceTable.h"
#include "ui/detail/SleepCheckLabel.h"

#include <QAccessible>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace jm {
namespace {

using testing::appRow;
using testing::minuteBuckets;
using testing::morning;
using testing::processRows;

class ApplicationDetailTest : public ::testing::Test {
protected:
    // Fills a page for one hour, with 40 buckets from the tenth minute on and 20 of 45 processes,
    // so there is more to load. The callbacks capture the fixture and count into its members: the
    // value may be copied freely, but no copy may be called after the fixture is gone.
    ApplicationDetail::Arguments arguments(AppSummary app = appRow())
    {
        ApplicationDetail::Arguments value;
        value.app = std::move(app);
        value.liveState = AppLiveState::foreground;
        value.windowSeconds = 3600;
        value.range = {morning(), morning() + 3600};
        value.activity = minuteBuckets(morning() + 600, 40);
        value.processes = processRows(20);
        value.totalProcessCount = 45;
        value.analysisWindow = AnalysisWindow::oneHour;
        value.onLoadMore = [this] { ++loadMoreCalls; };
        value.onRetryDetails = [this] { ++retryCalls; };
        return value;
    }

    // Runs after the test body, so a page made there is already destroyed when the clock is told
    // to release everything.
    void TearDown() override { clock->releaseAll(); }

    ::jm::testing::LocaleScope locale {"en_US"};
    // Starting at 5000 leaves room for readings dated some 300 s back without a negative uptime.
    std::shared_ptr<::jm::testing::TestClock> clock = std::make_shared<::jm::testing::TestClock>(5000);
    int loadMoreCalls = 0;
    int retryCalls = 0;
};

TEST_F(ApplicationDetailTest, StateStartsFromTheInitialValuesAndSurvivesUpdates)
{
    auto initial = arguments();
    initial.initiallyShowsProcessEvidence = true;
    // The id is taken from the third of 20 rows and has to name a row among the 40 passed later as
    // well, or the selection would be dropped.
    initial.initiallySelectedProcessID = initial.processes[2].id();
    initial.initiallyShowsFullProcessCounters = true;
    initial.initialActivityMetric = ApplicationActivityMetric::disk;
    ApplicationDetail detail(initial, clock);
    EXPECT_TRUE(detail.showsProcessEvidence());
    EXPECT_FALSE(detail.showsAdvancedMetrics());
    EXPECT_EQ(detail.selectedProcessID(), initial.processes[2].id());
    EXPECT_TRUE(detail.processTable()->detail()->showsMoreCounters());
    EXPECT_EQ(detail.activityHistory()->metric(), ApplicationActivityMetric::disk);

    // These two changes come after construction, as a user would make them, so the update below
    // has to keep more than the initial values.
    detail.advancedMetrics()->setExpanded(true);
    detail.activityHistory()->chart()->stepInspection(1);
    // The first step selects the first bucket, 600 to 660 s, so the inspected date is at 630 s.
    // The slid range starts at 30 s and still holds it.
    auto inspected = detail.activityHistory()->chart()->selectedDate();

    // A refresh of the same application with a slid window and the next page of processes.
    auto next = arguments();
    next.range = {morning() + 30, morning() + 3630};
    next.processes = processRows(40);
    next.initiallyShowsProcessEvidence = false; // later initial values have no effect
    detail.update(next);
    EXPECT_TRUE(detail.showsProcessEvidence());
    EXPECT_TRUE(detail.showsAdvancedMetrics());
    EXPECT_EQ(detail.selectedProcessID(), initial.processes[2].id());
    // The page is not shown in this test, so isVisible would be false for everything in it.
    // isVisibleTo asks whether the detail would appear if the page did.
    EXPECT_TRUE(detail.processTable()->detail()->isVisibleTo(&detail));
    EXPECT_EQ(detail.activityHistory()->metric(), ApplicationActivityMetric::disk);
    EXPECT_EQ(detail.activityHistory()->chart()->selectedDate(), inspected);
}

TEST_F(ApplicationDetailTest, SelectionRulesFollowTheWindowAndTheListedRows)
{
    auto base = arguments();
    base.initiallySelectedProcessID = base.processes[1].id();
    ApplicationDetail detail(base, clock);
    auto selected = base.processes[1].id();

    // While loading, an empty list keeps the selection; once loaded without the row, it goes.
    auto loading = base;
    loading.detailsLoading = true;
    loading.processes.clear();
    detail.update(loading);
    EXPECT_EQ(detail.selectedProcessID(), selected);
    // The row is listed again here, so the step after it starts from a loaded page that still has
    // its selection.
    detail.update(base);
    EXPECT_EQ(detail.selectedProcessID(), selected);
    auto without = base;
    without.processes.erase(without.processes.begin() + 1);
    detail.update(without);
    EXPECT_FALSE(detail.selectedProcessID());

    struct Change {
        const char* name;
        std::function<void(ApplicationDetail::Arguments&)> apply;
        bool clears;
    };
    // The same kind of edit, a later upper bound, is harmless in a fixed window and clears the row
    // in a custom one. The two cases must stay apart.
    const Change changes[] = {
        {"fixed window slides", [](auto& a) { a.range.upperBound = a.range.upperBound + 10; }, false},
        {"window changes", [](auto& a) { a.analysisWindow = AnalysisWindow::threeHours; }, true},
        {"another application", [](auto& a) { a.app.key = "org.example.Other"; }, true},
        {"custom range edit",
            [](auto& a) {
                a.analysisWindow = AnalysisWindow::custom;
                a.range.upperBound = a.range.upperBound + 60;
            },
            true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        auto before = base;
        // The page must already be in a custom window before the edit. Otherwise the change of
        // window alone would clear the row, and the case would pass without testing the edit.
        if (std::string(change.name) == "custom range edit")
            before.analysisWindow = AnalysisWindow::custom;
        // Puts the page back to the common start. Leaving the window or application of the round
        // before can itself clear the selection, so the row is selected only after this update.
        detail.update(before);
        detail.processTable()->onSelectProcess(selected); // as a click would
        auto after = before;
        change.apply(after);
        detail.update(after);
        EXPECT_EQ(detail.selectedProcessID().has_value(), !change.clears);
    }
    // A session keeps the row while only its end moves.
    auto session = base;
    session.analysisWindow = AnalysisWindow::session;
    detail.update(session);
    detail.processTable()->onSelectProcess(selected);
    session.range.upperBound = session.range.upperBound + 30;
    detail.update(session);
    EXPECT_EQ(detail.selectedProcessID(), selected);
    // Moving the start, unlike the end, makes it another window, and the row goes.
    session.range.lowerBound = session.range.lowerBound + 30;
    detail.update(session);
    EXPECT_FALSE(detail.selectedProcessID());
}

TEST_F(ApplicationDetailTest, AnotherApplicationRestartsTheChart)
{
    ApplicationDetail detail(arguments(), clock);
    detail.activityHistory()->setMetric(ApplicationActivityMetric::wakeups);
    detail.activityHistory()->chart()->stepInspection(1);
    // Range, buckets and processes are the same as before, so only the new application can explain
    // the reset of metric and inspection.
    detail.update(arguments(appRow("org.example.Other", "Other")));
    EXPECT_EQ(detail.activityHistory()->metric(), ApplicationActivityMetric::cpu);
    EXPECT_FALSE(detail.activityHistory()->chart()->selectedDate());
}

TEST_F(ApplicationDetailTest, ButtonsCallTheirActions)
{
    // The clicks need visible, laid-out buttons. The message brings up the banner with its retry
    // button, and the open process group with rows still to come shows the button for more.
    auto failed = arguments();
    failed.detailsMessage = "Joulemarks could not load this app's details.";
    failed.initiallyShowsProcessEvidence = true;
    ApplicationDetail detail(failed, clock);
    detail.resize(760, 2400);
    ASSERT_TRUE(testing::showActive(detail));
    ASSERT_TRUE(detail.detailsBanner()->isVisible());
    QTest::mouseClick(detail.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retryCalls, 1);
    QTest::mouseClick(detail.processTable()->loadMoreButton(), Qt::LeftButton);
    EXPECT_EQ(loadMoreCalls, 1);

    // Loading another page also blocks the retry button, although the failure message is still
    // set.
    failed.isLoadingMore = true;
    detail.update(failed);
    EXPECT_FALSE(detail.retryButton()->isEnabled());
}

TEST_F(ApplicationDetailTest, UnverifiedCpuAndMissingCoverageNeverReadAsZero)
{
    auto app = appRow();
    // With these versions the first recorded cell withholds its figure, and the label about
    // earlier estimates appears to explain it.
    app.attributionModelVersions = {5, 7};
    // The row still carries its running time, but with no coverage behind it both time cells say
    // "Not recorded" and not a duration or 0.
    app.presenceCoverageSeconds = 0;
    ApplicationDetail detail(arguments(app), clock);
    EXPECT_EQ(detail.recordedCells()[0]->valueText(), "Unavailable");
    EXPECT_TRUE(detail.earlierEstimatesLabel()->isVisibleTo(&detail));
    EXPECT_EQ(detail.timeCells()[0]->valueText(), "Not recorded");
    EXPECT_EQ(detail.timeCells()[1]->spokenText(), "In foreground: Not recorded");
    EXPECT_FALSE(detail.coverageCaption()->isVisibleTo(&detail));
    EXPECT_FALSE(detail.modelVersionNote()->isVisibleTo(&detail));
    // isHidden looks at the text's own flag alone, so the answer does not depend on whether a
    // group around it is open.
    EXPECT_FALSE(detail.noEnhancedText()->isHidden());
}

// A count that is not known is not 0: no figure while the first page loads or after it failed; the
// total once rows, or an empty answer, have arrived.
TEST_F(ApplicationDetailTest, TheProcessCountShowsOnlyOnceItIsKnown)
{
    struct Case {
        bool loading;
        bool failed;
        bool rows;
        // Empty means that the label must be hidden, not that it shows an empty text.
        std::optional<QString> count;
    };
    const Case cases[] = {{true, false, false, std::nullopt}, {false, true, false, std::nullopt},
        {false, false, false, QStringLiteral("0")}, {true, false, true, QStringLiteral("45")},
        {false, true, true, QStringLiteral("45")}};
    for (const auto& c : cases) {
        auto input = arguments();
        input.detailsLoading = c.loading;
        if (c.failed)
            input.detailsMessage = "Joulemarks could not load this app's details.";
        if (!c.rows)
            input.processes.clear();
        // The total is 0 in all three cases without rows, known or not. The page can tell them
        // apart only by the loading flag and the message.
        input.totalProcessCount = c.rows ? 45 : 0;
        ApplicationDetail detail(input, clock);
        SCOPED_TRACE(::testing::Message()
            << "loading " << c.loading << ", failed " << c.failed << ", rows " << c.rows);
        EXPECT_EQ(!detail.processCountLabel()->isHidden(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(detail.processCountLabel()->text(), *c.count);
        }
    }
}

// Where the desktop told no one the focus, running time stays measured and foreground time reads
// as not recorded, and the explanation says why.
TEST_F(ApplicationDetailTest, ForegroundTimeNotObservedReadsNotRecorded)
{
    auto app = appRow();
    app.foregroundSeconds = 0;
    app.foregroundCoverageSeconds = 0;
    ApplicationDetail detail(arguments(app), clock);
    EXPECT_EQ(detail.timeCells()[0]->valueText(), "50m");
    EXPECT_EQ(detail.timeCells()[1]->valueText(), "Not recorded");
    EXPECT_EQ(detail.timeCells()[1]->spokenText(), "In foreground: Not recorded");
    EXPECT_TRUE(timeExplanation(app, 3600).contains(
        "Foreground time was not recorded: the desktop did not tell other programs which window had focus."));
    // One figure is never said to be both observed and not recorded.
    EXPECT_TRUE(timeExplanation(app, 3600).contains("Running time was observed for 55m of this 1h window."));
    EXPECT_FALSE(timeExplanation(app, 3600).contains("foreground time were observed"));
    // 1200 s is 20m, less than the 55m for which running time was observed, so each gets its own
    // sentence. At 3300 s, which is also 55m, one sentence covers both and the separate one must
    // go.
    app.foregroundCoverageSeconds = 1200;
    EXPECT_TRUE(timeExplanation(app, 3600).contains("Running time was observed for 55m of this 1h window. "
                                                    "Earlier usage cannot be reconstructed. Foreground time "
                                                    "was observed for 20m of it"));
    app.foregroundCoverageSeconds = 3300;
    EXPECT_FALSE(timeExplanation(app, 3600).contains("Foreground time was"));
    EXPECT_TRUE(timeExplanation(app, 3600).contains("Running and foreground time were observed for 55m"));
}

TEST_F(ApplicationDetailTest, SleepCheckExpiresOnTheClockWithoutARedraw)
{
    AppCurrentEvidence evidence;
    evidence.preventsSleep = true;
    // The reading is 299.5 s old at the start and expires after 300 s, half a second ahead on the
    // test clock.
    evidence.stateUptime = clock->uptime() - 299.5;
    auto value = arguments();
    value.current = evidence;
    ApplicationDetail detail(value, clock);
    EXPECT_EQ(detail.sleepCheck()->text(), "Sleep prevention found at last check");
    EXPECT_TRUE(detail.sleepCheck()->isWaitingForExpiry());
    // This brings the age to exactly 300 s, which still counts as recent; the further 0.02 s ends
    // it. Events are processed while the clock moves so that the waiting label can act, and no
    // update is called in between.
    clock->advanceTo(clock->uptime() + 0.5, [] { QCoreApplication::processEvents(); });
    EXPECT_EQ(detail.sleepCheck()->text(), "Sleep prevention found at last check");
    clock->advanceTo(clock->uptime() + 0.02, [] { QCoreApplication::processEvents(); });
    EXPECT_EQ(detail.sleepCheck()->text(), "No recent sleep-prevention check");

    // A reading already older than 300 s shows at once and waits for nothing.
    evidence.stateUptime = clock->uptime() - 301;
    value.current = evidence;
    detail.update(value);
    EXPECT_EQ(detail.sleepCheck()->text(), "No recent sleep-prevention check");
    EXPECT_FALSE(detail.sleepCheck()->isWaitingForExpiry());
}

// Every object a screen reader can reach in a diagnosis with all its groups open and a process
// selected: none is a null child, and none is a frame, which a reader would announce without a name
// (the divider lines are drawn, not objects); the process table is still a table with its cells.
TEST_F(ApplicationDetailTest, ScreenReadersMeetNoFrames)
{
    auto value = arguments();
    value.processes = processRows(3);
    value.totalProcessCount = 3;
    value.initiallyShowsProcessEvidence = true;
    value.initiallyShowsAdvancedMetrics = true;
    value.initiallySelectedProcessID = value.processes[0].id();
    value.initiallyShowsFullProcessCounters = true;
    ApplicationDetail detail(value, clock);
    detail.resize(860, 2400);
    detail.show();
    QCoreApplication::processEvents();

    QStringList frames;
    QStringList headings;
    QStringList descriptions;
    int reached = 0;
    int tables = 0;
    // Held in a std::function so that the lambda can call itself through the reference it
    // captures. The path gathers role numbers in hexadecimal and names on the way down, so a
    // failure tells where in the tree the object sits.
    std::function<void(QAccessibleInterface*, const QString&)> visit
        = [&](QAccessibleInterface* node, const QString& path) {
              // A failed ASSERT returns from this call of the lambda only. It keeps a null child
              // from being used below, while the walk goes on with the other branches.
              ASSERT_NE(node, nullptr) << "a null child under " << path.toStdString();
              ++reached;
              QString here = path + QLatin1Char('/') + QString::number(int(node->role()), 16)
                  + QLatin1Char(':') + node->text(QAccessible::Name);
              if (node->role() == QAccessible::Border)
                  frames << here;
              // An interface need not stand for a QObject, so object() is checked before the cast.
              // The cast also relies on headings being widgets. Hidden ones are left out, since
              // the titles looked for below must be on screen.
              if (node->role() == QAccessible::Heading && node->object()
                  && static_cast<QWidget*>(node->object())->isVisible())
                  headings << node->text(QAccessible::Name);
              descriptions << node->text(QAccessible::Description);
              // The process table, with its rows' cells.
              if (node->role() == QAccessible::Table && node->childCount() > 3 * 5)
                  ++tables;
              for (int index = 0; index < node->childCount(); ++index)
                  visit(node->child(index), here);
          };
    visit(QAccessible::queryAccessibleInterface(&detail), {});
    // Guards the checks that follow: a walk that ended early would find no frames and pass.
    EXPECT_GT(reached, 100) << "the walk did not reach the groups' contents";
    EXPECT_EQ(tables, 1);
    EXPECT_TRUE(frames.isEmpty()) << frames.join(QLatin1Char('\n')).toStdString();
    // The titles are headings, and no description speaks the word "Heading" or tooltip markup.
    QString name = QString::fromStdString(value.app.name);
    // The selected process has its detail open, so its name must be among the headings too.
    QString process = QString::fromStdString(value.processes[0].name);
    for (const QString& title : {name, QStringLiteral("Recorded in this window"),
             QStringLiteral("Activity over time"), QStringLiteral("Time in this window"), process})
        EXPECT_TRUE(headings.contains(title))
            << title.toStdString() << " among " << headings.join(QStringLiteral(", ")).toStdString();
    // The headline share is read with its label, not left in a description.
    QAccessibleInterface* share = QAccessible::queryAccessibleInterface(detail.shareLabel());
    ASSERT_TRUE(share);
    EXPECT_EQ(share->text(QAccessible::Name),
        QStringLiteral("Estimated share in the selected window, ") + detail.shareLabel()->text());
    for (const QString& description : descriptions) {
        EXPECT_NE(description, QStringLiteral("Heading"));
        EXPECT_FALSE(description.contains(QStringLiteral("<p "))) << description.toStdString();
    }
}

// Every text of figures the diagnosis shows is set in the theme's figure font, whose digits line up.
TEST_F(ApplicationDetailTest, FiguresAreSetInTheFigureFont)
{
    auto value = arguments();
    value.initiallyShowsProcessEvidence = true;
    value.initiallyShowsAdvancedMetrics = true;
    value.initiallySelectedProcessID = value.processes[0].id();
    value.initiallyShowsFullProcessCounters = true;
    ApplicationDetail detail(value, clock);
    detail.resize(860, 2400);
    detail.show();
    QCoreApplication::processEvents();

    // The name beside each label serves only the trace, so a failure says which figure is set in
    // the wrong font.
    std::vector<std::pair<std::string, const TextLabel*>> figures
        = {{"share", detail.shareLabel()}, {"process count", detail.processCountLabel()},
            {"chart caption", detail.activityHistory()->captionLabel()},
            {"record count", detail.processTable()->recordCount()},
            {"process identity", detail.processTable()->detail()->identityLabel()}};
    // The lists are taken by address, so these accessors must return references to lists that live
    // as long as the page.
    for (const auto* cells : {&detail.recordedCells(), &detail.timeCells(), &detail.enhancedCells(),
             &detail.processTable()->detail()->counterCells()})
        for (const EvidenceCell* cell : *cells)
            figures.emplace_back(cell->content().title.toStdString(), cell->valueLabel());
    for (const auto& [name, label] : figures) {
        SCOPED_TRACE(name + ": " + label->text().toStdString());
        // Only the family is compared here, because the labels differ in text style. The size is
        // checked below for the share alone.
        EXPECT_EQ(label->font().family(), figureFont(TextStyle::caption).family());
        EXPECT_TRUE(digitsShareOneAdvance(label->font()));
    }
    EXPECT_EQ(detail.shareLabel()->font().pixelSize(), figureFont(TextStyle::largeTitle).pixelSize());

    const ProcessEvidenceModel* model = detail.processTable()->model();
    // Table cells are not labels: the model hands their font to the view through FontRole, so it
    // is asked there. The three columns named are the ones with figures.
    for (int column :
        {ProcessEvidenceModel::cpuTime, ProcessEvidenceModel::diskTraffic, ProcessEvidenceModel::wakeups}) {
        QFont font = qvariant_cast<QFont>(model->index(0, column).data(Qt::FontRole));
        EXPECT_EQ(font, figureFont(TextStyle::callout)) << "column " << column;
    }
}

// A cell is heard once, as "<title>: <value>": its title row is there for the eye only.
TEST(EvidenceCellTest, AScreenReaderHearsTheTitleOnlyWithTheValue)
{
    EvidenceCell cell;
    // The dash is meant for the eye. The spoken form puts words in its place, so the name expected
    // below holds no dash.
    cell.setContent(
        {QStringLiteral("CPU time"), QStringLiteral("—"), "cpu", std::nullopt, false, std::nullopt});
    // Without this the nodes would count as invisible, the walk would skip them and nothing would
    // be heard.
    cell.show();
    QStringList heard;
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        // Skips what a reader would not announce. Children are still visited, since a nameless
        // container can hold named ones. Comparing the whole list then shows that the title is not
        // heard a second time.
        if (!node->state().invisible && !node->text(QAccessible::Name).isEmpty())
            heard << node->text(QAccessible::Name);
        for (int index = 0; index < node->childCount(); ++index)
            visit(node->child(index));
    };
    visit(QAccessible::queryAccessibleInterface(&cell));
    EXPECT_EQ(heard, QStringList {QStringLiteral("CPU time: No positive reading retained")});
}

// The process detail's divider is still drawn across its top, though no widget holds it.
TEST_F(ApplicationDetailTest, ProcessDetailDrawsItsDivider)
{
    ProcessEvidenceDetail detail;
    detail.setProcess(processRows(1)[0], QStringLiteral("PID 100"));
    // Gives the detail a filled background, so the pixels below the line have a definite colour to
    // compare with.
    detail.setAutoFillBackground(true);
    detail.resize(600, detail.sizeHint().height());
    detail.show();
    QCoreApplication::processEvents();
    QImage image = detail.grab().toImage();
    // Samples are compared with each other and not with fixed colours, so the test holds for any
    // theme in which line and background differ. Row 0 is the line and row 4 plain background; x =
    // 2 stands for the left end.
    QColor line = image.pixelColor(300, 0);
    QColor below = image.pixelColor(300, 4);
    EXPECT_NE(line, below);
    EXPECT_EQ(image.pixelColor(2, 0), line) << "the line does not run across the width";
    // pixelColor counts image pixels, so row 1 is below a line of one point when the device pixel
    // ratio is 1.
    EXPECT_EQ(image.pixelColor(300, 1), below) << "the line is more than one point high";
}

TEST_F(ApplicationDetailTest, Screenshots)
{
    struct Shot {
        QString name;
        ApplicationDetail::Arguments arguments;
    };
    // The fullest page: all groups open, a process selected with its full counters, and current
    // readings that are 10 s old, well within the 300 s for which a sleep check counts as recent.
    auto full = arguments();
    full.app.dominantDriver = ImpactDriver::gpu;
    full.app.gpuSeconds = 90;
    full.app.enhancedProcessCount = 3;
    full.app.enhancedEnergyImpact = 12.5;
    full.app.attributionModelVersions = {6, 7};
    full.initiallyShowsProcessEvidence = true;
    full.initiallyShowsAdvancedMetrics = true;
    full.initiallySelectedProcessID = full.processes[0].id();
    full.initiallyShowsFullProcessCounters = true;
    AppCurrentEvidence evidence;
    evidence.energyImpact = 12.3;
    evidence.energyUptime = clock->uptime() - 10;
    evidence.preventsSleep = false;
    evidence.stateUptime = clock->uptime() - 10;
    full.current = evidence;
    full.enhancedAvailable = true;

    // A run of 60 letters without a place to break, followed by Japanese text, puts the title's
    // wrapping and its fonts to the test in the narrow picture.
    auto legacy = arguments(appRow("legacy", std::string(60, 'W') + " " + "日本語のアプリケーション名前"));
    legacy.app.attributionModelVersions = {5, 7};
    legacy.app.presenceCoverageSeconds = 600;
    // Running time is one second above its coverage, the smallest mismatch in whole seconds.
    legacy.app.runningSeconds = 601;
    legacy.activity.clear();
    // With no rows and a failure message the number of processes is unknown, so this picture has
    // no count.
    legacy.processes.clear();
    legacy.totalProcessCount = 0;
    legacy.detailsMessage
        = "Joulemarks could not load this app's details. Your existing history is unchanged.";
    legacy.initiallyShowsProcessEvidence = true;

    // The name is spelled like an HTML tag, so the picture shows whether it is drawn as text or
    // taken as markup.
    auto markup = arguments(appRow("markup", "<img src=x>"));
    for (auto& point : markup.activity)
        point.hasVerifiedCPUTime = false;
    markup.app.impactScore = 0;

    // A desktop that tells no one the focus: running time measured, foreground time not.
    auto unseenFocus = arguments();
    unseenFocus.app.foregroundSeconds = 0;
    unseenFocus.app.foregroundCoverageSeconds = 0;
    unseenFocus.liveState = AppLiveState::open;

    std::vector<Shot> shots {{"detail-full", full}, {"detail-unverified-no-activity", legacy},
        {"detail-legacy-activity", markup}, {"detail-focus-not-observed", unseenFocus}};
    // Four pages, two widths and two appearances make 16 pictures, each from a page of its own, so
    // no state carries over from one to the next.
    testing::inBothAppearances([&](const QString& appearance) {
        for (const auto& shot : shots) {
            for (int width : {640, 860}) {
                ApplicationDetail detail(shot.arguments, clock);
                detail.resize(width, 400);
                detail.show();
                // The height of the page depends on its width, so the 400 above is only a start.
                // heightForWidth gives no positive height when the layout does not depend on
                // width, and then the size hint is used.
                detail.resize(width,
                    detail.heightForWidth(width) > 0 ? detail.heightForWidth(width)
                                                     : detail.sizeHint().height());
                QCoreApplication::processEvents();
                // Layout work can still be pending until events have run, so the height is taken
                // once more before the picture.
                detail.resize(width, detail.sizeHint().height());
                testing::saveScreenshot(
                    detail, QStringLiteral("%1-%2-%3").arg(shot.name).arg(width).arg(appearance));
            }
        }
    });
}

} // namespace
} // namespace jm
