#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string repairUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// The bytes up to the first NUL, or all of them when there is none.
std::string_view untilNul(std::string_view bytes);

// Machine-readable number text, the same in every locale: the shortest decimal that reads back as
// the same double, plain from 0.0001 up to 2^53 with at least one digit after the point (2.0,
// 100000.0, 0.0001), else in exponent form with a signed two-digit exponent (1e-05, 2.5e-07).
std::string formatShortestDouble(double value);

// Plain decimal of an integer, independent of the locale.
std::string formatInteger(std::int64_t value);
std::string formatUnsigned(std::uint64_t value);

// Strict decimal parsing: the whole text must be the number, no sign for unsigned, no white space.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// Removes ASCII white space at both ends.
std::string_view trimAsciiWhitespace(std::string_view text);

std::vector<std::string_view> splitText(std::string_view text, char separator);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// A name from outside the program (a process or a desktop entry names itself) as it is shown and
// spoken: each directional formatting character (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) is written as its code, "[U+202E]", so that it cannot reorder what follows it
// ("txt.exe" behind a right-to-left override must not read "exe.txt").
std::string withVisibleDirectionalControls(std::string_view name);

// Replaces every occurrence of `from` with `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

} // namespace jm
