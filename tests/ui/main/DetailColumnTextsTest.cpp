/*
 * Checks the wording a window of recorded usage gets: the notice about it, the banners, the
 * failure description, the coverage label and the range text. Data starts in a DashboardSnapshot,
 * usually the hour from wellObservedHour with one or two fields changed, and reaches the text
 * functions through a DetailColumnInput that holds a pointer to it. The notice test builds both
 * objects afresh for each case, while the banner and coverage tests share the fixture's pair and
 * refill it through with(). Locale and time zone are fixed for the length of a test, because
 * number grouping and clock times end up in the compared strings.
 */
#include "ui/main/DetailColumnTexts.h"

#include "base/TimeZoneScope.h"
#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/text/LocaleScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace jm {
namespace {

// 2023-11-14 10:00:00 UTC, on a whole minute.
const Date tenOClock = Date::fromUnixSeconds(1'699'956'000);

// An hour's window, read 30 s before its end, with 50 of its 60 minutes observed: nothing to tell.
DashboardSnapshot wellObservedHour()
{
    // The numbers sit just inside the limits tested below: 3000 of 3600 s is about 83 %, over the
    // 80 % mark, and a newest reading 30 s old is well under 600 s. A case can therefore break one
    // rule at a time without setting off another.
    DashboardSnapshot snapshot;
    snapshot.rangeStart = tenOClock;
    snapshot.rangeEnd = tenOClock + 3600;
    snapshot.latestSampleAt = snapshot.rangeEnd - 30;
    snapshot.sampleCount = 40;
    snapshot.observedSeconds = 3000;
    return snapshot;
}

class DetailColumnTextsTest : public ::testing::Test {
protected:
    // Sets only the collection state. The dashboard pointer is filled by with(), so a test calls
    // that before it asks for a text that reads the snapshot.
    DetailColumnTextsTest() { input.collectionState = CollectionState::collecting(); }

    // Copies the argument into the fixture and points the input at that copy, so the pointer stays
    // good for the whole test. Later edits to the caller's snapshot don't show until with() is
    // called again. The other input fields keep their values between calls.
    DetailColumnInput& with(const DashboardSnapshot& shown)
    {
        snapshot = shown;
        input.dashboard = &snapshot;
        return input;
    }

    // Declared ahead of the data so that locale and zone are in force before the members below are
    // built, and are released after those are gone.
    testing::LocaleScope locale {"en_US"};
    testing::TimeZoneScope zone {"UTC"};
    DashboardSnapshot snapshot = wellObservedHour();
    DetailColumnInput input;
};

TEST_F(DetailColumnTextsTest, WindowNoticeTakesTheFirstRuleThatDecides)
{
    // 2879 s is 47 minutes 59 seconds, and 2879 / 3600 is 79.97 %: one second short of the 2880 s
    // that make exactly 80 %.
    const std::string recorded79
        = "Recorded " + compactDuration(2879) + " of this window. Earlier usage cannot be reconstructed.";
    const std::string heard79
        = "Recorded 47 minutes, 59 seconds of this window. Earlier usage cannot be reconstructed.";
    // Each case edits a fresh input and snapshot through its change function, then names the
    // notice it expects; nullopt means that no notice is shown.
    struct Case {
        const char* name;
        std::function<void(DetailColumnInput&, DashboardSnapshot&)> change;
        std::optional<Notice> expected;
    };
    const std::vector<Case> cases = {
        {"nothing to tell", [](auto&, auto&) {}, std::nullopt},
        {"a visible refresh hides even a pause",
            [](auto& in, auto& s) {
                // Three rules compete here: loading, a pause and gaps. Loading has to win and
                // silence the other two, so no notice appears while a refresh is visible.
                in.dashboardLoading = true;
                in.collectionState = CollectionState::paused("Collection stopped");
                s.gaps = 3;
            },
            std::nullopt},
        {"paused",
            [](auto& in, auto&) { in.collectionState = CollectionState::paused("Collection stopped"); },
            Notice {"Collection stopped. Retained results remain available.", "pause.circle",
                ThemeColour::orange}},
        {"paused with an empty reason",
            [](auto& in, auto&) { in.collectionState = CollectionState::paused(""); },
            Notice {". Retained results remain available.", "pause.circle", ThemeColour::orange}},
        {"unavailable",
            [](auto& in, auto&) {
                in.collectionState = CollectionState::unavailable("History is unavailable");
            },
            Notice {"History is unavailable. Retained results may be incomplete.", "exclamationmark.triangle",
                ThemeColour::orange}},
        {"unavailable under a banner falls through to the data",
            [](auto& in, auto& s) {
                // The banner already carries this reason, so the notice doesn't say it twice. The
                // gap is there to prove that the later rules still run instead of the search
                // ending with no notice.
                in.collectionState = CollectionState::unavailable("History is unavailable");
                in.bannerMessage = "History is unavailable";
                s.gaps = 1;
            },
            Notice {"One recording gap in this window. Missing periods are excluded from the results.",
                "chart.xyaxis.line", ThemeColour::orange}},
        {"starting without samples",
            [](auto& in, auto& s) {
                // The starting state matters only together with zero samples; the next case keeps
                // the 40 samples and expects silence.
                in.collectionState = CollectionState::starting();
                s.sampleCount = 0;
            },
            Notice {"Collecting the first private readings. History appears as it is recorded.", "clock",
                ThemeColour::blue}},
        {"starting with samples is like collecting",
            [](auto& in, auto&) { in.collectionState = CollectionState::starting(); }, std::nullopt},
        {"collecting without samples",
            [](auto&, auto& s) {
                // With no samples at all, a missing newest reading is no cause for a warning. The
                // case further down that keeps its samples but loses latestSampleAt does warn.
                s.sampleCount = 0;
                s.latestSampleAt.reset();
            },
            std::nullopt},
        {"newest reading exactly 600 s before the end",
            [](auto&, auto& s) { s.latestSampleAt = s.rangeEnd - 600; }, std::nullopt},
        {"newest reading 600.5 s before the end",
            [](auto&, auto& s) { s.latestSampleAt = s.rangeEnd - 600.5; },
            Notice {"No recent reading near this window's end. Results cover the retained observations only.",
                "clock.badge.exclamationmark", ThemeColour::orange}},
        {"samples but no newest reading", [](auto&, auto& s) { s.latestSampleAt.reset(); },
            Notice {"No recent reading near this window's end. Results cover the retained observations only.",
                "clock.badge.exclamationmark", ThemeColour::orange}},
        {"many gaps, grouped", [](auto&, auto& s) { s.gaps = 1234; },
            Notice {"1,234 recording gaps in this window. Missing periods are excluded from the results.",
                "chart.xyaxis.line", ThemeColour::orange}},
        {"exactly 80 % observed", [](auto&, auto& s) { s.observedSeconds = 2880; }, std::nullopt},
        {"just below 80 % observed", [](auto&, auto& s) { s.observedSeconds = 2879; },
            Notice {recorded79, "clock", ThemeColour::blue, heard79}},
        {"an empty span still tells what was recorded",
            [](auto&, auto& s) {
                // A span of zero gives no share to compare with 80 %, yet the recorded time is
                // still told. The newest reading stays 30 s before the end, so the recency rule
                // doesn't step in first.
                s.rangeStart = s.rangeEnd;
                s.observedSeconds = 2879;
            },
            Notice {recorded79, "clock", ThemeColour::blue, heard79}},
        {"an invalid observed time",
            [](auto&, auto& s) { s.observedSeconds = std::numeric_limits<double>::quiet_NaN(); },
            Notice {"Recorded " + compactDuration(std::numeric_limits<double>::quiet_NaN())
                    + " of this window. Earlier usage cannot be reconstructed.",
                "clock", ThemeColour::blue,
                "Recorded Unavailable of this window. Earlier usage cannot be reconstructed."}},
    };
    for (const auto& c : cases) {
        DashboardSnapshot shown = wellObservedHour();
        DetailColumnInput given;
        given.collectionState = CollectionState::collecting();
        c.change(given, shown);
        // Points at the snapshot of this pass, which lives as long as the input does, so no case
        // sees the edits of the one before.
        given.dashboard = &shown;
        auto notice = windowNotice(given);
        // Compares presence first and without stopping the test, so one failing case doesn't hide
        // the rest. The condition below then keeps an empty optional from being dereferenced.
        EXPECT_EQ(notice.has_value(), c.expected.has_value()) << c.name;
        if (notice && c.expected) {
            EXPECT_EQ(notice->message, c.expected->message) << c.name;
            EXPECT_EQ(notice->symbol, c.expected->symbol) << c.name;
            EXPECT_EQ(notice->tint, c.expected->tint) << c.name;
        }
    }
}

TEST_F(DetailColumnTextsTest, BannersKeepTheirOrderAndTheFailureDescriptionAvoidsRepeatingTheBanner)
{
    with(wellObservedHour());
    input.bannerMessage = "Collection stopped";
    input.exportMessage = "Saved report.json";
    // Both messages are set at this point, and the banner message outranks the export message.
    // Clearing it below lets the export message through, with its own symbol and colour.
    EXPECT_EQ(firstBanner(input),
        (Notice {"Collection stopped", "exclamationmark.triangle.fill", ThemeColour::orange}));
    input.bannerMessage.reset();
    EXPECT_EQ(
        firstBanner(input), (Notice {"Saved report.json", "checkmark.circle.fill", ThemeColour::green}));
    input.enhancedMessage = "Enhanced detail is ready";
    input.selectionNotice = "That application is no longer in this window";
    EXPECT_EQ(enhancedBanner(input)->symbol, "waveform.path.ecg.rectangle");
    EXPECT_EQ(selectionBanner(input), (Notice {*input.selectionNotice, "info.circle", ThemeColour::blue}));

    // bannerMessage was cleared above, so the stored failure text is used as it is. Once the
    // banner says the same sentence, the description switches to the advice to try again.
    input.dashboardMessage = "Private history could not be read.";
    EXPECT_EQ(failureDescription(input), "Private history could not be read.");
    input.bannerMessage = "Private history could not be read.";
    EXPECT_EQ(failureDescription(input), "Try again to load the selected window.");
}

TEST_F(DetailColumnTextsTest, CoverageLabelAndExplanation)
{
    DashboardSnapshot shown = wellObservedHour();
    // 5000 of 3600 s would be 139 %. The label stops at 100 %, while the explanation still quotes
    // the full 5000 s.
    shown.observedSeconds = 5000; // more than the span
    // A count of one checks the singular forms, "1 reading" and "1 brief enhanced capture".
    shown.sampleCount = 1;
    shown.enhancedSampleCount = 1;
    with(shown);
    EXPECT_EQ(observationCoverageText(input), "Observed 100%");
    EXPECT_EQ(coverageExplanation(input),
        "Joulemarks observed " + compactDuration(5000)
            + " of this window and retained 1 reading. These include 1 brief enhanced capture. Periods "
              "without reliable readings are excluded, and earlier usage cannot be reconstructed.");

    shown.sampleCount = 1234;
    shown.enhancedSampleCount = 0;
    // A negative time is shown as 0 %, not as a negative share. Its duration wording isn't pinned,
    // which is why the explanation is searched for a fragment that starts after it.
    shown.observedSeconds = -5;
    with(shown);
    EXPECT_EQ(observationCoverageText(input), "Observed 0%");
    EXPECT_NE(
        coverageExplanation(input).find(" retained 1234 readings. Only standard activity was recorded; GPU "
                                        "and network details require enhanced captures. Periods"),
        std::string::npos)
        << coverageExplanation(input);

    // Zero samples replace the percentage with words, even though observedSeconds still holds a
    // number.
    shown.sampleCount = 0;
    with(shown);
    EXPECT_EQ(observationCoverageText(input), "No observations");
    // A load failure outranks the lack of samples, in the label and in the explanation. It is set
    // on the input directly, so the snapshot still has zero samples.
    input.dashboardMessage = "Private history could not be read.";
    EXPECT_EQ(observationCoverageText(input), "Unavailable");
    EXPECT_EQ(coverageExplanation(input),
        "The selected window couldn't load. Use Try again to read its retained history.");
}

TEST_F(DetailColumnTextsTest, RangeTextShowsSecondsOnlyForACustomWindowOffTheMinute)
{
    auto range = [](Date start, Date end) {
        DashboardSnapshot shown;
        shown.rangeStart = start;
        shown.rangeEnd = end;
        return shown;
    };
    // Builds the expected text from dateText itself, so the tests pin which date and time styles
    // are chosen and the en dash between the ends, not how a platform spells a time.
    auto joined = [](Date start, Date end, DateStyle date, TimeStyle time) {
        return *dateText(start, date, time) + "\u2013" + *dateText(end, date, time);
    };
    // 10:00:30 to 10:15:00. One end off the minute is enough: in a custom window both ends then
    // show seconds, while the fifteen-minute window drops them for the same two times.
    Date halfPast = tenOClock + 30;
    Date quarterPast = tenOClock + 900;
    EXPECT_EQ(windowRangeText(range(halfPast, quarterPast), AnalysisWindow::custom),
        joined(halfPast, quarterPast, DateStyle::omitted, TimeStyle::standard));
    EXPECT_EQ(windowRangeText(range(halfPast, quarterPast), AnalysisWindow::fifteenMinutes),
        joined(halfPast, quarterPast, DateStyle::omitted, TimeStyle::shortened));
    EXPECT_EQ(windowRangeText(range(tenOClock, quarterPast), AnalysisWindow::custom),
        joined(tenOClock, quarterPast, DateStyle::omitted, TimeStyle::shortened));

    // 13.5 hours after 10:00 is 23:30, and an hour later it is 00:30 on the next day. The ends
    // fall on different days, so both carry a date.
    Date beforeMidnight = tenOClock + 13.5 * 3600;
    Date afterMidnight = beforeMidnight + 3600;
    EXPECT_EQ(windowRangeText(range(beforeMidnight, afterMidnight), AnalysisWindow::oneHour),
        joined(beforeMidnight, afterMidnight, DateStyle::abbreviated, TimeStyle::shortened));
    // Guards the comparisons above: if the two time styles gave the same text, a wrongly chosen
    // style would go unnoticed.
    EXPECT_NE(*dateText(beforeMidnight, DateStyle::omitted, TimeStyle::standard),
        *dateText(beforeMidnight, DateStyle::omitted, TimeStyle::shortened));
}

} // namespace
} // namespace jm
