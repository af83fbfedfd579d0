/*
 * Pins the exact results of small helpers for number texts, UTF-8, file names, integers, paths and
 * saturating arithmetic. The tests share no state and compare whole results, so a change of a
 * single byte in a text fails them. Many cases sit on both sides of a limit, where the form or the
 * outcome changes.
 */
#include "base/Text.h"
#include "base/Paths.h"
#include "base/Saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace jm {
namespace {

TEST(NumberText, ShortestRoundTripInPlainOrExponentForm)
{
    struct Case {
        double value;
        const char* text;
    };
    // The plain form holds from 0.0001 up to 9007199254740991; 1e-05 and 2 to the power of 53
    // already take an exponent, written with a sign and at least two digits. In the last row
    // several 17-digit texts name the same double, and the expected one, ending in 553, is the
    // closest to its exact value.
    const Case cases[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {2.0, "2.0"},
        {0.85, "0.85"},
        {1.75, "1.75"},
        {100000.0, "100000.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {2.5e-07, "2.5e-07"},
        {12.3456789, "12.3456789"},
        {-3.5, "-3.5"},
        {9007199254740991.0, "9007199254740991.0"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {1e300, "1e+300"},
        {0.1 + 0.2, "0.30000000000000004"},
        {18446744073.709552, "18446744073.709553"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(formatShortestDouble(entry.value), entry.text) << entry.value;
    EXPECT_EQ(formatShortestDouble(NAN), "nan");
    EXPECT_EQ(formatShortestDouble(-INFINITY), "-inf");
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters)
{
    EXPECT_EQ(repairUtf8("plain"), "plain");
    EXPECT_EQ(repairUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literals are split because a hex escape takes in every hex digit after it: with "b"
    // attached, \xFFb would be read as one escape.
    EXPECT_EQ(repairUtf8("a\xFF"
                         "b"),
        "a\xEF\xBF\xBD"
        "b");
    // A truncated three-byte sequence is one maximal subpart, so one replacement.
    EXPECT_EQ(repairUtf8("\xE2\x82"
                         "x"),
        "\xEF\xBF\xBD"
        "x");
    // Overlong forms and surrogates are invalid byte by byte.
    EXPECT_EQ(repairUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(repairUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x94\x8B"));
    // These bytes would encode U+110000, one past the last code point U+10FFFF.
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));
}

TEST(Names, DirectionalControlsAreShownAsTheirCodes)
{
    // The dash U+2014 and the dagger U+2020 begin with the bytes E2 80, just as U+202A does, so
    // the third byte has to decide. The cut sequence ends before that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"\u202Etxt.exe", "[U+202E]txt.exe"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "a[U+202A]b[U+202B]c[U+202C]d[U+202D]e"},
        {"\u2066x\u2067y\u2068z\u2069", "[U+2066]x[U+2067]y[U+2068]z[U+2069]"},
        {"\u200E\u200F\u061C", "[U+200E][U+200F][U+061C]"},
        // Right-to-left letters, other punctuation of the same block and a cut sequence stay.
        {"\u05E9\u05DC\u05D5\u05DD \u2014 \u2020", "\u05E9\u05DC\u05D5\u05DD \u2014 \u2020"},
        {"end\xE2\x80", "end\xE2\x80"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(withVisibleDirectionalControls(name), shown) << shown;
}

TEST(Integers, StrictParsing)
{
    EXPECT_EQ(parseInteger("-12"), -12);
    // A sign is accepted only as a minus, and nothing may follow the digits.
    EXPECT_EQ(parseInteger("+12"), std::nullopt);
    EXPECT_EQ(parseInteger("12 "), std::nullopt);
    EXPECT_EQ(parseUnsigned("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // One above the largest 64-bit value has to give no result, not wrap to 0.
    EXPECT_EQ(parseUnsigned("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseUnsigned("-1"), std::nullopt);
}

TEST(Paths, StandardizingAndComponents)
{
    EXPECT_EQ(standardizePath("/Applications/./Alpha.app/Contents/../"), "/Applications/Alpha.app");
    EXPECT_EQ(standardizePath("//a//b/"), "/a/b");
    // There is nothing above the root to go back to, so the ".." is dropped.
    EXPECT_EQ(standardizePath("/../a"), "/a");
    EXPECT_EQ(standardizePath("/"), "/");
    EXPECT_EQ(pathComponents("/a/b.app/c"), (std::vector<std::string> {"/", "a", "b.app", "c"}));
    EXPECT_EQ(lastPathComponent("/Applications/Alpha.app/Contents/MacOS/Alpha"), "Alpha");
    EXPECT_EQ(pathExtension("/x/Alpha.app/"), "app");
    // A leading dot marks a hidden file and starts no extension.
    EXPECT_EQ(pathExtension("/x/.hidden"), "");
    EXPECT_EQ(deletingPathExtension("/x/Alpha.app"), "/x/Alpha");
}

TEST(Saturating, SumsHoldAtTheLargestValue)
{
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // Plain unsigned addition would wrap around to 3 here.
    EXPECT_EQ(saturatingAdd(largest - 1, std::uint64_t(5)), largest);
    EXPECT_EQ(saturatingAdd(largestFiniteDouble, largestFiniteDouble), largestFiniteDouble);
    // A NaN operand gives the largest finite value, whereas clampedCast below turns NaN into 0.
    EXPECT_EQ(saturatingAdd(1.0, NAN), largestFiniteDouble);
    // Plain unsigned subtraction of 7 from 5 would wrap to a huge number; the growth stops at 0.
    EXPECT_EQ(counterGrowth(5, 7), 0u);
    // Converting an out-of-range double to an integer is undefined in C++, so the limit must be
    // applied before the cast.
    EXPECT_EQ(clampedCast<std::int32_t>(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(clampedCast<std::int32_t>(NAN), 0);
}

} // namespace
} // namespace jm
