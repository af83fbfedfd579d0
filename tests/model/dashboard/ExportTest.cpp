// Exporting the shown window: what a review freezes, what the save panel is asked, and the file
// that lands at the chosen place.

#include "model/dashboard/ModelFixture.h"

#include "store/ExportFile.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace jm::testing {
namespace {

std::string fileContents(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string; binary mode keeps line endings as
    // they were written.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool hasTemporaryExportFile(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The prefix is the store's own constant, and only the folder's direct entries are looked
        // at.
        if (entry.path().filename().string().starts_with(exportTemporaryPrefix))
            return true;
    }
    return false;
}

class ExportTest : public ModelTest {
protected:
    JoulemarksExportReview review(JoulemarksModel::ExportFormat format)
    {
        auto begun = model->beginExportReview(format);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // refusal the test goes on with an empty review.
        EXPECT_TRUE(begun);
        return begun.value_or(JoulemarksExportReview {});
    }
};

TEST_F(ExportTest, TheReviewedContentsLandWholeAtTheChosenPlaceUnderTheSuggestedName)
{
    using Format = JoulemarksModel::ExportFormat;
    // The label goes into the file name and spokenLabel into the panel's message; they differ for
    // 15m and 15 minutes.
    struct Case {
        Format format;
        AnalysisWindow window;
        std::string label, spokenLabel, extension, formatName;
    };
    const Case cases[] = {
        {Format::json, AnalysisWindow::fifteenMinutes, "15m", "15 minutes", "json", "JSON"},
        {Format::commaSeparatedText, AnalysisWindow::lastWeek, "Last week", "Last week", "csv", "CSV"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        model->selectWindow(test.window);
        model->refreshDashboard(0); // the first window is the one already chosen
        ASSERT_TRUE(settle());
        ASSERT_TRUE(model->canExport());
        auto reviewed = review(test.format);

        // The destination is a link to another file: the export replaces the link, and the file it
        // pointed at keeps its contents.
        auto destination = folder / ("chosen." + test.extension);
        auto target = folder / ("target-" + test.extension);
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the export starts.
        std::ofstream(target) << "keep me";
        std::filesystem::create_symlink(target, destination);
        // The environment is shared by both cases; without this the second would count two
        // requests.
        environment->requests.clear();
        environment->answer = destination.string();
        // Keeps the panel's task suspended until answerNow(), which leaves time to change the
        // window under an open panel.
        environment->holdsPanel = true;

        // The suggested name carries the time to the minute. A minute may turn while the panel
        // opens, so the times on both sides of the call are accepted.
        std::string before = JoulemarksModel::exportFileTimestamp();
        model->confirmExport(reviewed);
        EXPECT_TRUE(shown().isExporting);
        ASSERT_TRUE(spinUntil([&] { return environment->panelOpen; }));
        std::string after = JoulemarksModel::exportFileTimestamp();
        // Live measurement goes on while the panel asks; the review stays as it was.
        model->selectWindow(AnalysisWindow::oneHour);
        // settle() would not do here: it also waits for isExporting, which stays true until the
        // panel is answered.
        spinUntil([&] { return !shown().dashboardLoading; });
        environment->answerNow();
        ASSERT_TRUE(settle());

        ASSERT_EQ(environment->requests.size(), 1u);
        const auto& request = environment->requests[0];
        EXPECT_EQ(request.title, "Export selected time range");
        EXPECT_EQ(request.message,
            "Saves the " + test.formatName + " report you reviewed for the selected window ("
                + test.spokenLabel
                + "), including every application in that interval. The reviewed contents stay fixed while "
                  "live "
                  "measurement continues.");
        EXPECT_EQ(request.extension, test.extension);
        std::string prefix = "Joulemarks-" + test.label + "-", suffix = "." + test.extension;
        // For the first case the name is Joulemarks-15m-, then the timestamp, then .json.
        EXPECT_TRUE(request.suggestedName == prefix + before + suffix
            || request.suggestedName == prefix + after + suffix)
            << request.suggestedName;
        EXPECT_TRUE(
            std::regex_match(request.suggestedName, std::regex(".*-\\d{4}-\\d{2}-\\d{2}-\\d{4}\\..*")));

        EXPECT_EQ(shown().exportMessage, "Export saved to chosen." + test.extension + ".");
        EXPECT_FALSE(shown().bannerMessage);
        EXPECT_EQ(fileContents(target), "keep me");
        ASSERT_FALSE(std::filesystem::is_symlink(destination));
        // stat follows links, so the check above has to pass first; otherwise the mode read would
        // be the target's.
        struct stat status { };
        ASSERT_EQ(::stat(destination.c_str(), &status), 0);
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_FALSE(hasTemporaryExportFile(folder.path()));

        // Built from the review's own frozen values, since shown() has moved on to the one-hour
        // window by now.
        auto expected = readHistory([&](TelemetryStore& history) {
            return history.exportReport(reviewed.snapshot, reviewed.currentEvidence, reviewed.currentStates,
                reviewed.reviewedAt, reviewed.currentUptime);
        });
        std::string written = fileContents(destination);
        if (test.format == Format::json) {
            // Equal but for the moment of formatting.
            auto writtenJSON = nlohmann::json::parse(written),
                 expectedJSON = nlohmann::json::parse(expected.json);
            EXPECT_TRUE(writtenJSON.at("exportedAt").is_string());
            writtenJSON.erase("exportedAt");
            expectedJSON.erase("exportedAt");
            EXPECT_EQ(writtenJSON, expectedJSON);
        } else {
            EXPECT_EQ(written, expected.csv);
        }
        // If both windows held the same data, the comparison above could not tell a frozen review
        // from a live one.
        EXPECT_NE(reviewed.snapshot, shown().dashboard)
            << "the later window should differ from the reviewed one";
    }
}

TEST_F(ExportTest, AReviewKeepsEveryApplicationsStateAndCarriesNoReadingsWithoutEnhancedDetail)
{
    showFirstDashboard();
    auto reviewed = review(JoulemarksModel::ExportFormat::json);
    ASSERT_EQ(reviewed.snapshot, shown().dashboard);
    EXPECT_EQ(reviewed.windowLabel, "15m");
    EXPECT_EQ(reviewed.spokenWindowLabel, "15 minutes");
    EXPECT_TRUE(reviewed.currentEvidence.empty());
    ASSERT_EQ(reviewed.currentStates.size(), shown().dashboard.apps.size());
    for (const auto& app : shown().dashboard.apps)
        EXPECT_EQ(reviewed.currentStates.at(app.key), AppLiveState::unknown)
            << "no workspace snapshot was taken";

    // Only the newest review can be confirmed, and a dismissed one not at all.
    auto newer = review(JoulemarksModel::ExportFormat::commaSeparatedText);
    EXPECT_FALSE(model->canConfirmExport(reviewed));
    EXPECT_TRUE(model->canConfirmExport(newer));
    // confirmExport() sets isExporting in the caller's turn, as the test above relies on, so a
    // false value right after the call shows that the older review was refused.
    model->confirmExport(reviewed);
    EXPECT_FALSE(shown().isExporting);
    model->dismissExportReview(newer.id);
    EXPECT_FALSE(model->canConfirmExport(newer));

    // No review while the shown snapshot is not the chosen window's.
    StoreGate gate(store);
    // With the store held the one-hour read cannot finish, so the shown snapshot stays the
    // fifteen-minute one. The gate's destructor lets the store go when the test body ends, before
    // TearDown.
    gate.hold();
    model->selectWindow(AnalysisWindow::oneHour);
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->beginExportReview(JoulemarksModel::ExportFormat::json));
}

