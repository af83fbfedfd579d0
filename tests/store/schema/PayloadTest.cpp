/*
 * Checks both directions of the stored form of an enhanced snapshot, which is either plain JSON or
 * a four-byte tag followed by an LZFSE stream. Encoding picks the tagged form when it is smaller,
 * and decoding tells the two apart by the tag. The refusal tests compare the action text of the
 * thrown error, which separates a payload that is invalid from one that is too large. Snapshots
 * and their reference JSON come from the shared fixture.
 */
#include "store/EnhancedPayload.h"

#include "platform/lzfse/Lzfse.h"
#include "store/TelemetryStoreError.h"
#include "store/schema/SnapshotFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace jm::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Puts the tag in front of whatever it is given, without checking that it is a real stream. The
// tests rely on that to build damaged blobs.
Bytes tagged(const Bytes& stream)
{
    Bytes bytes(enhancedPayloadMagic.size() + stream.size());
    std::copy(enhancedPayloadMagic.begin(), enhancedPayloadMagic.end(), bytes.begin());
    std::copy(stream.begin(), stream.end(), bytes.begin() + std::ptrdiff_t(enhancedPayloadMagic.size()));
    return bytes;
}

// Turns an expected exception into a string, so that a body that returns normally shows up as "no
// failure" in a comparison. An exception of another type is not caught and fails the test by
// itself.
std::string failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const TelemetryStoreError& error) {
        return error.action();
    }
    return "no failure";
}

// The JSON of a small snapshot followed by white space up to exactly `size` bytes: still valid JSON.
Bytes paddedJson(std::size_t size)
{
    auto json = plainJsonOf(snapshotWithRecords(3));
    // `resize` would cut the JSON if `size` were below its length, so callers must ask for more
    // than the three records take.
    json.resize(size, ' ');
    return json;
}

TEST(EnhancedPayload, CompressibleSnapshotIsStoredTaggedAndReadsBackWithoutVerifiedStarts)
{
    auto snapshot = snapshotWithRecords(200);
    // Set on purpose so the test can show it is lost: the decoded snapshot must come back with the
    // list empty, and the original is cleared before the two are compared.
    snapshot.verifiedProcessStarts = {{100, 9000000000ULL}};
    auto json = plainJsonOf(snapshot);

    auto stored = encodeEnhancedPayload(snapshot);
    EXPECT_TRUE(dataHasPrefix(stored, enhancedPayloadMagic));
    EXPECT_LT(stored.size(), json.size() / 4);
    // The decompressor takes the stream alone, so the four tag bytes are skipped first.
    EXPECT_EQ(decompressEnhancedPayload(std::span(stored).subspan(4)), json);

    auto decoded = decodeEnhancedPayload(stored);
    EXPECT_TRUE(decoded.verifiedProcessStarts.empty());
    snapshot.verifiedProcessStarts.clear();
    EXPECT_EQ(decoded, snapshot);
    // An old row's plain JSON reads exactly like the compressed form.
    EXPECT_EQ(decodeEnhancedPayload(json), snapshot);
}

// With a single power entry, compression does not save enough to pay for the tag, so the stored
// bytes are exactly the JSON.
TEST(EnhancedPayload, SmallSnapshotStaysPlain)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromUnixSeconds(1700000000);
    snapshot.rawByteCount = 1;
    snapshot.power = {{"cpu_power", "CPU power", 5, true}};
    auto stored = encodeEnhancedPayload(snapshot);
    EXPECT_EQ(stored, plainJsonOf(snapshot));
    EXPECT_EQ(decodeEnhancedPayload(stored), snapshot);
}

TEST(EnhancedPayload, TaggedFormOnlyWhenItSavesMoreThanTheTag)
{
    // The tag counts towards the size: 996 + 4 = 1000 is no saving over 1000 and is turned down,
    // while 995 + 4 = 999 is taken.
    EXPECT_EQ(taggedIfSmaller(1000, Bytes(996, 7)), std::nullopt);
    auto smaller = taggedIfSmaller(1000, Bytes(995, 7));
    ASSERT_TRUE(smaller);
    EXPECT_EQ(*smaller, tagged(Bytes(995, 7)));
    // A compression that failed keeps the plain text rather than losing the capture.
    EXPECT_EQ(taggedIfSmaller(1000, std::nullopt), std::nullopt);
}

