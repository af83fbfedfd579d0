/*
 * Checks and repairs UTF-8, turns numbers into text and back without regard to the locale, and
 * does small text jobs such as trimming, splitting and replacing. Repair and validation share one
 * decoder, so they agree on what is well formed. Number work rests on std::to_chars and
 * std::from_chars, with the digits of a double laid out again by hand. The functions keep no state
 * between calls. Those that return string views point into the caller's bytes, which must outlive
 * the result.
 */
#include "base/Text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace jm {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

struct Sequence {
    std::size_t length; // bytes consumed; for an invalid sequence its maximal subpart, at least 1
    bool valid;
};

// Decodes one sequence at `index` by the well-formed table of the Unicode standard, so overlong
// forms, surrogates and values above U+10FFFF are invalid.
Sequence decodeSequence(std::string_view bytes, std::size_t index)
{
    // Does no bounds check of its own: `index` must be inside the text, and each later offset is
    // compared with the size before it is read.
    auto byteAt = [&](std::size_t offset) { return static_cast<unsigned char>(bytes[index + offset]); };
    unsigned char lead = byteAt(0);
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    // This range applies to the second byte alone; the third and fourth may be any continuation
    // byte.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by a byte below A0 would spell a value under U+0800, which is overlong; ED
        // followed by one above 9F would spell a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // A stray continuation byte, C0, C1 or anything from F5 up cannot begin a sequence.
        return {1, false};
    }
    // A bad second byte is not consumed, so it is looked at again as a lead: E2 41 becomes one
    // replacement character and then "A".
    if (index + 1 >= bytes.size() || byteAt(1) < low || byteAt(1) > high)
        return {1, false};
    for (std::size_t offset = 2; offset < length; ++offset) {
        // The bytes before `offset` were good and are consumed together: E2 82 41 yields length 2,
        // so one replacement character stands for both and "A" survives.
        if (index + offset >= bytes.size() || !isContinuation(byteAt(offset)))
            return {offset, false};
    }
    return {length, true};
}

} // namespace

std::string repairUtf8(std::string_view bytes)
{
    std::string result;
    // Only a first estimate: one bad byte turns into three, so repaired text can be longer than
    // its input.
    result.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        auto sequence = decodeSequence(bytes, index);
        if (sequence.valid)
            result.append(bytes.substr(index, sequence.length));
        else
            result.append(replacementCharacter);
        // The length is at least 1 even for an invalid sequence, which is what ends this loop.
        index += sequence.length;
    }
    return result;
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t index = 0; index < bytes.size();) {
        auto sequence = decodeSequence(bytes, index);
        if (!sequence.valid)
            return false;
        index += sequence.length;
    }
    return true;
}

std::string_view untilNul(std::string_view bytes)
{
    auto end = bytes.find('\0');
    return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

std::string formatShortestDouble(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Zero is below the plain range tested further down and would otherwise come out in exponent
    // form. Its sign is kept.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e±XX.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = scientific.front() == '-';
    if (negative)
        scientific.remove_prefix(1);
    auto ePosition = scientific.find('e');
    std::string digits;
    for (char character : scientific.substr(0, ePosition)) {
        if (character != '.')
            digits.push_back(character);
    }
    int exponent = 0;
    std::string_view exponentText = scientific.substr(ePosition + 1);
    // std::from_chars does not accept a leading plus, which std::to_chars writes for exponents of
    // zero and above.
    if (exponentText.front() == '+')
        exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    std::string result = negative ? "-" : "";
    double magnitude = std::fabs(value);
    if (magnitude >= 0.0001 && magnitude < 9007199254740992.0) {
        // 0.00025 has the digits "25" and exponent -4, so three zeros go between the point and the
        // digits.
        if (exponent < 0) {
            result += "0.";
            result.append(static_cast<std::size_t>(-exponent - 1), '0');
            result += digits;
        } else {
            auto integerDigits = static_cast<std::size_t>(exponent) + 1;
            // 1200 has the digits "12" and exponent 3, so four integer digits are due: two zeros
            // are added, then ".0". For 12.5 the digits "125" are split after the second.
            if (digits.size() <= integerDigits) {
                result += digits;
                result.append(integerDigits - digits.size(), '0');
                result += ".0";
            } else {
                result += digits.substr(0, integerDigits);
                result += '.';
                result += digits.substr(integerDigits);
            }
        }
        return result;
    }
    result += digits.substr(0, 1);
    // A single digit gets no point, giving "1e-05" and not "1.e-05".
    if (digits.size() > 1) {
        result += '.';
        result += digits.substr(1);
    }
    char exponentBuffer[16];
    // An int's exponent always fits ("e-2147483648"), so the text is never cut short.
    static_cast<void>(std::snprintf(
        exponentBuffer, sizeof exponentBuffer, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent)));
    result += exponentBuffer;
    return result;
}

std::string formatInteger(std::int64_t value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars writes no terminating NUL, so the end it returns sets the length. The longest
    // value takes 20 characters.
    return std::string(buffer, result.ptr);
}

std::string formatUnsigned(std::uint64_t value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    std::int64_t value = 0;
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping short of the end refuses "12a"; the error code refuses text without digits and
    // values out of range, such as 9223372036854775808.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view trimAsciiWhitespace(std::string_view text)
{
    constexpr std::string_view whitespace = " \t\n\r\f\v";
    auto first = text.find_first_not_of(whitespace);
    // Text of nothing but white space gives a default view, which does not point into `text`.
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

// Keeps empty parts, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an empty
// text gives one empty part.
std::vector<std::string_view> splitText(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto position = text.find(separator, start);
        if (position == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, position - start));
        start = position + 1;
    }
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size is compared first because the subtraction would wrap around for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    // An empty `from` would be found at each position without moving on, and the loop would not
    // end.
    if (from.empty())
        return text;
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Steps over the inserted text, so a `to` that contains `from` is not replaced again: "a"
        // to "aa" turns "ba" into "baa".
        position += to.size();
    }
    return text;
}

std::string withVisibleDirectionalControls(std::string_view name)
{
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t index = 0; index < name.size(); ++index) {
        // Past the end this reads as 0, which matches none of the patterns below, so a sequence
        // cut off at the end is copied as it is.
        auto byte = [&](std::size_t offset) {
            return index + offset < name.size() ? static_cast<unsigned char>(name[index + offset]) : 0;
        };
        // Zero means that no control starts here. E2 80 AE gives 0x2000 + 0x2E, which is U+202E.
        unsigned codePoint = 0;
        if (byte(0) == 0xD8 && byte(1) == 0x9C)
            codePoint = 0x061C;
        else if (byte(0) == 0xE2 && byte(1) == 0x80
            && ((byte(2) >= 0x8E && byte(2) <= 0x8F) || (byte(2) >= 0xAA && byte(2) <= 0xAE)))
            codePoint = 0x2000 + (byte(2) - 0x80);
        else if (byte(0) == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)
            codePoint = 0x2040 + (byte(2) - 0x80);
        if (codePoint == 0) {
            shown += name[index];
            continue;
        }
        char code[16];
        static_cast<void>(std::snprintf(code, sizeof code, "[U+%04X]", codePoint)); // always fits
        shown += code;
        // Skips the rest of the sequence, two bytes long for U+061C and three for the others; the
        // loop's own increment accounts for the first byte.
        index += codePoint == 0x061C ? 1 : 2;
    }
    return shown;
}

} // namespace jm
