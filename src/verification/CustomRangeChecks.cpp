/*
 * Checks how a pair of dates becomes an analysis window, both when typed and when dragged over a
 * timeline. Typed pairs go to the model's own validation with the shared base instant as the
 * present, and the answers are compared bit for bit. The drag check builds its columns from real
 * Berlin calendar days, because days around a clock change do not last 24 hours. Each expectation
 * goes through `require`, and `fail` covers fixtures that could not be built.
 */
#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"
#include "verification/PresentationSteps.h"
#include "verification/VerificationError.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace jm::CoreVerifier::presentation {
namespace {

// 30 days of 86400 seconds. A start even one second older must be moved up to exactly this
// distance before the present.
constexpr double retainedSeconds = 2592000;

// Equal to the last bit: a range that was rounded even by a fraction of a second differs.
bool isExactly(const std::optional<DateRange>& range, Date lower, Date upper)
{
    // Comparing the raw 64-bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal.
    auto bits = [](Date date) { return std::bit_cast<std::uint64_t>(date.secondsSinceReference()); };
    return range && bits(range->lowerBound) == bits(lower) && bits(range->upperBound) == bits(upper);
}

std::optional<DateRange> validated(Date start, Date end)
{
    return JoulemarksModel::validatedCustomRange(start, end, baseInstant());
}

// Local midnight of the calendar day in the calendar, checked by what the calendar reads there.
std::optional<Date> localMidnight(const LocalCalendar& calendar, int year, int month, int day)
{
    // Noon UTC is 13:00 or 14:00 in Berlin, so the probe lies well inside the wanted local day,
    // far from either midnight.
    auto containing = calendar.interval(CalendarUnit::day, utcInstant(year, month, day, 12));
    if (!containing)
        return std::nullopt;
    auto clock = calendar.reading(containing->start);
    if (!clock || clock->year != year || clock->month != month || clock->day != day || clock->hour != 0
        || clock->minute != 0 || clock->second != 0)
        return std::nullopt;
    return containing->start;
}

// The calendar's next local midnight: one day later by the calendar, however long that day is.
std::optional<Date> dayAfter(const LocalCalendar& calendar, std::optional<Date> midnight)
{
    // An absent midnight passes straight through, so calls can be chained and the caller tests all
    // the results once at the end.
    if (!midnight)
        return std::nullopt;
    auto day = calendar.interval(CalendarUnit::day, *midnight);
    if (!day || day->start != *midnight)
        return std::nullopt;
    return day->end;
}

} // namespace

void verifyTypedExactRanges()
{
    const Date b = baseInstant();
    for (int minutes : {10, 20}) {
        // With 10 minutes the range runs from b - 637 to b - 37, so rounding either end to a whole
        // minute counted from b would show.
        Date end = b - 37;
        Date start = end - 60.0 * minutes;
        require(isExactly(validated(start, end), start, end),
            "A typed exact interval snapped its partial-minute endpoints.");
    }
    for (double invalid : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()}) {
        Date date = Date::fromUnixSeconds(invalid);
        require(
            !validated(date, b) && !validated(b, date), "An invalid typed date became an analysis window.");
    }
    require(isExactly(validated(b - retainedSeconds - 1, b + 1), b - retainedSeconds, b),
        "An exact range exceeded retained history or the present.");
    // Only the width of 60 seconds is pinned here, not which of the two typed ends is kept.
    auto reversed = validated(b, b - 60);
    require(reversed.has_value(), "A reversed typed range did not produce a safe minimum interval.");
    require(reversed->upperBound - reversed->lowerBound == 60,
        "A reversed typed range lost the one-minute minimum.");
}

LocalCalendar verifyDaylightSavingDrag()
{
    auto berlin = LocalCalendar::named("Europe/Berlin");
    if (!berlin)
        fail("The calendar fixture could not load its public time-zone data.");

    // The day before each 2026 clock change in Berlin, and how long it and the next day last.
    struct Case {
        int month;
        int day;
        double hours;
    };
    // The clocks change on 29 March and 25 October, the second day of each pair: 24 + 23 = 47
    // hours and 24 + 25 = 49 hours.
    for (auto [month, day, hours] : {Case {3, 28, 47}, Case {10, 24, 49}}) {
        auto start = localMidnight(*berlin, 2026, month, day);
        auto day2 = dayAfter(*berlin, start);
        auto day3 = dayAfter(*berlin, day2);
        if (!start || !day2 || !day3)
            fail("The daylight-saving calendar fixture could not be created.");
        std::vector<BatteryTimelineColumn> columns {{*start, *day2, 0.8}, {*day2, *day3, 0.7}};
        // The drag starts and ends one second inside the outer columns and must widen to their
        // edges. In March that gives 47 * 3600 = 169200 seconds, where two assumed 24-hour days
        // would give 172800.
        auto result = snapTimelineSelection(*start + 1, *day3 - 1, columns);
        require(
            result && result->first == *start && result->second == *day3 && *day3 - *start == hours * 3600,
            "A daylight-saving drag invented 24-hour days or lost a recorded column boundary.");
    }
    return *berlin;
}

} // namespace jm::CoreVerifier::presentation
