/*
 * Exercises the binary side of readPropertyList with small files assembled in memory by
 * BinaryFixture. A test fills in the fixture's objects and trailer fields, turns them into bytes,
 * and hands those to the reader directly or through readOrFail and errorOf, which report an
 * unexpected outcome and pass back the value or the error text. Objects refer to one another by
 * their index in the fixture's list, so the order in which they are pushed is part of each test.
 * Refusals are mostly matched on a piece of the error text, which shows that a file was refused
 * for the intended reason.
 */
#include "platform/plist/PropertyList.h"

#include "platform/plist/BinaryFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace jm {
namespace {

using namespace jm::test;

// A refused file is recorded as a non-fatal failure along with the reader's error, and a default
// PropertyValue stands in for the missing one. The caller can therefore go on to its own
// comparison without dereferencing an empty result.
PropertyValue readOrFail(const std::string& bytes, const PropertyListLimits& limits = {})
{
    auto result = readPropertyList(bytes, limits);
    EXPECT_TRUE(result) << result.error;
    return result ? *result.value : PropertyValue();
}

// Callers search the returned text for a phrase. If the read unexpectedly succeeds, the failure is
// already recorded here, whatever the search then finds.
std::string errorOf(const std::string& bytes, const PropertyListLimits& limits = {})
{
    auto result = readPropertyList(bytes, limits);
    EXPECT_FALSE(result) << "read a value from a file that should be refused";
    return result.error;
}

TEST(BinaryPropertyList, ReadsEveryKind)
{
    BinaryFixture fixture;
    // The order of the keys must match the order of the value objects pushed below: key number n
    // is object n and its value is object 13 + n. Adding a kind in the middle shifts the indexes
    // in the root dictionary and in the array that refers to objects 14 and 15.
    const std::vector<std::string> keys = {"false", "true", "byte", "negative", "huge", "float", "double",
        "date", "data", "ascii", "utf16", "array", "dict"};
    // Object 0 is the root dictionary; keys are objects 1 to 13 and values 14 to 26.
    fixture.objects.push_back(dictionaryObject(
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}));
    for (const auto& key : keys)
        fixture.objects.push_back(asciiObject(key));
    fixture.objects.push_back(marker(0x08));
    fixture.objects.push_back(marker(0x09));
    // 200 has its top bit set, so a reader that took single bytes as signed would return -56.
    fixture.objects.push_back(marker(0x10) + bigEndian(200, 1));
    fixture.objects.push_back(marker(0x13) + bigEndian(std::bit_cast<std::uint64_t>(std::int64_t {-5}), 8));
    // Sixteen bytes, high half first: zeros and then all ones give 2^64 - 1, which does not fit a
    // signed 64-bit integer and so needs the unsigned kind.
    fixture.objects.push_back(marker(0x14) + bigEndian(0, 8) + bigEndian(0xFFFFFFFFFFFFFFFFull, 8));
    fixture.objects.push_back(marker(0x22) + bigEndian(std::bit_cast<std::uint32_t>(0.5f), 4));
    fixture.objects.push_back(marker(0x23) + bigEndian(std::bit_cast<std::uint64_t>(-2.25), 8));
    fixture.objects.push_back(marker(0x33) + bigEndian(std::bit_cast<std::uint64_t>(86400.5), 8));
    // The explicit length matters because the literal begins with a NUL, at which construction
    // from a plain character pointer would stop, leaving no data.
    fixture.objects.push_back(sizedMarker(0x4, 3) + std::string("\x00\xFF\x10", 3));
    // A count of 20 does not fit in the marker's low four bits, so sizedMarker writes 0x5F, 0x13
    // and then 20 in eight bytes.
    fixture.objects.push_back(asciiObject(std::string(20, 'a'))); // length in a following integer
    // The count in the marker is three UTF-16 units, not characters. The pair combines to 0x10000
    // + 0x3D * 0x400 + 0x200 = 0x1F600, which the test expects back as four bytes of UTF-8.
    fixture.objects.push_back(utf16Object({0x00E9, 0xD83D, 0xDE00})); // é and an emoji as a surrogate pair
    // Objects 14 and 15 are also the values of "false" and "true", so this array shows as well
    // that one object may be used from two places.
    fixture.objects.push_back(arrayObject({14, 15}));
    fixture.objects.push_back(dictionaryObject({}, {}));

