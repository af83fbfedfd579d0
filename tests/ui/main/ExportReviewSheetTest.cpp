// The export review sheet: what it shows of a frozen review, its two sizes, and how it closes.

#include "ui/main/ExportReviewSheet.h"
#include "ui/common/Theme.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

namespace jm {
namespace {

// An app without a version list is judged by its modelVersion, so the default argument is itself a
// case the tests rely on. The key is built before name is moved away; in the other order it would
// be made from a moved-from string.
AppSummary app(std::string name, int modelVersion, std::vector<int> versions = {})
{
    AppSummary summary;
    summary.key = "org.example." + name;
    summary.name = std::move(name);
    summary.modelVersion = modelVersion;
    summary.attributionModelVersions = std::move(versions);
    return summary;
}

// Builds a review of a seven-day window with 0.42 of it observed: 254,016 of 604,800 s, which the
// sheet shows as "42%". Each call gets a new id, and the apps list is empty unless a test passes
// one.
JoulemarksExportReview review(JoulemarksModel::ExportFormat format, std::vector<AppSummary> apps = {})
{
    JoulemarksExportReview frozen;
    frozen.id = QUuid::createUuid();
    frozen.format = format;
    frozen.windowLabel = "Last week";
    frozen.spokenWindowLabel = "Last week";
    frozen.snapshot.rangeStart = Date::fromUnixSeconds(1'749'945'600);
    frozen.snapshot.rangeEnd = frozen.snapshot.rangeStart + 7 * 86'400;
    frozen.snapshot.observedSeconds = 0.42 * 7 * 86'400;
    frozen.snapshot.apps = std::move(apps);
    return frozen;
}

// Searches the whole widget tree, not just direct children, and takes labels whether or not they
// are visible. That lets the tests read a sheet that was never shown.
QStringList textsOf(const QWidget& sheet)
{
    QStringList texts;
    for (auto* label : sheet.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// Matches only the opening words, so the rest of a long paragraph can be reworded without touching
// these tests.
bool showsTextStarting(const QWidget& sheet, const QString& start)
{
    for (const QString& text : textsOf(sheet)) {
        if (text.startsWith(start))
            return true;
    }
    return false;
}

const QString jsonParagraph = QStringLiteral("JSON also includes the methodology");
const QString earlierReadingsNote = QStringLiteral("For apps with earlier readings in this interval");

TEST(ExportReviewSheet, JSONAndCSVReviewsDifferInSizeSubtitleAndParagraph)
{
    // The sheet is built with an empty model check, which will do here because the test only reads
    // its size and labels.
    ExportReviewSheet json(review(JoulemarksModel::ExportFormat::json), {}, true);
    EXPECT_EQ(json.size(), QSize(650, 620));
    EXPECT_TRUE(textsOf(json).contains("Review your JSON report, then choose where to save it."));
    EXPECT_TRUE(showsTextStarting(json, jsonParagraph));

    ExportReviewSheet csv(review(JoulemarksModel::ExportFormat::commaSeparatedText), {}, true);
    // The CSV sheet is 70 pixels shorter than the JSON one and leaves out the methodology
    // paragraph.
    EXPECT_EQ(csv.size(), QSize(650, 550));
    EXPECT_TRUE(textsOf(csv).contains("Review your CSV report, then choose where to save it."));
    EXPECT_FALSE(showsTextStarting(csv, jsonParagraph));
    // An empty apps list is still counted in words, as "All 0".
    EXPECT_TRUE(textsOf(csv).contains("All 0 in this window"));
    EXPECT_TRUE(textsOf(csv).contains("42%"));
    EXPECT_TRUE(textsOf(csv).contains("Last week"));
}

TEST(ExportReviewSheet, TheObservedShareAndTheEarlierReadingsNote)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rangeSeconds;
        double observed;
        double expected;
    };
    // The result stays within 0 and 1. 900 of 600 s is capped at 1, but an infinite observed time
    // gives 0, not the cap, and so does NaN. A range that is zero, negative or NaN gives 0 too, so
    // no division by it reaches the sheet.
    const Case cases[] = {
        {600, 300, 0.5},
        {600, 900, 1}, // more observed than the range
        {0, 300, 0}, // a range of no length
        {-600, 300, 0},
        {600, -1, 0},
        {600, nan, 0},
        {600, std::numeric_limits<double>::infinity(), 0},
        {nan, 300, 0},
    };
    for (const auto& test : cases) {
        DashboardSnapshot snapshot;
        snapshot.rangeStart = Date::fromUnixSeconds(1'749'945'600);
        snapshot.rangeEnd = snapshot.rangeStart + test.rangeSeconds;
        snapshot.observedSeconds = test.observed;
        EXPECT_DOUBLE_EQ(ExportReviewSheet::observedFraction(snapshot), test.expected)
            << test.rangeSeconds << " " << test.observed;
    }

    // "mail" has model version 5 but lists versions 6 and 7. The list decides when it isn't empty,
    // so the note about earlier readings stays away.
    ExportReviewSheet verified(
        review(JoulemarksModel::ExportFormat::json, {app("editor", 7), app("mail", 5, {6, 7})}), {}, true);
    EXPECT_FALSE(showsTextStarting(verified, earlierReadingsNote));
    EXPECT_TRUE(textsOf(verified).contains("All 2 in this window"));
    ExportReviewSheet earlier(
        review(JoulemarksModel::ExportFormat::commaSeparatedText, {app("editor", 7), app("old", 5)}), {},
        true);
    EXPECT_TRUE(showsTextStarting(earlier, earlierReadingsNote))
        << "an empty version list falls back to version 5";
    // The reverse case: the app's own version is 7, but a single 5 in its list is enough to bring
    // up the note.
    ExportReviewSheet mixed(review(JoulemarksModel::ExportFormat::json, {app("mixed", 7, {5, 7})}), {}, true);
    EXPECT_TRUE(showsTextStarting(mixed, earlierReadingsNote));
}

// Opens a real sheet and counts what it reports, so that the tests can check both which signal was
// sent and whether the sheet was still visible at that moment.
class SheetKeys : public ::testing::Test {
protected:
    // Read anew on each question from the sheet, so a test can change the answer while the sheet
    // is open.
    bool allowed = false;
    int cancels = 0;
    int choices = 0;
    // Starts as true so that a later false can only come from a signal handler that ran after the
    // sheet was hidden.
    bool visibleWhenReported = true;

    std::unique_ptr<ExportReviewSheet> open(bool startsCollection)
    {
        auto sheet = std::make_unique<ExportReviewSheet>(
            review(JoulemarksModel::ExportFormat::json),
            [this](const JoulemarksExportReview&) { return allowed; }, startsCollection);
        // Captures the plain pointer because ownership leaves this function with the returned
        // unique_ptr. The handlers also write to the fixture, so the sheet mustn't outlive it;
        // each test holds it in a local variable.
        QObject::connect(sheet.get(), &ExportReviewSheet::cancelled, [this, raw = sheet.get()] {
            ++cancels;
            visibleWhenReported = raw->isVisible();
        });
        QObject::connect(sheet.get(), &ExportReviewSheet::destinationChosen, [this, raw = sheet.get()] {
            ++choices;
            visibleWhenReported = raw->isVisible();
        });
        sheet->show();
        return sheet;
    }
};

TEST_F(SheetKeys, EscapeCancelsAfterTheSheetHasClosed)
{
    auto sheet = open(true);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(choices, 0);
    EXPECT_FALSE(visibleWhenReported);
    // The sheet has already closed itself. A second close must not count as another cancel.
    sheet->close();
    EXPECT_EQ(cancels, 1) << "reported once";
}

TEST_F(SheetKeys, ReturnChoosesTheDestinationOnlyWhileTheModelAllowsIt)
{
    auto sheet = open(true);
    // allowed is still false, so the button is disabled, and Return neither chooses a destination
    // nor closes the sheet.
    EXPECT_FALSE(sheet->chooseButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(choices, 0);
    EXPECT_TRUE(sheet->isVisible());

    allowed = true; // the model changed; Return asks again, even with Cancel focused
    sheet->cancelButton()->setFocus();
    // The key goes to the Cancel button itself, yet it has to count as a choice and leave cancels
    // at 0.
    QTest::keyClick(sheet->cancelButton(), Qt::Key_Return);
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(visibleWhenReported) << "the export may start only once the sheet is gone";
}

TEST_F(SheetKeys, AWindowThatDrivesNothingNeverDisablesTheButton)
{
    // The model check still answers false here. With startsCollection off that answer doesn't
    // disable the button, and a click goes through.
    auto sheet = open(false);
    EXPECT_TRUE(sheet->chooseButton()->isEnabled());
    QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(choices, 1);
}

TEST(ExportReviewSheetScreenshots, LightAndDarkJSONAndCSV)
{
    // Creates the folder first, since saving an image doesn't create missing directories.
    QDir().mkpath(JOULEMARKS_TEST_BINARY_DIR "/screenshots");
    for (auto format :
        {JoulemarksModel::ExportFormat::json, JoulemarksModel::ExportFormat::commaSeparatedText}) {
        // "old" has version 5 and no list, so the pictures include the note about earlier
        // readings.
        ExportReviewSheet sheet(
            review(format, {app("editor", 7), app("old", 5)}),
            [](const JoulemarksExportReview&) { return true; }, true);
        sheet.show();
        for (bool dark : {false, true}) {
            Theme::instance().setDark(dark);
            QCoreApplication::processEvents(); // the new palette reaches the widgets as events
            QString name = QStringLiteral(JOULEMARKS_TEST_BINARY_DIR "/screenshots/export-review-%1-%2.png")
                               .arg(format == JoulemarksModel::ExportFormat::json ? "json" : "csv",
                                   dark ? "dark" : "light");
            EXPECT_TRUE(sheet.grab().save(name));
        }
        // The theme is one shared object, so it is set back to light for the next format and for
        // tests that run later in the same process.
        Theme::instance().setDark(false);
    }
}

} // namespace
} // namespace jm
