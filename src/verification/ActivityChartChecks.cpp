/*
 * Checks the functions behind the activity chart: finding the bucket at an instant, reading a
 * metric from it, stepping a selection, bounding an axis and labelling an interval.
 * verifyActivityChartInspection builds one small history and hands it read-only to five checks,
 * none of which needs another's result. verifyActivityIntervalLabels works without that history,
 * using a zero-offset calendar and the Berlin calendar its caller passes in. Expected results are
 * written out by hand, and each comparison carries the message for the rule it guards.
 */
#include "ui/common/ActivityMetrics.h"
#include "ui/common/DateText.h"
#include "verification/Fixtures.h"
#include "verification/PresentationSteps.h"
#include "verification/VerificationError.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jm::CoreVerifier::presentation {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Finite, but any scaling by more than one turns it into infinity, which is what the axis check
// probes.
constexpr double largestFinite = std::numeric_limits<double>::max();
// This value cannot be negated in 64 bits, so stepping code has to look at the sign of a step
// rather than at its magnitude.
constexpr std::int64_t mostNegativeStep = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t mostPositiveStep = std::numeric_limits<std::int64_t>::max();
// The dash takes several bytes in UTF-8, so splitting code must skip its byte length, not one
// character.
constexpr const char* enDash = "\u2013";

// A bucket from b + from to b + to seconds.
AppActivityPoint bucket(double from, double to, double observed, std::optional<double> cpu, double disk,
    double wakeups, bool verified = true)
{
    const Date b = baseInstant();
    return {b + from, b + to, observed, cpu, disk, wakeups, verified};
}

// Three recorded minutes with a gap between the second and the third.
struct History {
    // The CPU value of 150 is more than one full core, and the disk value of 1500 has to read back
    // as 1.5. The bucket ends at +60 s, exactly where p1 starts, which gives the lookups a shared
    // boundary to decide.
    AppActivityPoint p0 = bucket(0, 60, 60, 150, 1500, 2);
    // The zeros are recorded values, so they must stay distinguishable from a missing reading.
    AppActivityPoint p1 = bucket(60, 120, 60, 0, 0, 0);
    AppActivityPoint p2 = bucket(180, 240, 60, 20, 1000, 1);
    std::vector<AppActivityPoint> all() const { return {p0, p1, p2}; }
};

// Whether the lookup found exactly the fixture bucket that starts where `expected` starts.
bool isBucket(const std::optional<AppActivityPoint>& found, const AppActivityPoint& expected)
{
    // Comparing starts is enough because the fixture buckets start at 0, 60 and 180 s. An empty
    // result counts as no match.
    return found && found->start == expected.start;
}

std::optional<Date> offsetDate(std::optional<double> offset)
{
    // The test is for presence, not value: an offset of 0 gives the base instant, and only an
    // absent offset gives no date.
    return offset ? std::optional(baseInstant() + *offset) : std::nullopt;
}

void verifyLookups(const History& h)
{
    const Date b = baseInstant();
    const auto points = h.all();
    // At +60 s, p0 ends and p1 starts, and the later bucket wins. At +240 s nothing follows, so p2
    // keeps its own end. +150 s lies in the gap between 120 and 180, and a NaN date matches no
    // bucket.
    require(isBucket(activityPoint(b + 60, points), h.p1) && isBucket(activityPoint(b + 240, points), h.p2)
            && !activityPoint(b + 150, points) && !activityPoint(Date::fromUnixSeconds(nan), points),
        "Chart inspection crossed an observation gap or chose the wrong shared interval boundary.");
}

void verifyValues(const History& h)
{
    // Kept in a variable so that presence is tested before the comparison with 0; a recorded zero
    // must come back as a value.
    auto wakeups = activityValue(ApplicationActivityMetric::wakeups, h.p1);
    require(activityValue(ApplicationActivityMetric::cpu, h.p0) == 150.0
            && activityValue(ApplicationActivityMetric::disk, h.p0) == 1.5 && wakeups && *wakeups == 0
            && midpoint(h.p0) == baseInstant() + 30,
        "Chart inspection changed rate units, multicore CPU load, or recorded-zero evidence.");
}

void verifyLegacyCPU(const History& h)
{
    AppActivityPoint legacy = h.p0;
    // Only the flag changes and the stored 150 stays in the copy, so the flag alone must hide the
    // CPU value. The CPU axis then falls back to 1, while disk and wakeups still read 1.5 and 2.
    legacy.hasVerifiedCPUTime = false;
    require(!activityValue(ApplicationActivityMetric::cpu, legacy)
            && formattedActivityValue(ApplicationActivityMetric::cpu, legacy) == "Unavailable"
            && activityAxisUpperBound({legacy}, ApplicationActivityMetric::cpu) == 1
            && activityValue(ApplicationActivityMetric::disk, legacy) == 1.5
            && activityValue(ApplicationActivityMetric::wakeups, legacy) == 2.0,
        "Legacy CPU was plotted as a rate or hid independently available disk and wakeup evidence.");
}

