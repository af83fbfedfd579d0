/*
 * Checks the XML form of property lists in both directions, and the entry points that work on
 * either form. Values are sent through writeXmlPropertyList and read back, while tables of literal
 * text pin down what readXmlPropertyList accepts for each element and what it refuses. The
 * document helper wraps a body in the declaration and plist element, readBody reduces a read to a
 * value or nothing, and roundTrip joins writer and reader. The last tests cover readPropertyList
 * choosing the form by its header, and propertyListRootKind agreeing with a full read.
 */
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace jm {
namespace {

// The body is inserted as it stands, so callers pass markup and do their own escaping. The refusal
// cases rely on this to place invalid bytes and misplaced elements.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// The error text is dropped, and a refused document comes back as an empty optional. That lets the
// tables compare directly against std::nullopt.
std::optional<PropertyValue> readBody(const std::string& body)
{
    auto result = readXmlPropertyList(document(body));
    return result.value;
}

// The writer throws on values it cannot represent. Such an exception leaves this helper and fails
// the calling test, so only writable values belong here.
PropertyValue roundTrip(const PropertyValue& value)
{
    auto result = readXmlPropertyList(writeXmlPropertyList(value));
    EXPECT_TRUE(result) << result.error << "\n" << writeXmlPropertyList(value);
    return result ? *result.value : PropertyValue();
}

TEST(XmlPropertyList, EveryKindRoundTrips)
{
    // The list favours edges: both ends of the signed range, the largest unsigned integer, the
    // smallest denormal, and the first and last second of years 1 to 9999. XML readers turn a raw
    // carriage return into a line feed, so the text with "\r" survives only if the writer emits it
    // as a character reference. The "]]>" text likewise needs its ">" escaped.
    const PropertyValue values[] = {
        true,
        false,
        0,
        std::int64_t {-1},
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        PropertyValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
        1.0,
        0.1,
        -2.5e-300,
        1e300,
        std::numeric_limits<double>::denorm_min(),
        INFINITY,
        -INFINITY,
        Date::fromReferenceSeconds(0),
        Date::fromReferenceSeconds(-978307200),
        Date::fromReferenceSeconds(-63113904000),
        Date::fromReferenceSeconds(252423993599),
        "",
        "plain",
        "a & b < c > d ]]> \"q\" 'a'",
        "tab\tline\nreturn\r\ncr\r",
        "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "  surrounding spaces  ",
        PropertyData {},
        PropertyData {{0x00}},
        PropertyData {{0xFF, 0xFE}},
        PropertyData {{1, 2, 3, 4, 5, 6, 7}},
        PropertyArray {},
        PropertyDictionary {},
        PropertyArray {PropertyArray {1, "two"}, PropertyDictionary {{"", 3.5}}},
        PropertyDictionary {
            {"key & <key>", PropertyArray {true}}, {"z", PropertyDictionary {{"inner", false}}}},
    };
    for (const auto& value : values) {
        PropertyValue back = roundTrip(value);
        EXPECT_EQ(back, value) << writeXmlPropertyList(value);
        // Compared separately from equality, so a value that returns as another kind is reported
        // even where the two might compare equal.
        EXPECT_EQ(back.kind(), value.kind()) << writeXmlPropertyList(value);
    }
    // Equality cannot see these two.
    PropertyValue negativeZero = roundTrip(-0.0);
    // Negative zero equals positive zero and NaN differs even from itself, so the sign bit and
    // isnan are examined instead.
    PropertyValue notANumber = roundTrip(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(negativeZero.kind(), PropertyValue::Kind::real);
    // The fallback is chosen to fail the check: 1.0 has no sign bit, and the 0.0 used for NaN
    // below is not a NaN. A missing number therefore cannot pass.
    EXPECT_TRUE(std::signbit(negativeZero.numberAsDouble().value_or(1.0)));
    EXPECT_EQ(notANumber.kind(), PropertyValue::Kind::real);
    EXPECT_TRUE(std::isnan(notANumber.numberAsDouble().value_or(0.0)));
}

TEST(XmlPropertyList, KindsStayApart)
{
    // Six of the eight items carry the number one, as a boolean, an integer, three reals and a
    // date one second after the reference. The comparisons below show that the kind keeps them
    // apart. The remaining two are -1 and 2^64 - 1, which share a bit pattern.
    auto value = readBody("<array><true/><integer>1</integer><integer>-1</integer>"
                          "<integer>18446744073709551615</integer><real>1.0</real><real>1</real>"
                          "<date>2001-01-01T00:00:01Z</date><real>1</real></array>");
    ASSERT_TRUE(value);
    // This refers into value, which has to outlive it.
    const auto& items = *value->array();
    EXPECT_EQ(items[0].kind(), PropertyValue::Kind::boolean);
    EXPECT_EQ(items[1].kind(), PropertyValue::Kind::signedInteger);
    EXPECT_NE(items[0], items[1]);
    EXPECT_EQ(items[2], PropertyValue(std::int64_t {-1}));
    EXPECT_EQ(items[3], PropertyValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_NE(items[2], items[3]);
    EXPECT_EQ(items[4].kind(), PropertyValue::Kind::real);
    EXPECT_EQ(items[5].kind(), PropertyValue::Kind::real);
    EXPECT_NE(items[1], items[5]);
    EXPECT_EQ(items[6].kind(), PropertyValue::Kind::date);
    EXPECT_NE(items[6], items[7]);
    EXPECT_FALSE(items[0].isNumber());
}

TEST(XmlPropertyList, IntegerText)
{
    struct Case {
        const char* text;
        std::optional<PropertyValue> expected; // none: refused
    };
    // Text up to 2^63 - 1 gives the signed kind, from 2^63 to 2^64 - 1 the unsigned kind, and 2^64
    // is refused; below zero the range ends at -2^63. White space around the number is ignored,
    // but "1 2" shows that it may not split the digits.
    const Case cases[] = {
        {"9223372036854775807", PropertyValue(std::numeric_limits<std::int64_t>::max())},
        {"9223372036854775808", PropertyValue::unsignedInteger(9223372036854775808ull)},
        {"18446744073709551615", PropertyValue::unsignedInteger(18446744073709551615ull)},
        {"18446744073709551616", std::nullopt},
        {"-9223372036854775808", PropertyValue(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", std::nullopt},
        {" \n42\t", PropertyValue(42)},
        {"+7", PropertyValue(7)},
        {"-0", PropertyValue(0)},
        {"007", PropertyValue(7)},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const auto& entry : cases) {
        auto value = readBody(std::string("<integer>") + entry.text + "</integer>");
        // Both sides are optionals, so a refusal matches an expected std::nullopt and no separate
        // branch is needed.
        EXPECT_EQ(value, entry.expected) << '"' << entry.text << '"';
        // Both must hold a value before either is dereferenced; a mismatch has already been
        // reported above.
        if (value && entry.expected) {
            EXPECT_EQ(value->kind(), entry.expected->kind()) << entry.text;
        }
    }
}

TEST(XmlPropertyList, RealText)
{
    struct Case {
        const char* text;
        std::optional<double> expected; // none: refused
    };
    // Numbers too large for a double become infinity with their sign, and those too small become
    // zero, rather than being refused. Several refused texts, such as "0x1p3" and "nan(1)", are
    // forms the C library's strtod accepts, so handing the text straight to it would be too
    // lenient.
    const Case cases[] = {
        {"1.5e3", 1500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-2", -2.0},
        {" 0.25 ", 0.25},
        {"+1E-2", 0.01},
        {"inf", INFINITY},
        {"-inf", -INFINITY},
        {"+infinity", INFINITY},
        {"INF", INFINITY},
        {"1e400", INFINITY},
        {"-1e400", -INFINITY},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1e", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1,5", std::nullopt},
        {".", std::nullopt},
        {"nan(1)", std::nullopt},
        {"infinit", std::nullopt},
    };
    for (const auto& entry : cases) {
        auto value = readBody(std::string("<real>") + entry.text + "</real>");
        if (!entry.expected) {
            EXPECT_FALSE(value) << '"' << entry.text << '"';
            continue;
        }
        // The pointer from real() is tested as well, so a number read as another kind stops the
        // test before the dereference.
        ASSERT_TRUE(value && value->real()) << '"' << entry.text << '"';
        EXPECT_EQ(*value->real(), *entry.expected) << entry.text;
    }
    // NaN is kept out of the table because its entries are compared with ==, which NaN never
    // satisfies.
    for (const char* text : {"nan", "NaN", "-nan"}) {
        auto value = readBody(std::string("<real>") + text + "</real>");
        ASSERT_TRUE(value && value->real()) << text;
        EXPECT_TRUE(std::isnan(*value->real())) << text;
    }
}

TEST(XmlPropertyList, DateText)
{
    struct Case {
        const char* text;
        std::optional<double> secondsSinceReference; // none: refused
    };
    // Seconds count from the start of 2001. For 2024-02-29T12:34:56Z, 23 years with 5 leap days
    // make 8400 days, January and 28 days of February add 59, and 8459 * 86400 + 45296 =
    // 730902896. Refused texts include days and times that do not exist, offsets other than Z,
    // fractions of a second, and a sign in place of a year digit.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 0.0},
        {"1970-01-01T00:00:00Z", -978307200.0},
        {"2024-02-29T12:34:56Z", 730902896.0},
        {"0001-01-01T00:00:00Z", -63113904000.0},
        {"9999-12-31T23:59:59Z", 252423993599.0},
        {"\n2001-01-01T00:00:01Z ", 1.0},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2001-13-01T00:00:00Z", std::nullopt},
        {"2001-01-01T24:00:00Z", std::nullopt},
        {"2001-01-01T00:00:60Z", std::nullopt},
        {"2001-01-01 00:00:00Z", std::nullopt},
        {"2001-01-01T00:00:00", std::nullopt},
        {"2001-01-01T00:00:00+01:00", std::nullopt},
        {"2001-01-01T00:00:00.5Z", std::nullopt},
        {"+001-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& entry : cases) {
        auto value = readBody(std::string("<date>") + entry.text + "</date>");
        if (!entry.secondsSinceReference) {
            EXPECT_FALSE(value) << entry.text;
            continue;
        }
        ASSERT_TRUE(value && value->date()) << entry.text;
        EXPECT_EQ(value->date()->secondsSinceReference(), *entry.secondsSinceReference) << entry.text;
    }
}

TEST(XmlPropertyList, DatesAreWrittenToTheSecondTheyFallIn)
{
    EXPECT_NE(writeXmlPropertyList(Date::fromReferenceSeconds(0.9)).find("<date>2001-01-01T00:00:00Z</date>"),
        std::string::npos);
    // Half a second before the reference belongs to the last second of 2000. Cutting the fraction
    // off toward zero would give 2001-01-01T00:00:00Z instead, so the writer has to round down.
    EXPECT_NE(
        writeXmlPropertyList(Date::fromReferenceSeconds(-0.5)).find("<date>2000-12-31T23:59:59Z</date>"),
        std::string::npos);
    // Year 0 is a leap year in the Gregorian calendar extended backwards, so 366 days before year
    // 1 is its start and one second less falls before it. The last number is the first second of
    // year 10000. NAN and INFINITY are floats, and the casts give the list the single element type
    // it needs.
    for (double seconds : {double(NAN), double(INFINITY), -63113904000.0 - 366 * 86400.0 - 1, 252423993600.0})
        EXPECT_THROW(writeXmlPropertyList(Date::fromReferenceSeconds(seconds)), std::invalid_argument)
            << seconds;
}

TEST(XmlPropertyList, DataIsBase64WithWhiteSpace)
{
    // The line break and tab fall between groups of four digits as well as at the ends, and all of
    // them are skipped.
    EXPECT_EQ(readBody("<data>\n\tAAEC\n\tAw==\n</data>"), PropertyValue(PropertyData {{0, 1, 2, 3}}));
    EXPECT_EQ(readBody("<data>/w==</data>"), PropertyValue(PropertyData {{0xFF}}));
    EXPECT_EQ(readBody("<data></data>"), PropertyValue(PropertyData {}));
    // In order: a group without its padding, a group whose single digit gives only six bits, a
    // digit after padding, a character outside the alphabet, and digits after the padded end.
    for (const char* text : {"AAE", "A===", "AA=A", "AAEC*", "AAECAw==AA"})
        EXPECT_FALSE(readBody(std::string("<data>") + text + "</data>")) << text;
}

TEST(XmlPropertyList, EntitiesAndReferences)
{
    // The five predefined entities and character references are the only references allowed.
    EXPECT_EQ(readBody("<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x1F600;<![CDATA[<raw>]]></string>"),
        PropertyValue("&<>\"'A\xF0\x9F\x98\x80<raw>"));
    // A document type without an internal subset, as property lists usually carry, is fine.
    std::string withDoctype
        = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" "
          "\"http://example.invalid/plist.dtd\">\n<plist><string>&amp;</string></plist>";
    // Reading whole text here, since the document helper adds a declaration of its own and has no
    // place for a document type.
    EXPECT_EQ(readXmlPropertyList(withDoctype).value, PropertyValue("&"));

    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Declaring an entity is enough to be refused, as the parameter entity case shows by never
    // using the one it declares. With an external document type, XML lets a parser that has not
    // read it pass over an unknown entity, so that case has an error of its own; without one the
    // same reference is simply malformed.
    const Case cases[] = {
        {"expanding entities",
            "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
            "\"&a;&a;&a;&a;&a;&a;\">]>"
            "<plist><string>&b;</string></plist>",
            "declares an entity"},
        {"external entity",
            "<!DOCTYPE plist [<!ENTITY secret SYSTEM "
            "\"file:///dev/null\">]><plist><string>&secret;</string></plist>",
            "declares an entity"},
        {"parameter entity", "<!DOCTYPE plist [<!ENTITY % p \"x\">]><plist><true/></plist>",
            "declares an entity"},
        {"undefined entity with an external document type",
            "<!DOCTYPE plist SYSTEM \"plist.dtd\"><plist><string>&nbsp;</string></plist>",
            "undefined entity"},
        {"undefined entity", "<plist><string>&nbsp;</string></plist>", "malformed"},
    };
    for (const auto& entry : cases) {
        auto result = readXmlPropertyList(entry.text);
        EXPECT_FALSE(result) << entry.name;
        EXPECT_NE(result.error.find(entry.reason), std::string::npos) << entry.name << ": " << result.error;
    }
}

TEST(XmlPropertyList, RefusesMalformedDocuments)
{
    // The plist element does not count as a level: the check at the end of this test accepts
    // exactly maxDepth arrays inside it.
    auto nested = [](std::size_t depth) {
        std::string body;
        for (std::size_t level = 0; level < depth; ++level)
            body += "<array>";
        for (std::size_t level = 0; level < depth; ++level)
            body += "</array>";
        return document(body);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The first 60 characters of the truncated case are the declaration, its line break and the
    // opening plist tag, so plist is never closed. The bytes C0 AF are a two-byte spelling of "/",
    // which UTF-8 forbids. The NUL is appended as a one-character string because a literal would
    // end before it.
    const Case cases[] = {
        {"unknown element", document("<dict><key>a</key><integr>1</integr></dict>")},
        {"null element", document("<null/>")},
        {"text between values", document("<array>loose<true/></array>")},
        {"two values", document("<true/><false/>")},
        {"no value", document("")},
        {"key without value", document("<dict><key>a</key></dict>")},
        {"value without key", document("<dict><true/></dict>")},
        {"two keys", document("<dict><key>a</key><key>b</key><true/></dict>")},
        {"key outside a dictionary", document("<array><key>a</key></array>")},
        {"element inside a string", document("<string>a<true/></string>")},
        {"text inside true", document("<true>yes</true>")},
        {"root is not plist", "<dict/>"},
        {"plist inside plist", document("<array><plist/></array>")},
        {"truncated", document("<dict><key>a</key><string>b</string>").substr(0, 60)},
        {"empty", ""},
        {"invalid UTF-8", document("<string>caf\xE9</string>")},
        {"overlong UTF-8", document("<string>\xC0\xAF</string>")},
        {"forbidden character reference", document("<string>&#1;</string>")},
        {"nested too deeply", nested(PropertyListLimits {}.maxDepth + 1)},
        {"trailing NUL", document("<true/>") + std::string(1, '\0')},
    };
    for (const auto& entry : cases) {
        auto result = readXmlPropertyList(entry.text);
        EXPECT_FALSE(result) << entry.name;
        EXPECT_FALSE(result.error.empty()) << entry.name;
    }
    EXPECT_TRUE(readXmlPropertyList(nested(PropertyListLimits {}.maxDepth)));
}

TEST(XmlPropertyList, LimitsOnValuesAndSize)
{
    PropertyListLimits limits;
    // Keys count against the limit too. The array below has no keys but comes to four values with
    // itself included, one too many.
    limits.maxObjects = 3; // the dictionary, its key and its value
    std::string three = document("<dict><key>a</key><true/></dict>");
    EXPECT_TRUE(readXmlPropertyList(three, limits));
    EXPECT_FALSE(readXmlPropertyList(document("<array><true/><true/><true/></array>"), limits));
    limits = {};
    // The defaults are restored first, so the document that just passed is now refused for being
    // one byte over.
    limits.maxBytes = three.size() - 1;
    EXPECT_FALSE(readXmlPropertyList(three, limits));
}

TEST(XmlPropertyList, RepeatedKeyKeepsTheLastValue)
{
    EXPECT_EQ(readBody("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>"),
        PropertyValue(PropertyDictionary {{"k", 2}}));
}

TEST(XmlPropertyList, WriterRefusesTextXmlCannotCarryAndSafeTextRepairsIt)
{
    // One text is not valid UTF-8; the others contain a control character, a NUL and U+FFFE,
    // characters XML 1.0 excludes even as references. The explicit length keeps the NUL and the
    // "x" after it in the string.
    const std::string texts[] = {"caf\xE9", "bell\x07", std::string("nul\0x", 5), "\xEF\xBF\xBE"};
    for (const auto& value : texts) {
        EXPECT_THROW(writeXmlPropertyList(PropertyValue(value)), std::invalid_argument);
        // Dictionary keys are held to the same rule as string values.
        EXPECT_THROW(
            writeXmlPropertyList(PropertyValue(PropertyDictionary {{value, 1}})), std::invalid_argument);
        std::string safe = xmlSafeText(value);
        // EF BF BD is U+FFFD, the replacement character. Finding it shows that the bad part was
        // marked and not silently dropped, and the round trip below shows that the result can be
        // written.
        EXPECT_NE(safe.find("\xEF\xBF\xBD"), std::string::npos) << safe;
        EXPECT_EQ(roundTrip(PropertyValue(safe)), PropertyValue(safe));
    }
    // Text that XML can carry comes back unchanged, tab and accented letter included.
    EXPECT_EQ(xmlSafeText("fine\ttext\xC3\xA9"), "fine\ttext\xC3\xA9");
}

TEST(PropertyList, ReadsEitherFormByItsHeader)
{
    EXPECT_EQ(readPropertyList(document("<integer>5</integer>")).value, PropertyValue(5));
    // Laid out by hand: 8 header bytes, the object 10 05 at offset 8, and a one-entry offset table
    // at offset 10 holding 08. The trailer has six zeros, two sizes of 1, an object count of 1,
    // top object 0 and table offset 0A. The explicit lengths keep the NUL bytes, which would
    // otherwise end the literals.
    std::string binary = std::string("bplist00\x10\x05\x08", 11) + std::string(6, '\0') + "\x01\x01"
        + std::string("\0\0\0\0\0\0\0\x01", 8) + std::string(8, '\0') + std::string("\0\0\0\0\0\0\0\x0A", 8);
    auto result = readPropertyList(binary);
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(*result.value, PropertyValue(5));
}

} // namespace
} // namespace jm

namespace jm {
namespace {

// Judging a document without keeping its values follows every rule of reading it.
TEST(PropertyListRootKind, AgreesWithReading)
{
    // The first two are readable and the rest break one rule each: a key without a value, a key
    // that is not text, an integer out of range, two roots, bad Base64, an unclosed plist and a
    // declared entity. None has an XML declaration, so readPropertyList must manage without one.
    const char* documents[] = {
        "<plist><dict><key>a</key><array><integer>1</integer><string>x</string></array></dict></plist>",
        "<plist><array><real>nan</real><date>2001-01-01T00:00:00Z</date><data>AAE=</data></array></plist>",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><integer>1</integer></dict></plist>",
        "<plist><integer>99999999999999999999999</integer></plist>",
        "<plist><string>one</string><string>two</string></plist>",
        "<plist><data>not base64!</data></plist>",
        "<plist><dict><key>a</key><true/></dict>",
        "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
    };
    // The loop variable hides the document helper, so these texts are used whole and not wrapped.
    for (const char* document : documents) {
        auto read = readPropertyList(document);
        auto kind = propertyListRootKind(document);
        // Only acceptance is compared, and then the kind; the error text of the full read plays no
        // part.
        EXPECT_EQ(kind.has_value(), read.value.has_value()) << document;
        if (kind && read.value) {
            EXPECT_EQ(*kind, read.value->kind()) << document;
        }
    }
}

} // namespace
} // namespace jm