TEST_F(ExportTest, AFailedSaveShowsItsBannerUntilASaveSucceedsAndACancelSaysNothing)
{
    showFirstDashboard();
    // The folder does not exist, so no file can be made there.
    environment->answer = (folder / "missing-folder" / "report.json").string();
    model->confirmExport(review(JoulemarksModel::ExportFormat::json));
    ASSERT_TRUE(settle());
    EXPECT_EQ(shown().bannerMessage, "The export could not be saved. Your history was not changed.");
    EXPECT_FALSE(shown().exportMessage);

    environment->answer = std::nullopt; // the user cancels the panel
    model->confirmExport(review(JoulemarksModel::ExportFormat::json));
    ASSERT_TRUE(settle());
    // The banner is still the earlier failure's: a cancel neither clears it nor sets a message.
    EXPECT_EQ(shown().bannerMessage, "The export could not be saved. Your history was not changed.");
    EXPECT_FALSE(shown().exportMessage);

    environment->answer = (folder / "report.csv").string();
    model->confirmExport(review(JoulemarksModel::ExportFormat::commaSeparatedText));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(shown().bannerMessage);
    EXPECT_EQ(shown().exportMessage, "Export saved to report.csv.");
    EXPECT_TRUE(std::filesystem::exists(folder / "report.csv"));
    // Each confirmed review asked the panel once, the failed and the cancelled one included.
    EXPECT_EQ(environment->requests.size(), 3u);
}

} // namespace
} // namespace jm::testing