    PropertyValue root = readOrFail(fixture.bytes());
    // Fatal, because the lookups below dereference what find returns and make sense only on a
    // dictionary.
    ASSERT_NE(root.dictionary(), nullptr);
    EXPECT_EQ(*root.find("false"), PropertyValue(false));
    EXPECT_EQ(*root.find("true"), PropertyValue(true));
    EXPECT_EQ(*root.find("byte"), PropertyValue(std::int64_t {200}));
    EXPECT_EQ(*root.find("negative"), PropertyValue(std::int64_t {-5}));
    EXPECT_EQ(*root.find("huge"), PropertyValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(*root.find("float"), PropertyValue(0.5));
    EXPECT_EQ(*root.find("double"), PropertyValue(-2.25));
    EXPECT_EQ(*root.find("date"), PropertyValue(Date::fromReferenceSeconds(86400.5)));
    EXPECT_EQ(*root.find("data"), PropertyValue(PropertyData {{0x00, 0xFF, 0x10}}));
    EXPECT_EQ(*root.find("ascii"), PropertyValue(std::string(20, 'a')));
    EXPECT_EQ(*root.find("utf16"), PropertyValue("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(*root.find("array"), PropertyValue(PropertyArray {false, true}));
    EXPECT_EQ(*root.find("dict"), PropertyValue(PropertyDictionary {}));
}

TEST(BinaryPropertyList, IntegerWidthsDecideSign)
{
    struct Case {
        const char* name;
        std::string object;
        std::optional<PropertyValue> expected; // none: refused
    };
    // The low four bits of the marker are the power of two that gives the width: 0x10 is one byte,
    // 0x13 is eight, 0x14 is sixteen. Widths below eight bytes are read as unsigned and eight
    // bytes as signed. Sixteen bytes are accepted only when the high half is zero, so 2^64 and a
    // sixteen-byte -1 are both refused.
    const Case cases[] = {
        {"1 byte is unsigned", marker(0x10) + bigEndian(0xFF, 1), PropertyValue(std::int64_t {255})},
        {"2 bytes are unsigned", marker(0x11) + bigEndian(0xFFFF, 2), PropertyValue(std::int64_t {65535})},
        {"4 bytes are unsigned", marker(0x12) + bigEndian(0xFFFFFFFF, 4),
            PropertyValue(std::int64_t {4294967295})},
        {"8 bytes are signed", marker(0x13) + bigEndian(0xFFFFFFFFFFFFFFFFull, 8),
            PropertyValue(std::int64_t {-1})},
        {"16 bytes hold an unsigned value",
            marker(0x14) + bigEndian(0, 8) + bigEndian(0x8000000000000000ull, 8),
            PropertyValue::unsignedInteger(0x8000000000000000ull)},
        {"16 bytes of a small value", marker(0x14) + bigEndian(0, 8) + bigEndian(7, 8),
            PropertyValue(std::int64_t {7})},
        {"16 bytes beyond 64 bits", marker(0x14) + bigEndian(1, 8) + bigEndian(0, 8), std::nullopt},
        {"16 bytes of -1", marker(0x14) + bigEndian(~0ull, 8) + bigEndian(~0ull, 8), std::nullopt},
        {"32 bytes", marker(0x15) + std::string(32, '\0'), std::nullopt},
    };
    for (const auto& entry : cases) {
        BinaryFixture fixture;
        fixture.objects = {entry.object};
        auto result = readPropertyList(fixture.bytes());
        if (entry.expected) {
            ASSERT_TRUE(result) << entry.name << ": " << result.error;
            EXPECT_EQ(*result.value, *entry.expected) << entry.name;
            // The kind is checked on its own, so that 7 stored in sixteen bytes has to come back
            // as the same kind as an ordinary 7 and not as an unsigned integer.
            EXPECT_EQ(result.value->kind(), entry.expected->kind()) << entry.name;
        } else {
            EXPECT_FALSE(result) << entry.name;
        }
    }
    // -1 and 2^64 - 1 have the same low 64 bits and must still differ.
    EXPECT_NE(PropertyValue(std::int64_t {-1}), PropertyValue::unsignedInteger(~0ull));
}

TEST(BinaryPropertyList, ReadsEveryOffsetAndReferenceSize)
{
    for (unsigned offsetSize : {1u, 2u, 4u, 8u}) {
        for (unsigned referenceSize : {1u, 2u, 4u, 8u}) {
            BinaryFixture fixture;
            fixture.offsetSize = offsetSize;
            fixture.referenceSize = referenceSize;
            // The reference size goes to the object builders as well as into the trailer field,
            // since the fixture does not rewrite its objects. Object 3 is referenced twice, which
            // gives the two nines.
            fixture.objects = {dictionaryObject({1}, {2}, referenceSize), asciiObject("key"),
                arrayObject({3, 3}, referenceSize), marker(0x10) + bigEndian(9, 1)};
            PropertyValue expected(PropertyDictionary {{"key", PropertyArray {9, 9}}});
            EXPECT_EQ(readOrFail(fixture.bytes()), expected) << offsetSize << " " << referenceSize;
        }
    }
}

TEST(BinaryPropertyList, RefusesBrokenStructure)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason; // part of the error
    };
    // Each case starts from the same valid file, an array holding the text "x", and changes one
    // aspect of it. The change runs before the bytes are laid out, so real offsets still follow
    // from the changed objects unless a claimed field overrides them.
    auto with = [](auto change) {
        BinaryFixture fixture;
        fixture.objects = {arrayObject({1}), asciiObject("x")};
        change(fixture);
        return fixture.bytes();
    };
    std::string lyingOffset = with([](BinaryFixture&) {});
    // The header takes 8 bytes and the two objects 2 each, so the offset table is at bytes 12 and
    // 13 and the 32-byte trailer follows. The size is 46, and 46 - 32 - 1 = 13 is the second
    // entry; 0x7F is 127, past the end of the file.
    lyingOffset[lyingOffset.size() - 32 - 1] = 0x7F; // the second object's offset points past the objects

    const Case cases[] = {
        {"cycle", with([](BinaryFixture& f) {
             f.objects = {arrayObject({1}), arrayObject({0})};
         }),
            "cycle"},
        {"self reference", with([](BinaryFixture& f) { f.objects = {arrayObject({0})}; }), "cycle"},
        {"reference past the table", with([](BinaryFixture& f) { f.objects[0] = arrayObject({2}); }),
            "reference past"},
        {"offset table outside the file", with([](BinaryFixture& f) { f.claimedOffsetTableOffset = 5000; }),
            "offset table starts outside"},
        {"offset table inside the header", with([](BinaryFixture& f) { f.claimedOffsetTableOffset = 4; }),
            "offset table starts outside"},
        {"more objects than the table holds", with([](BinaryFixture& f) { f.claimedObjectCount = 40; }),
            "runs past its trailer"},
        {"no objects", with([](BinaryFixture& f) { f.claimedObjectCount = 0; }), "top object"},
        {"top object past the table", with([](BinaryFixture& f) { f.topObject = 2; }), "top object"},
        {"object offset past the objects", lyingOffset, "object offset outside"},
        {"reference size 0", with([](BinaryFixture& f) { f.referenceSize = 0; }), "reference size"},
        {"offset size 9", with([](BinaryFixture& f) { f.offsetSize = 9; }), "offset or reference size"},
        {"text longer than the file", with([](BinaryFixture& f) {
             // The length integer may have any accepted width; here two bytes promise 60000
             // characters while a single one follows.
             f.objects[1] = marker(0x5F) + marker(0x11) + bigEndian(60000, 2) + "x";
         }),
            "runs past"},
        {"length as an 8-byte negative",
            with([](BinaryFixture& f) { f.objects[1] = marker(0x5F) + marker(0x13) + bigEndian(~0ull, 8); }),
            "negative length"},
        {"length that is no integer",
            with([](BinaryFixture& f) { f.objects[1] = marker(0x5F) + marker(0x22) + "abcd"; }),
            "malformed length"},
        {"dictionary key that is not text", with([](BinaryFixture& f) {
             // Key and value both refer to the boolean object, so the structure is sound and only
             // the type of the key is wrong.
             f.objects = {dictionaryObject({1}, {1}), marker(0x09)};
         }),
            "key that is not text"},
        {"null object", with([](BinaryFixture& f) { f.objects[1] = marker(0x00); }), "null"},
        {"identifier object", with([](BinaryFixture& f) { f.objects[1] = marker(0x80) + marker(1); }),
            "kind"},
        {"ASCII text with a high byte", with([](BinaryFixture& f) { f.objects[1] = asciiObject("caf\xE9"); }),
            "above 127"},
        {"lone high surrogate", with([](BinaryFixture& f) {
             // The unit after the high surrogate is an ordinary "A", so the pair is never
             // completed.
             f.objects[1] = utf16Object({0xD83D, 0x0041});
         }),
            "surrogate"},
        {"lone low surrogate", with([](BinaryFixture& f) { f.objects[1] = utf16Object({0xDE00}); }),
            "surrogate"},
        {"other version", with([](BinaryFixture& f) { f.header = "bplist15"; }), "version"},
        {"too short", std::string("bplist00\x09"), "too short"},
    };
    for (const auto& entry : cases)
        EXPECT_NE(errorOf(entry.bytes).find(entry.reason), std::string::npos)
            << entry.name << ": " << errorOf(entry.bytes);
}

// A chain of `depth` arrays, each holding the next; the innermost is empty.
std::string nestedArrays(std::size_t depth)
{
    BinaryFixture fixture;
    // One byte could not number 20000 objects. Each linking array takes three bytes, so at that
    // depth the innermost starts at 8 + 19999 * 3 = 60005, which still fits in two bytes; depths
    // above 21843 would need a larger offset size.
    fixture.offsetSize = 2;
    fixture.referenceSize = 2;
    // Writing the test as level + 1 < depth avoids the wrap-around of depth - 1 at zero. A depth
    // of 0 gives the same file as a depth of 1.
    for (std::size_t level = 0; level + 1 < depth; ++level)
        fixture.objects.push_back(sizedMarker(0xA, 1) + bigEndian(level + 1, 2));
    fixture.objects.push_back(sizedMarker(0xA, 0));
    return fixture.bytes();
}

TEST(BinaryPropertyList, NestingIsBounded)
{
    PropertyListLimits limits;
    // The bound is inclusive, and the empty innermost array counts as a level.
    EXPECT_TRUE(readPropertyList(nestedArrays(limits.maxDepth), limits));
    EXPECT_NE(errorOf(nestedArrays(limits.maxDepth + 1), limits).find("deeper"), std::string::npos);
    // Far past the limit: refused by the bound, not by running out of stack.
    EXPECT_FALSE(readPropertyList(nestedArrays(20000)));
}

TEST(BinaryPropertyList, SharedReferencesCountEachTimeTheyAreUsed)
{
    // Object 0 uses object 1 three times, which uses object 2 twice: 1 + 3 * (1 + 2) = 10 values.
    BinaryFixture small;
    small.objects = {arrayObject({1, 1, 1}), arrayObject({2, 2}), asciiObject("x")};
    PropertyListLimits limits;
    // Exactly the expanded count, so the limit itself must pass; the 9 below is one too few.
    limits.maxObjects = 10;
    PropertyArray inner {"x", "x"};
    EXPECT_EQ(readOrFail(small.bytes(), limits), PropertyValue(PropertyArray {inner, inner, inner}));
    limits.maxObjects = 9;
    EXPECT_NE(errorOf(small.bytes(), limits).find("expands"), std::string::npos);

    // A shared array met first near the top is held to the depth limit where it is used again deeper.
    BinaryFixture deepShare;
    deepShare.objects = {arrayObject({2, 1}), arrayObject({2}), arrayObject({})};
    // Going back to the defaults lifts the object limit of 9, leaving depth as the only limit
    // under test.
    limits = {};
    // Object 2 sits at depth 2 through the root's first reference and at depth 3 through object 1.
    // A check made only on the first visit would accept the file with a limit of 2.
    limits.maxDepth = 2;
    EXPECT_NE(errorOf(deepShare.bytes(), limits).find("deeper"), std::string::npos);
    limits.maxDepth = 3;
    EXPECT_TRUE(readPropertyList(deepShare.bytes(), limits));
}

TEST(BinaryPropertyList, ExpansionBombIsRefusedBeforeItIsBuilt)
{
    // Forty levels of fourteen references to the level below: 14^40 values from 726 bytes. Reading it
    // would never end; the plan refuses it after visiting each of the 41 objects once.
    BinaryFixture bomb;
    // The arrays take 15 bytes each, so the last object starts at 8 + 40 * 15 = 608, too far for
    // one-byte offsets.
    bomb.offsetSize = 2;
    constexpr std::uint64_t levels = 40;
    for (std::uint64_t level = 0; level < levels; ++level) {
        // 14 is the largest count the marker holds by itself, which keeps each level to one marker
        // byte and fourteen references.
        std::string object = sizedMarker(0xA, 14);
        for (int use = 0; use < 14; ++use)
            object += bigEndian(level + 1, 1);
        bomb.objects.push_back(object);
    }
    bomb.objects.push_back(asciiObject("lol"));
    std::string bytes = bomb.bytes();
    EXPECT_LT(bytes.size(), 800u);
    // 14^40 is about 7 * 10^45, far more than 64 bits can count, so a total that was merely
    // multiplied out and compared at the end could wrap round to a small number.
    EXPECT_NE(errorOf(bytes).find("expands to more values than the limit"), std::string::npos)
        << errorOf(bytes);
}

TEST(BinaryPropertyList, TableLargerThanTheObjectLimitIsRefused)
{
    BinaryFixture fixture;
    // The top object is a lone boolean and the other two are never referenced. The file expands to
    // one value, within the limit of 2, so it is the size of the table that gets it refused.
    fixture.objects = {marker(0x09), marker(0x09), marker(0x09)};
    PropertyListLimits limits;
    limits.maxObjects = 2;
    EXPECT_NE(errorOf(fixture.bytes(), limits).find("more objects"), std::string::npos);
}

TEST(BinaryPropertyList, ReadsNonFiniteRealsAndDates)
{
    BinaryFixture fixture;
    fixture.objects = {arrayObject({1, 2}),
        marker(0x23) + bigEndian(std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()), 8),
        marker(0x33) + bigEndian(std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()), 8)};
    PropertyValue root = readOrFail(fixture.bytes());
    ASSERT_EQ(root.kind(), PropertyValue::Kind::array);
    PropertyArray items = root.array() ? *root.array() : PropertyArray {};
    // Fatal, because the items are indexed below.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], PropertyValue(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(items[1].kind(), PropertyValue::Kind::date);
    Date date = items[1].date() ? *items[1].date() : Date();
    // NaN is unequal to itself, so the date cannot be compared with an expected value as the
    // infinity is.
    EXPECT_TRUE(std::isnan(date.secondsSinceReference()));
}

TEST(BinaryPropertyList, RepeatedKeyKeepsTheLastValue)
{
    BinaryFixture fixture;
    // Both key references name the same "k" object, with false first and true second, so the
    // expected true shows that the later pair wins.
    fixture.objects = {dictionaryObject({1, 1}, {2, 3}), asciiObject("k"), marker(0x08), marker(0x09)};
    EXPECT_EQ(readOrFail(fixture.bytes()), PropertyValue(PropertyDictionary {{"k", true}}));
}

} // namespace
} // namespace jm
