#pragma once

#include <string>

namespace jm {

// Wording of numbers and durations for people, in the user's locale (ICU). Machine-readable text
// never goes through here: it uses the locale-free forms of Text.h.

// A duration in abbreviated units ("1h 30m"): hours, minutes and seconds allowed, at most
// `maximumUnits` of them, zero-valued units hidden, fractions dropped.
std::string formatAbbreviatedDuration(double seconds, int maximumUnits = 2);

// A decimal number with between `minimumFractionDigits` and `maximumFractionDigits` digits after
// the separator.
std::string formatDecimal(double value, int minimumFractionDigits, int maximumFractionDigits);

} // namespace jm
