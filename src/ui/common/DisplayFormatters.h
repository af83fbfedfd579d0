#pragma once

#include "measurement/DashboardRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jm {

// Texts of measured numbers that the views show and speak. All are pure, keep no state and never
// fail: every input, however malformed, yields a text (or, for the work priority, none). Texts for
// people follow the user's current locale at each call; the compact durations are locale-free.
//
// A duration in seconds is valid when it is finite, not below zero (negative zero is zero) and below
// 2^63. Valid durations are rounded to whole seconds, halves away from zero, after each function's
// own test for durations below one second.
//
// The display label of an impact driver is rawValue(ImpactDriver) of measurement/Records.h.

inline constexpr std::string_view unavailableText = "Unavailable";
inline constexpr std::string_view emDash = "\u2014";

// "0s", "59s", "1m 1s", "1h 1m", "1d 1h": the largest unit and, when not zero, the next one; smaller
// units are dropped (3659 s reads "1h"). Above 0 and below 1: "<1s". Invalid: "—".
std::string compactDuration(double seconds);

// Wide unit names in the locale: "1 hour, 1 minute". Days and hours from one day up, hours and
// minutes from one hour up, minutes and seconds from one minute up, else seconds; zero units hidden,
// the remainder below the smallest unit dropped (3700 s reads like 3660 s); zero reads "0 seconds".
// Above 0 and below 1: "Less than one second". Invalid: "Unavailable".
std::string spokenDuration(double seconds);

// The advice sentence for an application's leading driver. An impact score that is not finite or is
// negative gives the unsupported-estimate sentence and a zero score the no-attributable-activity
// sentence, whatever the driver. No sentence claims the application was seen running.
std::string driverAdvice(const AppSummary& summary);

// "0s / 1m observed": both parts by compactDuration. "Not recorded yet" for an empty window;
// "Unavailable" when either side is not finite or negative, the window is at least 2^63 s, or the
// observed time exceeds the window.
std::string observedCoverageLabel(double observedSeconds, double windowSeconds);

// A byte count in decimal units (1 kB = 1000 bytes), file style, in the locale. Below 1000 the
// count with the wide byte unit ("0 bytes", "1 byte", "999 bytes"); from 1000 up the largest unit
// from kB to exabytes that the count reaches, with the locale's short unit symbol and at most 0 fraction
// digits for kB, 1 for MB and 2 for GB and above, trailing zeros dropped ("12 kB", "1.5 MB",
// "1.23 GB"). The symbols are the locale data's own: English writes "kB" where some systems write
// "KB". A count above the signed 64-bit range is written as exabytes with 0 to 2 fraction digits
// ("18.45 EB" for the largest count), so it never comes out empty.
std::string byteCountLabel(std::uint64_t bytes);

// "Utility · 50%": the largest of the four work-priority times and its share of their sum as a
// whole percent. Equal counters keep the order background, utility, user initiated, user
// interactive, compared as integers. None when the sum is not above zero.
std::optional<std::string> leadingWorkPriority(std::uint64_t background, std::uint64_t utility,
    std::uint64_t userInitiated, std::uint64_t userInteractive);

// A fraction as a locale percent with exactly `fractionDigits` digits, ties to even: 0.424 with one
// digit reads "42.4%" in English and "42,4 %" in German. A value that is not finite reads "—".
std::string percentText(double fraction, int fractionDigits);

// An integer with the locale's grouping: "1,234" in English, "1.234" in German.
std::string integerText(std::int64_t value);

// A decimal number with the locale's separators and grouping, between `minimumFractionDigits` and
// `maximumFractionDigits` digits after the separator, ties to even. Not finite reads "—".
std::string decimalText(double value, int minimumFractionDigits, int maximumFractionDigits);

} // namespace jm
