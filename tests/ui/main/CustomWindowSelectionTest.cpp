// The custom window sheet's selection rules, on timelines built in the test.

#include "ui/main/CustomWindowSelection.h"
#include "ui/common/DateText.h"

#include <gtest/gtest.h>

namespace jm {
namespace {

// 2025-06-15 10:00:00 UTC.
constexpr double tenOClock = 1'749'981'600;

// Hours and minutes are offsets from 10:00 UTC and may go outside the timeline: at(9, 0) is 3600
// seconds before tenOClock, and at(10, 5, 30) is 330 seconds after it.
Date at(double hours, double minutes, double seconds = 0)
{
    return Date::fromUnixSeconds(tenOClock + (hours - 10) * 3600 + minutes * 60 + seconds);
}

// Minute columns from `first` for `count` minutes; every other one without a level.
std::vector<BatteryTimelineColumn> minuteColumns(Date first, int count)
{
    // Neighbouring columns share an edge, because the end of one is computed by the same
    // expression as the start of the next. The list therefore runs without gaps from `first` to
    // `first` plus `count` minutes.
    std::vector<BatteryTimelineColumn> columns;
    for (int index = 0; index < count; ++index) {
        // Odd columns stay empty, so in threeHours the last one, index 179 from 12:59 to 13:00,
        // has no level. The cases that expect exactly that minute also show that a column without
        // a level can still be selected.
        std::optional<double> level;
        if (index % 2 == 0)
            level = 0.5;
        columns.push_back({first + index * 60.0, first + (index + 1) * 60.0, level});
    }
    return columns;
}

// Three hours of minute columns, 10:00 to 13:00.
const std::vector<BatteryTimelineColumn> threeHours = minuteColumns(at(10, 0), 180);

TEST(CustomWindowSelection, TheEffectiveSelectionIsClampedIntoTheTimelineAndWidenedToAMinute)
{
    struct Case {
        const char* what;
        std::optional<DateRange> stored;
        std::optional<DateRange> expected;
    };
    // Widening prefers to move the end: 10:05:00 to 10:05:30 keeps its start and ends at 10:06. At
    // 12:59:45 to 13:00 there is no room after the end, so the start goes back to 12:59 instead. A
    // range wholly outside becomes the timeline's nearest minute.
    const Case cases[] = {
        {"before the timeline", DateRange {at(9, 0), at(9, 30)}, DateRange {at(10, 0), at(10, 1)}},
        {"after the timeline", DateRange {at(14, 0), at(15, 0)}, DateRange {at(12, 59), at(13, 0)}},
        {"thirty seconds inside", DateRange {at(10, 5), at(10, 5, 30)}, DateRange {at(10, 5), at(10, 6)}},
        {"half a minute at the end", DateRange {at(12, 59, 45), at(13, 0)},
            DateRange {at(12, 59), at(13, 0)}},
        {"inside, kept whole", DateRange {at(10, 5, 12.25), at(11, 0, 7)},
            DateRange {at(10, 5, 12.25), at(11, 0, 7)}},
        {"across the whole timeline", DateRange {at(8, 0), at(16, 0)}, DateRange {at(10, 0), at(13, 0)}},
        {"no selection", std::nullopt, std::nullopt},
    };
    for (const auto& test : cases)
        EXPECT_EQ(effectiveCustomSelection(test.stored, threeHours), test.expected) << test.what;

    EXPECT_FALSE(effectiveCustomSelection(DateRange {at(10, 0), at(11, 0)}, {})) << "no timeline";
    // A copy is swapped, since the other tests share threeHours. The list now starts at 12:59 and
    // its last column ends at 10:01, so its bounds would run backwards.
    auto reversed = threeHours;
    std::swap(reversed.front(), reversed.back());
    EXPECT_FALSE(timelineBounds(reversed)) << "a list that ends before it starts has no bounds";
    EXPECT_FALSE(effectiveCustomSelection(DateRange {at(10, 0), at(11, 0)}, reversed));
}

TEST(CustomWindowSelection, TheFieldsAcceptOnlyTimesThatKeepAMinuteApart)
{
    std::optional<DateRange> selection = DateRange {at(10, 20), at(11, 0)};
    // Each field's range depends on the other bound: Start may go from the timeline's start to
    // 11:00 minus a minute, and End from 10:20 plus a minute to the timeline's end.
    EXPECT_EQ(startDateRange(selection, threeHours), (DateRange {at(10, 0), at(10, 59)}));
    EXPECT_EQ(endDateRange(selection, threeHours), (DateRange {at(10, 21), at(13, 0)}));
    EXPECT_EQ(startFieldDate(selection, threeHours), at(10, 20));
    EXPECT_EQ(endFieldDate(selection, threeHours), at(11, 0));

    // Without a selection the fields span the timeline and show its ends.
    EXPECT_EQ(startDateRange(std::nullopt, threeHours), (DateRange {at(10, 0), at(12, 59)}));
    EXPECT_EQ(endDateRange(std::nullopt, threeHours), (DateRange {at(10, 1), at(13, 0)}));
    EXPECT_EQ(startFieldDate(std::nullopt, threeHours), at(10, 0));
    EXPECT_EQ(endFieldDate(std::nullopt, threeHours), at(13, 0));

    struct Case {
        const char* what;
        bool start; // typed into Start, else into End
        Date typed;
        DateRange expected;
    };
    // Results are not written back to `selection`, so each row starts again from 10:20 to 11:00.
    // The bound that was not typed must come back unchanged; only the typed one is moved into its
    // field's range.
    const Case cases[] = {
        {"a Start past End minus a minute moves back", true, at(11, 30), {at(10, 59), at(11, 0)}},
        {"a Start before the timeline stops at its start", true, at(9, 0), {at(10, 0), at(11, 0)}},
        {"a Start keeps its seconds", true, at(10, 30, 17.5), {at(10, 30, 17.5), at(11, 0)}},
        {"an End before Start plus a minute moves forward", false, at(10, 0), {at(10, 20), at(10, 21)}},
        {"an End after the timeline stops at its end", false, at(14, 0), {at(10, 20), at(13, 0)}},
    };
    for (const auto& test : cases) {
        auto written = test.start ? setCustomStart(test.typed, selection, threeHours)
                                  : setCustomEnd(test.typed, selection, threeHours);
        EXPECT_EQ(written, test.expected) << test.what;
    }
    // The missing bound comes from what the End field shows without a selection, 13:00, so typing
    // one time is enough to make a full range.
    EXPECT_EQ(setCustomStart(at(11, 0), std::nullopt, threeHours), (DateRange {at(11, 0), at(13, 0)}))
        << "without a selection the End is the timeline's end";
    EXPECT_FALSE(setCustomStart(at(11, 0), selection, {})) << "nothing happens without a timeline";
    EXPECT_FALSE(setCustomEnd(at(11, 0), selection, {}));
}

TEST(CustomWindowSelection, PresetsKeepTheEndWhereTheyCanAndStayInsideTheTimeline)
{
    std::optional<DateRange> endingEarly = DateRange {at(10, 5), at(10, 20)};
    // Thirty minutes ending at 10:20 would start at 9:50, before the timeline. The length wins
    // over the end here: the range starts at 10:00 and its end moves on to 10:30.
    EXPECT_EQ(selectCustomDuration(30, endingEarly, threeHours), (DateRange {at(10, 0), at(10, 30)}));
    // With no selection the preset counts back from the timeline's end, 13:00.
    EXPECT_EQ(selectCustomDuration(30, std::nullopt, threeHours), (DateRange {at(12, 30), at(13, 0)}));
    // Only the start moves when there is room before the end: 12:00 stays and the start goes from
    // 11:00 to 11:50.
    EXPECT_EQ(selectCustomDuration(10, DateRange {at(11, 0), at(12, 0)}, threeHours),
        (DateRange {at(11, 50), at(12, 0)}));
    EXPECT_EQ(selectCustomDuration(60, DateRange {at(11, 0), at(12, 0)}, threeHours),
        (DateRange {at(11, 0), at(12, 0)}));
    // Nine columns make nine minutes, so ten cannot fit. The preset is refused, not shortened to
    // what there is.
    EXPECT_FALSE(selectCustomDuration(10, endingEarly, minuteColumns(at(10, 0), 9)))
        << "a timeline shorter than the preset";
    EXPECT_TRUE(selectCustomDuration(10, endingEarly, minuteColumns(at(10, 0), 10))) << "exactly as long";

    EXPECT_EQ(customDurationTitle(60), "1h");
    EXPECT_EQ(customDurationTitle(20), "20m");
    // The title turns 60 minutes into an hour, while the help and the accessibility label keep
    // counting in minutes.
    EXPECT_EQ(customDurationHelp(60), "Select 60 minutes ending at the current selection's end");
    EXPECT_EQ(customDurationAccessibilityLabel(60), "Select a 60-minute interval");
}

TEST(CustomWindowSelection, ASingleMinuteTimelineGivesSingleInstantFieldsAndNoPreset)
{
    auto single = minuteColumns(at(11, 0), 1);
    // Ranges before, within and around the only column all give that whole column, since it is
    // exactly the minimum length.
    for (auto stored : {DateRange {at(9, 0), at(9, 1)}, DateRange {at(11, 0, 20), at(11, 0, 40)},
             DateRange {at(10, 0), at(12, 0)}})
        EXPECT_EQ(effectiveCustomSelection(stored, single), (DateRange {at(11, 0), at(11, 1)}));
    std::optional<DateRange> selection = DateRange {at(11, 0), at(11, 1)};
    // The range has one allowed instant: the earliest Start is 11:00, and the latest is 11:01
    // minus a minute, 11:00 again.
    EXPECT_EQ(startDateRange(selection, single), (DateRange {at(11, 0), at(11, 0)}));
    EXPECT_EQ(endDateRange(selection, single), (DateRange {at(11, 1), at(11, 1)}));
    for (int minutes : customDurationPresets)
        EXPECT_FALSE(selectCustomDuration(minutes, selection, single)) << minutes;

    // Shorter than a minute: no fields, no effective selection, but still bounds for the chart.
    std::vector<BatteryTimelineColumn> halfMinute = {{at(11, 0), at(11, 0, 30), 0.4}};
    EXPECT_TRUE(timelineBounds(halfMinute));
    // The selection is a full minute and overlaps the column, so it is the timeline's thirty
    // seconds that rule out a result.
    EXPECT_FALSE(effectiveCustomSelection(selection, halfMinute));
    EXPECT_FALSE(startDateRange(selection, halfMinute));
    EXPECT_FALSE(endDateRange(selection, halfMinute));
}

TEST(CustomWindowSelection, ALoadFitsTheRangeToTheNewColumns)
{
    // Fitting cuts off the part outside the timeline and keeps the end, 10:30.
    EXPECT_EQ(fittedCustomSelection(DateRange {at(9, 0), at(10, 30)}, threeHours),
        (DateRange {at(10, 0), at(10, 30)}));
    EXPECT_EQ(fittedCustomSelection(DateRange {at(10, 5), at(10, 5, 20)}, threeHours),
        (DateRange {at(10, 5), at(10, 5, 20)}))
        << "shorter than a minute is kept; reading widens it";
    EXPECT_EQ(fittedCustomSelection(DateRange {at(14, 0), at(15, 0)}, threeHours),
        (DateRange {at(12, 59), at(13, 0)}))
        << "nothing inside: the last column";
    // Fitting differs from the effective selection here: a range before the timeline goes to the
    // last column, not to the first minute.
    EXPECT_EQ(fittedCustomSelection(DateRange {at(8, 0), at(9, 0)}, threeHours),
        (DateRange {at(12, 59), at(13, 0)}));
    EXPECT_FALSE(fittedCustomSelection(DateRange {at(10, 0), at(11, 0)}, {}));
}

TEST(CustomWindowSelection, TheCardShowsSecondsOnlyWhereABoundHasThemAndDatesAcrossDays)
{
    EXPECT_EQ(customSelectionTitle(std::nullopt), "Select an interval");
    EXPECT_EQ(customSelectionDetail(std::nullopt), "Click or drag across the chart");
    EXPECT_EQ(customSelectionTitle(DateRange {at(10, 5), at(10, 35)}), "30m selected");
    // The title drops the leftover seconds: 90 minutes and 30 seconds read as 1h 30m.
    EXPECT_EQ(customSelectionTitle(DateRange {at(10, 5), at(11, 35, 30)}), "1h 30m selected");
    // The optional second argument supplies the wording of the duration, so the same range can be
    // read out in full words.
    EXPECT_EQ(customSelectionTitle(DateRange {at(10, 5), at(11, 35, 30)}, spokenDuration),
        "1 hour, 30 minutes selected");

    // Expected texts are built with dateText, so the test holds in whatever locale and time zone
    // it runs.
    auto time = [](Date date, TimeStyle style) { return *dateText(date, DateStyle::omitted, style); };
    auto dated = [](Date date, TimeStyle style) { return *dateText(date, DateStyle::abbreviated, style); };
    // Days are compared in local time while at() counts in UTC. If local midnight fell between the
    // two, the text would carry dates and the comparisons below would not apply, so the test stops
    // here.
    ASSERT_TRUE(isSameLocalDay(at(10, 5), at(10, 35))) << "the test expects both on one local day";
    EXPECT_EQ(customSelectionDetail(DateRange {at(10, 5), at(10, 35)}),
        time(at(10, 5), TimeStyle::shortened) + "\u2013" + time(at(10, 35), TimeStyle::shortened));
    EXPECT_EQ(customSelectionDetail(DateRange {at(10, 5), at(10, 35, 30)}),
        time(at(10, 5), TimeStyle::standard) + "\u2013" + time(at(10, 35, 30), TimeStyle::standard))
        << "one bound with seconds shows seconds on both";
    EXPECT_EQ(customSelectionDetail(DateRange {at(10, 5, 0.0005), at(10, 35)}),
        time(at(10, 5), TimeStyle::shortened) + "\u2013" + time(at(10, 35), TimeStyle::shortened))
        << "half a millisecond is no second";
    // A day later the clock time is the same, so without dates the two ends could not be told
    // apart.
    Date nextDay = at(10, 5) + 86'400;
    EXPECT_EQ(customSelectionDetail(DateRange {at(10, 5), nextDay}),
        dated(at(10, 5), TimeStyle::shortened) + "\u2013" + dated(nextDay, TimeStyle::shortened));
}

} // namespace
} // namespace jm
