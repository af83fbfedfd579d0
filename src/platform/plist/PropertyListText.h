#pragma once

#include "base/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The text forms of the XML property list's scalar elements, shared by its reader and writer so the
// two cannot drift apart.
namespace jm::plisttext {

// `<integer>`: optional sign and decimal digits, surrounding white space ignored. A value in the
// signed 64-bit range is signed; one above it, up to 2^64 - 1, unsigned; anything else is none.
std::optional<std::variant<std::int64_t, std::uint64_t>> parseInteger(std::string_view text);

// `<real>`: a decimal or exponent number, or "nan", "inf", "infinity" (any case, optional sign),
// surrounding white space ignored. Out-of-range magnitudes are none rather than rounded to infinity.
std::optional<double> parseReal(std::string_view text);

// `<date>`: exactly "YYYY-MM-DDTHH:MM:SSZ" in UTC (years 0000 to 9999), surrounding white space
// ignored, as seconds since 2001-01-01.
std::optional<Date> parseDate(std::string_view text);
// The same form for a date, truncated to the second it falls in; none for a date that is not
// finite or lies outside the years 0000 to 9999, which the form cannot hold.
std::optional<std::string> formatDate(Date date);

// `<data>`: standard base64 with padding; white space may appear anywhere and is skipped.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);

} // namespace jm::plisttext