void verifyStepping(const History& h)
{
    struct Row {
        std::optional<double> offset;
        std::int64_t step = 0;
        std::optional<AppActivityPoint> expected;
    };
    // Without a selection, -1 starts at the last bucket and 1 at the first. At +60 s the selection
    // is p1, so the neighbours are p0 and p2. From +120 s, where the gap begins, a step back still
    // lands on p1, while from +240 s, the end of the last bucket, it goes to p1 and not p2. At
    // either end of the history the selection stays on the edge bucket.
    const Row rows[] {{std::nullopt, -1, h.p2}, {std::nullopt, 1, h.p0}, {150, -1, h.p1}, {150, 1, h.p2},
        {120, -1, h.p1}, {120, 1, h.p2}, {60, -1, h.p0}, {60, 1, h.p2}, {240, -1, h.p1}, {240, 1, h.p2},
        {0, -1, h.p0}, {0, 1, h.p1}, {30, -1, h.p0}, {30, 1, h.p1}, {210, -1, h.p1}, {210, 1, h.p2},
        {-30, -1, h.p0}, {-30, 1, h.p0}, {270, -1, h.p2}, {270, 1, h.p2}, {150, mostNegativeStep, h.p1},
        {150, mostPositiveStep, h.p2}, {90, 0, h.p1}, {150, 0, std::nullopt},
        {std::nullopt, 0, std::nullopt}};
    const auto points = h.all();
    for (const auto& row : rows)
        require(steppedActivityPoint(offsetDate(row.offset), row.step, points) == row.expected,
            "Activity inspection stepped in the wrong direction, skipped a shared endpoint, or invented gap "
            "evidence.");

    // A date that is not finite must act like no selection at all, matching the rows above that
    // have no offset.
    for (double invalid : {nan, infinity, -infinity}) {
        Date date = Date::fromUnixSeconds(invalid);
        require(steppedActivityPoint(date, -1, points) == h.p2
                && steppedActivityPoint(date, 1, points) == h.p0 && !steppedActivityPoint(date, 0, points),
            "An unavailable activity selection lost its safe retained-edge starting position.");
    }

    for (std::int64_t step :
        {mostNegativeStep, std::int64_t(-1), std::int64_t(0), std::int64_t(1), mostPositiveStep}) {
        require(!steppedActivityPoint(baseInstant(), step, {}),
            "An empty activity history manufactured a keyboard reading.");
        // With one bucket there is nowhere to go, so each step, 0 included, returns that bucket.
        require(steppedActivityPoint(h.p1.start, step, {h.p1}) == h.p1,
            "A singleton activity history escaped its sole actual observation.");
    }
}

bool isPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

void verifyAxisBounds(const History& h)
{
    const Date b = baseInstant();
    const AppActivityPoint extreme = bucket(0, 60, 60, largestFinite, largestFinite, largestFinite);
    // None of these inputs is a usable rate, yet the axis still needs a positive, finite height.
    const std::vector<AppActivityPoint> invalidValues {makeMinuteActivityPoint(b, -1),
        makeMinuteActivityPoint(b, nan), makeMinuteActivityPoint(b, infinity)};
    for (auto metric : allActivityMetrics()) {
        require(isPositiveFinite(activityAxisUpperBound({}, metric))
                && isPositiveFinite(activityAxisUpperBound({h.p1}, metric))
                && isPositiveFinite(activityAxisUpperBound(invalidValues, metric)),
            "An empty, all-zero, or invalid resource history lost its finite zero baseline.");
        auto peak = activityValue(metric, h.p0);
        auto extremeValue = activityValue(metric, extreme);
        // Both optionals must hold a value before they are dereferenced below.
        require(peak && extremeValue, "A verified resource rate disappeared from its chart metric.");
        double bound = activityAxisUpperBound(h.all(), metric);
        // The comparison is strict, so the peak stays below the top of the axis. For CPU the bound
        // has to exceed 150, which rules out an axis fixed at 100.
        require(std::isfinite(bound) && bound > *peak,
            "An activity axis clipped a recorded peak or a CPU rate above one occupied core.");
        double extremeBound = activityAxisUpperBound({extreme}, metric);
        // Equality is allowed here because no finite double lies above the largest one.
        require(std::isfinite(extremeBound) && extremeBound >= *extremeValue,
            "An extreme finite resource rate overflowed or disappeared from the chart domain.");
    }
}

// One verified bucket of light CPU work from `start` for `seconds`.
AppActivityPoint labelBucket(Date start, double seconds)
{
    return {start, start + seconds, seconds, 1.0, 0, 0, true};
}

std::string label(const AppActivityPoint& point, Date lower, Date upper, const LocalCalendar& calendar)
{
    return activityIntervalLabel(point, DateRange {lower, upper}, calendar);
}

