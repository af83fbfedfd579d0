#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// Wording of numbers and durations for people, in the user's locale (ICU). Machine-readable text
// never goes through here: it uses the locale-free forms of Text.h.

enum class UnitWidth;

// A duration in abbreviated units ("1h 30m"): hours, minutes and seconds allowed, at most
// `maximumUnits` of them, zero-valued units hidden, fractions dropped. The same units in words
// ("1 hour, 30 minutes") with a wide `width`, for a screen reader.
std::string formatAbbreviatedDuration(double seconds, int maximumUnits = 2);
std::string formatAbbreviatedDuration(double seconds, int maximumUnits, UnitWidth width);

// A decimal number with between `minimumFractionDigits` and `maximumFractionDigits` digits after
// the separator.
std::string formatDecimal(double value, int minimumFractionDigits, int maximumFractionDigits);

// Every format below follows ICU's default locale at each call, so a change of locale shows at once
// (number formats are built per call; date patterns and formats are kept per locale and pattern,
// since a chart writes hundreds of dates per redraw). Rounding is to the nearest, ties to even, as
// ICU does by default.

// A fraction as a percent with exactly `fractionDigits` digits after the separator: 0.424 with one
// digit is "42.4%" in English and "42,4 %" in German. The value is passed as it is (negative zero
// included).
std::string formatPercent(double fraction, int fractionDigits);

// An integer with the locale's grouping: "1,234" in English, "1.234" in German.
std::string formatGroupedInteger(std::int64_t value);

enum class DurationUnit { day, hour, minute, second };
enum class UnitWidth {
    narrow, // "1h 30m"
    wide, // "1 hour, 30 minutes"
};

struct DurationAmount {
    DurationUnit unit;
    std::int64_t value;
};

// Amounts of time units as one text, in the order given, each with its plural form in the locale:
// the caller decides which units show. An empty list is an empty text.
std::string formatDurationAmounts(const std::vector<DurationAmount>& amounts, UnitWidth width);

// A byte count in decimal units (1000 bytes to the kilobyte), file style. Below 1000 bytes, the
// count with the wide unit ("0 bytes", "1 byte"); from 1000 up the largest unit from kilobyte to
// exabyte that the count reaches, with the short unit symbol and at most 0 (kB), 1 (MB) or 2 (GB
// and above) fraction digits, trailing zeros dropped: "12 kB", "1.5 MB", "1.23 GB". A value that
// would round to 1000 of a unit reads as 1 of the next ("1 MB" for 999,999 bytes).
std::string formatFileByteCount(std::uint64_t bytes);

// An amount of exabytes with the short unit symbol, as given (no better unit is chosen), with
// between `minimumFractionDigits` and `maximumFractionDigits` fraction digits: "18.45 EB" in English.
std::string formatExabytes(double exabytes, int minimumFractionDigits, int maximumFractionDigits);

// An instant written by an ICU date-time skeleton ("yMMMd", "jmm", "EEEJJ" ...) in the locale's own
// pattern for it, at a fixed offset from UTC that the caller takes from the system's zone data. None
// when ICU cannot build the pattern or the instant is not finite.
std::optional<std::string> formatDateSkeleton(
    double unixSeconds, std::string_view skeleton, long utcOffsetSeconds);

// The locale's own ICU pattern for a date-time skeleton ("yMMMdjmm" gives "MMM d, y, h:mm a" in
// English), and the name of the locale it belongs to ("de_DE"), for a control that writes and reads
// dates itself. None when ICU cannot build the pattern.
std::optional<std::string> dateSkeletonPattern(std::string_view skeleton);
std::string dateLocaleName();

// The same with an ICU pattern appended to the skeleton's pattern after a space (for a field that
// skeletons do not carry, such as "XX" for the ISO 8601 offset).
std::optional<std::string> formatDateSkeleton(
    double unixSeconds, std::string_view skeleton, std::string_view appendedPattern, long utcOffsetSeconds);

} // namespace jm