// Encoding validates before it stores, so a row that could not be read back is not written in the
// first place. The size limit reports a different action from the content checks.
TEST(EnhancedPayload, SnapshotsThatCannotBeStoredAreRefused)
{
    auto unnamed = snapshotWithRecords(2);
    unnamed.processes[1].name.clear();
    auto empty = snapshotWithRecords(2);
    empty.rawByteCount = 0;
    EXPECT_EQ(failureOf([&] { encodeEnhancedPayload(unnamed); }), "validate enhanced history");
    EXPECT_EQ(failureOf([&] { encodeEnhancedPayload(empty); }), "validate enhanced history");

    // Each name is storable, but together their JSON passes 32 MiB.
    auto huge = snapshotWithRecords(0);
    EnhancedProcessRecord record;
    record.name = std::string(65536, 'n');
    // 520 names of 65536 bytes are 34078720 bytes, past the limit of 33554432 before any other
    // field is counted. 512 of them would reach it exactly.
    huge.processes.assign(520, record);
    EXPECT_EQ(failureOf([&] { encodeEnhancedPayload(huge); }), "bound enhanced history");
}

TEST(EnhancedPayload, UnreadableBlobsAreRefused)
{
    auto goodJson = plainJsonOf(snapshotWithRecords(5));
    auto stream = platform::lzfseEncode(goodJson);
    // The first 8 bytes stay intact and every fifth byte after them changes, since XOR with a
    // nonzero value cannot leave a byte as it was. The damage therefore sits behind the start of
    // the stream.
    Bytes corrupted = stream;
    for (std::size_t index = 8; index < corrupted.size(); index += 5)
        corrupted[index] ^= 0x5a;
    Bytes truncated(stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() / 2));

    // `encodeEnhancedSnapshot` does not reject a zero byte count, unlike `encodeEnhancedPayload`,
    // so it can produce the JSON that decoding has to refuse.
    auto zeroBytes = snapshotWithRecords(1);
    zeroBytes.rawByteCount = 0;
    auto zeroBytesJson = *encodeEnhancedSnapshot(zeroBytes);
    std::string withoutMembers = *encodeEnhancedSnapshot(snapshotWithRecords(1));
    // The first record has PID 100, so its member list is this exact text of 19 characters. Should
    // the JSON layout change, `find` returns `npos` and `replace` throws instead of leaving the
    // case silently intact.
    withoutMembers.replace(withoutMembers.find("\"memberPIDs\":[100],"), 19, "");

    // Where possible a blob has one thing wrong: the oversized one is otherwise valid JSON, and
    // the untagged stream is a good stream that gets read as JSON. All of them must end in the
    // same error, whichever stage notices.
    const std::vector<std::pair<const char*, Bytes>> cases {
        {"empty", {}},
        {"over 32 MiB", paddedJson(largestEnhancedPayload + 1)},
        {"only the tag", Bytes(enhancedPayloadMagic.begin(), enhancedPayloadMagic.end())},
        {"corrupted stream", tagged(corrupted)},
        {"truncated stream", tagged(truncated)},
        {"stream without the tag", stream},
        {"not JSON", bytesOf("PTC0 {\"timestamp\": 1}")},
        {"JSON of another shape", bytesOf("[1, 2, 3]")},
        {"no raw bytes", bytesOf(zeroBytesJson)},
        {"compressed, no raw bytes", tagged(platform::lzfseEncode(bytesOf(zeroBytesJson)))},
        {"record without member PIDs", bytesOf(withoutMembers)},
    };
    for (const auto& [name, blob] : cases)
        EXPECT_EQ(failureOf([&] { decodeEnhancedPayload(blob); }), "validate enhanced history") << name;
    EXPECT_EQ(failureOf([] { decompressEnhancedPayload({}); }), "validate enhanced history");
}

// The limit applies to the text after decompression. The padding shrinks to very little, so the
// blob itself is far below 32 MiB and a check of its size alone would let the longer text through.
TEST(EnhancedPayload, DecompressedTextMayBeExactly32MiB)
{
    auto largest = tagged(platform::lzfseEncode(paddedJson(largestEnhancedPayload)));
    EXPECT_EQ(decodeEnhancedPayload(largest), snapshotWithRecords(3));

    auto tooLong = tagged(platform::lzfseEncode(paddedJson(largestEnhancedPayload + 1)));
    EXPECT_EQ(failureOf([&] { decodeEnhancedPayload(tooLong); }), "validate enhanced history");
}

// Data shorter than the tag must give false without reading past its end, and an empty prefix
// matches anything, even empty data.
TEST(EnhancedPayload, PrefixTest)
{
    const Bytes tag(enhancedPayloadMagic.begin(), enhancedPayloadMagic.end());
    EXPECT_TRUE(dataHasPrefix(bytesOf("PTC1rest"), tag));
    EXPECT_TRUE(dataHasPrefix(bytesOf("PTC1"), tag));
    EXPECT_FALSE(dataHasPrefix(bytesOf("PTC"), tag));
    EXPECT_FALSE(dataHasPrefix(bytesOf("PTC2rest"), tag));
    EXPECT_FALSE(dataHasPrefix({}, tag));
    EXPECT_TRUE(dataHasPrefix({}, {}));
    EXPECT_TRUE(dataHasPrefix(bytesOf("x"), {}));
}

} // namespace
} // namespace jm::testing