std::string ownLabel(const AppActivityPoint& point, const LocalCalendar& calendar)
{
    // The chart range equals the interval itself, so the label has to tell its ends apart without
    // a wider context.
    return label(point, point.start, point.end, calendar);
}

// The label's parts between en dashes.
std::vector<std::string> endpoints(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto dash = text.find(enDash); dash != std::string::npos; dash = text.find(enDash, start)) {
        parts.push_back(text.substr(start, dash - start));
        start = dash + std::string(enDash).size();
    }
    // The text after the last dash is added here, so a label without a dash gives one part and
    // never an empty list.
    parts.push_back(text.substr(start));
    return parts;
}

bool hasTwoDistinctEndpoints(const std::string& text)
{
    auto parts = endpoints(text);
    // Exactly one dash is required; a label with a second one gives three parts and fails.
    return parts.size() == 2 && parts[0] != parts[1];
}

bool contains(const std::string& text, const std::optional<std::string>& part)
{
    // A missing part counts as not found, so a date that could not be formatted fails the check.
    return part && text.find(*part) != std::string::npos;
}

// Whether the calendar reads the given clock fields at the instant.
bool reads(
    const LocalCalendar& calendar, Date date, int year, int month, int day, int hour, int minute, int second)
{
    auto clock = calendar.reading(date);
    return clock && clock->year == year && clock->month == month && clock->day == day && clock->hour == hour
        && clock->minute == minute && clock->second == second;
}

} // namespace

void verifyActivityChartInspection()
{
    const History h;
    verifyLookups(h);
    verifyValues(h);
    verifyLegacyCPU(h);
    verifyStepping(h);
    verifyAxisBounds(h);
}

void verifyActivityIntervalLabels(const LocalCalendar& berlin)
{
    const LocalCalendar gmt = LocalCalendar::fixedOffset(0);
    const Date b = baseInstant();

    // Clock text cut to whole seconds could show the same time at both ends of a half-second
    // interval.
    for (double seconds : {0.5, 2.5})
        require(hasTwoDistinctEndpoints(ownLabel(labelBucket(b, seconds), gmt)),
            "A subsecond or fractional-second history interval displayed identical endpoints.");

    const Date s = utcInstant(2026, 10, 3, 23, 59, 59);
    // Confirming the clock fields first keeps a wrong fixture from being reported as a wrong
    // label.
    if (!reads(gmt, s, 2026, 10, 3, 23, 59, 59))
        fail("The cross-midnight chart fixture could not be created.");
    // Three seconds from 23:59:59 on 3 October end at 00:00:02 on 4 October, so the label must
    // carry both dates.
    const AppActivityPoint m = labelBucket(s, 3);
    const std::string crossing = label(m, s - 60, m.end + 60, gmt);
    require(contains(crossing, dateText(m.start, DateStyle::abbreviated, TimeStyle::omitted, gmt))
            && contains(crossing, dateText(m.end, DateStyle::abbreviated, TimeStyle::omitted, gmt)),
        "A short history interval crossing midnight omitted its distinct calendar dates.");

    // In Berlin, 00:30 UTC on 2026-10-25 is 02:30 summer time and an hour later 02:30 standard time.
    const Date r1 = utcInstant(2026, 10, 25, 0, 30);
    const Date r2 = utcInstant(2026, 10, 25, 0, 10);
    if (!reads(gmt, r1, 2026, 10, 25, 0, 30, 0) || !reads(gmt, r2, 2026, 10, 25, 0, 10, 0))
        fail("The repeated-hour chart fixture could not be created.");
    require(hasTwoDistinctEndpoints(ownLabel(labelBucket(r1, 3600), berlin)),
        "A daylight-saving interval displayed identical repeated-hour endpoints.");

    // In Berlin both intervals run from 02:10 to 02:20, the first in summer time and the second in
    // standard time.
    const AppActivityPoint s1 = labelBucket(r2, 600);
    const AppActivityPoint s2 = labelBucket(r2 + 3600, 600);
    auto first = berlin.reading(s1.start);
    auto second = berlin.reading(s2.start);
    // Equal hours and minutes are established first, since otherwise different labels would prove
    // nothing. Both labels use the same chart range, so the difference has to come from the
    // intervals.
    require(first && second && first->hour == second->hour && first->minute == second->minute
            && label(s1, s1.start, s2.end, berlin) != label(s2, s1.start, s2.end, berlin),
        "Separate recorded intervals in a repeated local hour could not be distinguished.");

    // This interval ends at 00:20 UTC, before the clocks change at 01:00 UTC. With one offset
    // throughout, the label must be just the two short times joined by the dash.
    auto startTime = dateText(s1.start, DateStyle::omitted, TimeStyle::shortened, berlin);
    auto endTime = dateText(s1.end, DateStyle::omitted, TimeStyle::shortened, berlin);
    require(startTime && endTime && ownLabel(s1, berlin) == *startTime + enDash + *endTime,
        "An ordinary same-offset interval gained unnecessary clock-change qualifiers.");
}

} // namespace jm::CoreVerifier::presentation
