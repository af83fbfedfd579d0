/*
 * Converts the scalar texts of an XML property list to and from C++ values: integers, reals, dates
 * and base64 data. The parsers drop surrounding white space, check the exact shape first and
 * convert only afterwards, so a malformed text comes back as an empty optional. Dates pass through
 * a day count from 1970 that is shifted to a 2001 reference, with one calendar function for each
 * direction. The base64 pair shares one alphabet. The functions keep no state between calls apart
 * from a locale handle created once.
 */
#include "platform/plist/PropertyListText.h"

#include "base/Text.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace jm::plisttext {
namespace {

bool isDigit(char character)
{
    return character >= '0' && character <= '9';
}

char lowerAscii(char character)
{
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

// lowerWord must already be in lower case, since only text is folded. Folding touches A to Z
// alone, so the process's locale has no influence.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord)
{
    if (text.size() != lowerWord.size())
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (lowerAscii(text[index]) != lowerWord[index])
            return false;
    }
    return true;
}

std::size_t skipDigits(std::string_view text, std::size_t index)
{
    while (index < text.size() && isDigit(text[index]))
        ++index;
    return index;
}

// Digits with an optional fraction and exponent; the sign is already removed. Checked here so that
// the C library, which also takes hexadecimal forms and leading blanks, only ever sees this shape.
bool isDecimalNumber(std::string_view text)
{
    // "12.5e3" gives integerDigits 2, fractionEnd 4, fractionDigits 4 - 2 - 1 = 1 and exponentEnd
    // 6, which is the size, so it passes.
    std::size_t index = skipDigits(text, 0);
    std::size_t integerDigits = index;
    std::size_t fractionDigits = 0;
    if (index < text.size() && text[index] == '.') {
        std::size_t fractionEnd = skipDigits(text, index + 1);
        fractionDigits = fractionEnd - index - 1;
        index = fractionEnd;
    }
    // One digit on either side of the point is enough: "1." and ".5" pass, while "." and the empty
    // text do not.
    if (integerDigits + fractionDigits == 0)
        return false;
    if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
        ++index;
        if (index < text.size() && (text[index] == '+' || text[index] == '-'))
            ++index;
        std::size_t exponentEnd = skipDigits(text, index);
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (exponentEnd == index)
            return false;
        index = exponentEnd;
    }
    return index == text.size();
}

// The C locale, so that the decimal point is a point whatever the process's locale says.
locale_t cLocale()
{
    // Created on the first call and kept for the life of the process, so callers must not free it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // The year is counted from March, which puts the leap day at its very end and keeps the month
    // lengths before it regular. January and February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first. January of year 0
    // becomes year -1, era -1 and yearOfEra 399, never a negative remainder.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // For 2001-01-01 the shifted year is 2000, so era is 5 and yearOfEra 0. The month term is (153
    // * 10 + 2) / 5 = 306, and 5 * 146097 + 306 - 719468 gives 11323, the value of referenceDay.
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil, using the same March-based year and 400-year eras of 146097 days.
CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: for 146096 the sum is 146096 - 100 + 4 - 1 = 145999, giving year 399, where 146000
    // would give 400.
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table directly.
unsigned daysInMonth(std::int64_t year, unsigned month)
{
    constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t referenceDay = 11323; // 2001-01-01 in days since 1970-01-01

// The caller must make sure that offset + count lies within text, as there is no bounds check
// here. Signs and blanks are refused because each character has to be a digit.
std::optional<unsigned> fixedDigits(std::string_view text, std::size_t offset, std::size_t count)
{
    unsigned value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        if (!isDigit(text[index]))
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[index] - '0');
    }
    return value;
}

// Pads with leading zeros and never cuts, so a value wider than width keeps all its digits. Zeros
// go before whatever formatInteger returns, so value should not be negative.
void appendDigits(std::string& text, std::int64_t value, int width)
{
    std::string digits = formatInteger(value);
    if (digits.size() < static_cast<std::size_t>(width))
        text.append(static_cast<std::size_t>(width) - digits.size(), '0');
    text += digits;
}

constexpr std::string_view base64Alphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char character)
{
    auto position = base64Alphabet.find(character);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

bool isXmlWhitespace(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

} // namespace

std::optional<std::variant<std::int64_t, std::uint64_t>> parseInteger(std::string_view text)
{
    text = trimAsciiWhitespace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto magnitude = jm::parseUnsigned(text);
    if (!magnitude)
        return std::nullopt;
    constexpr auto signedMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (*magnitude <= signedMaximum)
            return static_cast<std::int64_t>(*magnitude);
        return *magnitude;
    }
    // -2^63 has a magnitude one above the signed maximum, so it cannot be made by negating a
    // signed value and gets its own branch below. Anything lower has no result.
    if (*magnitude <= signedMaximum)
        return -static_cast<std::int64_t>(*magnitude);
    if (*magnitude == signedMaximum + 1)
        return std::numeric_limits<std::int64_t>::min();
    return std::nullopt;
}

