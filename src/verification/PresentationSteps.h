#pragma once

#include "base/Date.h"
#include "base/LocalCalendar.h"

// The parts of the presentation check, in the order it runs them. Each throws at its first broken
// invariant; none touches a file, a store or a window.
namespace jm::CoreVerifier::presentation {

// The present moment of the range fixtures and the origin of the chart fixtures:
// 1,800,000,000 s after 1970 (2027-01-15 08:00:00 UTC).
inline Date baseInstant()
{
    return Date::fromUnixSeconds(1'800'000'000.0);
}

// The instant whose UTC clock shows the fields; the fixtures check what a calendar reads there.
Date utcInstant(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Coverage, durations, observed coverage, byte counts, work priority and driver advice.
void verifyDisplayFormatters();

// Typed custom ranges keep their exact endpoints within the retained month and the present.
void verifyTypedExactRanges();

// A drag across two calendar days snaps to their recorded edges on the days clocks change. Returns
// the Berlin calendar it loaded, which the interval labels use too.
LocalCalendar verifyDaylightSavingDrag();

// Lookups, values, stepping and axis bounds of the activity chart.
void verifyActivityChartInspection();

// Interval labels across fractions, midnight and the repeated hour.
void verifyActivityIntervalLabels(const LocalCalendar& berlin);

// Battery chart inspection and stepping over recorded readings only.
void verifyBatteryChartInspection();

} // namespace jm::CoreVerifier::presentation