std::optional<double> parseReal(std::string_view text)
{
    text = trimAsciiWhitespace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double magnitude = 0;
    if (equalsIgnoringCase(text, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (isDecimalNumber(text)) {
        // Correctly rounded, so a magnitude beyond the largest double becomes infinity and one below
        // the smallest becomes zero, as the text's nearest double.
        std::string terminated(text);
        // strtod_l needs a terminating null, which a string_view does not promise, hence the copy.
        magnitude = strtod_l(terminated.c_str(), nullptr, cLocale());
    } else {
        return std::nullopt;
    }
    // The sign is applied last, so "-0" yields negative zero and "-inf" negative infinity.
    return negative ? -magnitude : magnitude;
}

std::optional<Date> parseDate(std::string_view text)
{
    text = trimAsciiWhitespace(text);
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto year = fixedDigits(text, 0, 4);
    auto month = fixedDigits(text, 5, 2);
    auto day = fixedDigits(text, 8, 2);
    auto hour = fixedDigits(text, 11, 2);
    auto minute = fixedDigits(text, 14, 2);
    auto second = fixedDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // The month is tested before daysInMonth uses it as an index, so the order of these conditions
    // matters. A leap second written as 60 is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23
        || *minute > 59 || *second > 59)
        return std::nullopt;
    std::int64_t days = daysFromCivil(*year, *month, *day) - referenceDay;
    std::int64_t seconds
        = days * secondsPerDay + std::int64_t {*hour} * 3600 + std::int64_t {*minute} * 60 + *second;
    // Four-digit years keep the count far below 2^53, so the double holds it exactly.
    // "2001-01-02T00:00:01Z" gives 86401.
    return Date::fromReferenceSeconds(static_cast<double>(seconds));
}

std::optional<std::string> formatDate(Date date)
{
    const double earliest = static_cast<double>((daysFromCivil(0, 1, 1) - referenceDay) * secondsPerDay);
    const double pastLatest
        = static_cast<double>((daysFromCivil(10000, 1, 1) - referenceDay) * secondsPerDay);
    // Rounds down also before 2001: -0.5 becomes -1, which is 2000-12-31T23:59:59Z.
    double seconds = std::floor(date.secondsSinceReference());
    // Must come before the cast, because converting a NaN or an out-of-range double to an integer
    // is undefined. The lower bound is included and the upper one is not.
    if (!std::isfinite(seconds) || seconds < earliest || seconds >= pastLatest)
        return std::nullopt;
    auto whole = static_cast<std::int64_t>(seconds);
    // Floor division, so that secondOfDay stays within 0 to 86399. For -1 the day is -((1 + 86399)
    // / 86400) = -1 and the second of the day is 86399.
    std::int64_t dayNumber
        = whole >= 0 ? whole / secondsPerDay : -((-whole + secondsPerDay - 1) / secondsPerDay);
    std::int64_t secondOfDay = whole - dayNumber * secondsPerDay;
    CivilDate civil = civilFromDays(dayNumber + referenceDay);
    std::string text;
    appendDigits(text, civil.year, 4);
    text += '-';
    appendDigits(text, civil.month, 2);
    text += '-';
    appendDigits(text, civil.day, 2);
    text += 'T';
    appendDigits(text, secondOfDay / 3600, 2);
    text += ':';
    appendDigits(text, secondOfDay / 60 % 60, 2);
    text += ':';
    appendDigits(text, secondOfDay % 60, 2);
    text += 'Z';
    return text;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int groupLength = 0;
    int padding = 0;
    for (char character : text) {
        if (isXmlWhitespace(character))
            continue;
        if (character == '=') {
            // Padding only completes a group that holds at least two digits.
            if (groupLength + padding < 2)
                return std::nullopt;
            ++padding;
            if (groupLength + padding > 4)
                return std::nullopt;
            continue;
        }
        int digit = base64Digit(character);
        // Once padding has begun no digit may follow, so two padded texts joined together are
        // refused.
        if (digit < 0 || padding > 0)
            return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(digit);
        if (++groupLength == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            groupLength = 0;
        }
    }
    if (groupLength == 0 && padding == 0)
        return bytes;
    if (groupLength + padding != 4)
        return std::nullopt;
    // Moves a short last group to the top of its 24 bits. "TWE=" has three digits and one pad, so
    // 18 bits shift by 6 and yield the two bytes of "Ma"; with two digits only the first byte is
    // real.
    group <<= 6 * padding;
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (groupLength == 3)
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    return bytes;
}

std::string encodeBase64(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // The exact output length, as each started group of three bytes takes four characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        std::uint32_t group
            = std::uint32_t(bytes[index]) << 16 | std::uint32_t(bytes[index + 1]) << 8 | bytes[index + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text += base64Alphabet[group >> shift & 0x3F];
    }
    std::size_t rest = bytes.size() - index;
    // One leftover byte gives two digits and "==", two give three digits and "=". The missing
    // bytes count as zero bits.
    if (rest > 0) {
        std::uint32_t group = std::uint32_t(bytes[index]) << 16;
        if (rest == 2)
            group |= std::uint32_t(bytes[index + 1]) << 8;
        text += base64Alphabet[group >> 18 & 0x3F];
        text += base64Alphabet[group >> 12 & 0x3F];
        text += rest == 2 ? base64Alphabet[group >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

} // namespace jm::plisttext
