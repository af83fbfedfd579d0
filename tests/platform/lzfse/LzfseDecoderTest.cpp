/*
 * Checks that lzfseDecode turns well-formed streams into the exact expected bytes and refuses
 * damaged ones with an empty optional. Good input comes from sample files and from small streams
 * built by hand. Bad input is made from these by cutting them short or by changing a byte, a
 * packed header field or a frequency table. The helpers that alter a stream take it by value and
 * return the changed copy, so the cases of one test do not affect each other.
 */
#include "platform/lzfse/Lzfse.h"

#include "platform/lzfse/LzfseFixture.h"
#include "platform/lzfse/Sha256.h"

#include <gtest/gtest.h>

#include <sstream>

namespace jm {
namespace {

using platform::lzfseDecode;
using test::Bytes;
using test::bytesOf;
using test::readLzfseData;

// 32 MiB, more than any listed sample needs, so a refusal under this limit has its cause in the
// stream and not in its size.
constexpr std::size_t generousLimit = 1 << 25;

void appendU32(Bytes& out, std::uint32_t value)
{
    platform::lzfse::appendU32(out, value);
}

// Appends the four-byte end block that a complete stream closes with.
Bytes withEnd(Bytes stream)
{
    auto end = bytesOf("bvx$");
    stream.insert(stream.end(), end.begin(), end.end());
    return stream;
}

// Builds one byte-coded block: tag, decoded length at offset 4, payload length at 8, payload from
// 12. The decoded length is the caller's claim and is not checked against the payload, which lets
// tests declare a wrong one.
Bytes lzvnStream(std::uint32_t decodedLength, const Bytes& payload)
{
    Bytes stream = bytesOf("bvxn");
    appendU32(stream, decodedLength);
    appendU32(stream, std::uint32_t(payload.size()));
    stream.insert(stream.end(), payload.begin(), payload.end());
    return withEnd(stream);
}

// "abc" as literals, then three bytes from three back, then the end operation: "abcabc".
const Bytes abcabcPayload {0xE3, 'a', 'b', 'c', 0x00, 0x03, 0x06, 0, 0, 0, 0, 0, 0, 0};

// An index past the end leaves the stream unchanged.
Bytes withByte(Bytes stream, std::size_t index, std::uint8_t value)
{
    if (index < stream.size())
        stream[index] = value;
    return stream;
}

// Overwrites `width` bits at `first` of the packed word `word` (0 to 2) of the block at offset 0.
Bytes withHeaderField(Bytes stream, unsigned word, unsigned first, unsigned width, std::uint64_t value)
{
    // The words start after the four-byte tag and the four-byte decoded length, so word 2 lies at
    // offset 24. The stream must reach 8 bytes past this offset, as nothing here checks it.
    std::size_t offset = 8 + 8 * word;
    std::uint64_t packed = platform::lzfse::readU64(stream.data() + offset);
    // Only the chosen bits change, and value is cut to width. For first 40 and width 20 the mask
    // covers bits 40 to 59. The width must stay below 64 for the shift to be defined.
    std::uint64_t mask = ((std::uint64_t(1) << width) - 1) << first;
    packed = (packed & ~mask) | ((value << first) & mask);
    // Writes the word back lowest byte first.
    for (unsigned index = 0; index < 8; ++index)
        stream[offset + index] = std::uint8_t(packed >> (8 * index));
    return stream;
}

TEST(LzfseDecoder, EverySampleDecodesToItsListedDigest)
{
    std::ifstream listing(test::lzfseDataPath("expected.tsv"));
    std::string line;
    std::getline(listing, line); // column names
    int rows = 0;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        std::string name, digest, tags;
        std::size_t size = 0;
        fields >> name >> size >> digest;
        // The last column can hold several tags separated by spaces, so it is read to the end of
        // the line; std::ws first skips the separator before it.
        std::getline(fields >> std::ws, tags);
        SCOPED_TRACE(name);
        Bytes stream = readLzfseData(name);
        // readLzfseData gives empty bytes for a file it cannot open, so this catches a missing
        // sample.
        ASSERT_FALSE(stream.empty());
        auto decoded = lzfseDecode(stream, generousLimit);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), size);
        EXPECT_EQ(test::sha256Hex(*decoded), digest);
        std::string walked;
        for (const auto& tag : test::blockTags(stream))
            walked += (walked.empty() ? "" : " ") + tag;
        EXPECT_EQ(walked, tags);
        ++rows;
    }
    // Without this count, a listing that cannot be opened would run no iteration and still pass.
    EXPECT_EQ(rows, 5);
}

TEST(LzfseDecoder, SamplesMatchTheirSourceFiles)
{
    for (std::string name : {"snapshot-small", "snapshot-large"}) {
        auto decoded = lzfseDecode(readLzfseData(name + ".lzfse"), generousLimit);
        ASSERT_TRUE(decoded) << name;
        EXPECT_EQ(*decoded, readLzfseData(name + ".json")) << name;
    }
}

TEST(LzfseDecoder, EveryTruncationIsRefused)
{
    for (std::string name :
        {"stored.lzfse", "snapshot-small.lzfse", "snapshot-large.lzfse", "long-run.lzfse"}) {
        Bytes stream = readLzfseData(name);
        // Tries each proper prefix, from no bytes to all but the last. The end block is the last
        // thing in a stream, so even the longest prefix has lost part of it.
        for (std::size_t length = 0; length < stream.size(); ++length) {
            Bytes prefix(stream.begin(), stream.begin() + std::ptrdiff_t(length));
            ASSERT_FALSE(lzfseDecode(prefix, generousLimit)) << name << " cut at " << length;
        }
    }
}

TEST(LzfseDecoder, HandMadeByteCodedBlocks)
{
    // Three literals and a three-byte match make the six bytes declared.
    auto decoded = lzfseDecode(lzvnStream(6, abcabcPayload), 100);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytesOf("abcabc"));

    // An overlapping match repeats what it produces: "ab", then ten bytes from two back.
    auto overlapping
        = lzfseDecode(lzvnStream(12, {0xE2, 'a', 'b', 0x38, 0x02, 0x06, 0, 0, 0, 0, 0, 0, 0}), 100);
    ASSERT_TRUE(overlapping);
    EXPECT_EQ(*overlapping, bytesOf("abababababab"));

    // No-operations are skipped; a match-only operation reuses the previous distance.
    auto reused = lzfseDecode(
        lzvnStream(9, {0xE3, 'a', 'b', 'c', 0x0E, 0x00, 0x03, 0x16, 0xF3, 0x06, 0, 0, 0, 0, 0, 0, 0}), 100);
    // Traced: the literals give "abc", the match from three back gives "abcabc", and 0xF3 copies
    // three more bytes at that same distance, nine in all as declared.
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, bytesOf("abcabcabc"));
}

TEST(LzfseDecoder, MalformedStreamsAreRefused)
{
    // Positions in the 14-byte payload: 0 is the literal operation, 4 the match opcode, 5 the low
    // byte of its distance, 6 the end operation and 13 the last of the zeros that fill it up.
    auto payloadWith = [](std::size_t index, std::uint8_t value) {
        Bytes payload = abcabcPayload;
        payload[index] = value;
        return payload;
    };
    // The first six bytes are the literals and the match, so the payload stops just before its end
    // operation.
    Bytes noEnd(abcabcPayload.begin(), abcabcPayload.begin() + 6);
    Bytes afterEnd = abcabcPayload;
    afterEnd.push_back(0xE1);
    afterEnd.push_back('x');
    Bytes storedTooLong = bytesOf("bvx-");
    appendU32(storedTooLong, 100);
    storedTooLong.push_back('x');
    // Declares 15 payload bytes where 14 are present, so the payload takes in the first byte of
    // the end tag.
    Bytes lzvnPayloadPastEnd = withByte(lzvnStream(6, abcabcPayload), 8, abcabcPayload.size() + 1);
    Bytes large = readLzfseData("snapshot-large.lzfse");
    Bytes trailing = readLzfseData("stored.lzfse");
    // The added byte makes the "bytes after the end block" case; the "no end block" case cuts five
    // bytes, this one and the four of the end tag.
    trailing.push_back(0);

    struct Case {
        const char* what;
        Bytes stream;
    };
    // Values sit close to the edge they test. The header is 167 bytes long, so 166 and 168 are
    // both wrong; an L or M state of 64 and a D state of 256 are the first outside their tables.
    // The literal count 40004 is a multiple of 4, so it does not break that rule as well.
    std::vector<Case> cases {
        {"empty", {}},
        {"no end block", Bytes(trailing.begin(), trailing.end() - 5)},
        {"bytes after the end block", trailing},
        {"unknown tag", withByte(large, 3, 'z')},
        {"unpacked entropy header", withByte(large, 3, '1')},
        {"stored length past the end", storedTooLong},
        {"byte-coded payload past the end", lzvnPayloadPastEnd},
        {"distance before the start", lzvnStream(6, payloadWith(5, 0x04))},
        {"distance 0", lzvnStream(6, payloadWith(5, 0x00))},
        {"previous distance before any", lzvnStream(6, payloadWith(4, 0xF3))},
        {"invalid opcode", lzvnStream(6, payloadWith(4, 0x1E))},
        {"invalid opcode range", lzvnStream(6, payloadWith(4, 0x75))},
        {"literals past the payload", lzvnStream(6, payloadWith(0, 0xEF))},
        {"fewer bytes than declared", lzvnStream(7, abcabcPayload)},
        {"more bytes than declared", lzvnStream(5, abcabcPayload)},
        {"no end operation", lzvnStream(6, noEnd)},
        {"operations after the end operation", lzvnStream(6, afterEnd)},
        {"end operation not zero-filled", lzvnStream(6, payloadWith(13, 1))},
        {"entropy literal count not a multiple of 4", withHeaderField(large, 0, 0, 20, 1873)},
        {"entropy literal count over the limit", withHeaderField(large, 0, 0, 20, 40004)},
        {"entropy match count over the limit", withHeaderField(large, 0, 40, 20, 10001)},
        {"entropy L state outside its table", withHeaderField(large, 2, 32, 10, 64)},
        {"entropy M state outside its table", withHeaderField(large, 2, 42, 10, 64)},
        {"entropy D state outside its table", withHeaderField(large, 2, 52, 10, 256)},
        {"entropy header longer than its frequencies", withHeaderField(large, 2, 0, 32, 168)},
        {"entropy header shorter than its frequencies", withHeaderField(large, 2, 0, 32, 166)},
        {"entropy header shorter than its words", withHeaderField(large, 2, 0, 32, 20)},
        {"entropy literal payload past the end", withHeaderField(large, 0, 20, 20, 5000)},
        {"entropy match payload past the end", withHeaderField(large, 1, 40, 20, 5000)},
        {"entropy decoded length one short", withByte(large, 4, 0xFF & (32000 - 1))},
        {"entropy decoded length one long", withByte(large, 4, 0xFF & (32000 + 1))},
        {"entropy block cut after its header", Bytes(large.begin(), large.begin() + 167)},
    };
    // Only the refusal is seen, not its reason, so a new case should break a single rule to test
    // what its name says.
    for (const auto& entry : cases)
        EXPECT_FALSE(lzfseDecode(entry.stream, generousLimit)) << entry.what;
}

TEST(LzfseDecoder, FrequencyTablesMustFitTheirStates)
{
    using namespace platform::lzfse;
    Bytes large = readLzfseData("snapshot-large.lzfse");
    auto header = parseEntropyBlockHeader(large);
    ASSERT_TRUE(header);
    // Puts a changed header before the untouched remainder of the sample. The cut uses the length
    // of the header as first parsed, whatever length the changed one is written with.
    auto rebuilt = [&](EntropyBlockHeader changed) {
        Bytes stream;
        appendEntropyBlockHeader(changed, stream);
        stream.insert(stream.end(), large.begin() + header->headerBytes, large.end());
        return stream;
    };
    // Writing the parsed header back gives the very same stream, so the changes below are the only ones.
    EXPECT_EQ(rebuilt(*header), large);

    // One more slot in a table that already fills its states makes the sum of its frequencies too
    // large.
    auto overfullL = *header;
    ++overfullL.lFrequencies[0];
    EXPECT_FALSE(lzfseDecode(rebuilt(overfullL), generousLimit));
    auto overfullLiterals = *header;
    ++overfullLiterals.literalFrequencies[' '];
    EXPECT_FALSE(lzfseDecode(rebuilt(overfullLiterals), generousLimit));
}

TEST(LzfseDecoder, TheLimitBoundsTheOutput)
{
    Bytes large = readLzfseData("snapshot-large.lzfse");
    // The limit is inclusive: 32000 decoded bytes pass a limit of 32000 and fail one of 31999.
    EXPECT_TRUE(lzfseDecode(large, 32000));
    EXPECT_FALSE(lzfseDecode(large, 31999));
    Bytes longRun = readLzfseData("long-run.lzfse");
    EXPECT_FALSE(lzfseDecode(longRun, 299999));
    EXPECT_FALSE(lzfseDecode(readLzfseData("two-blocks.lzfse"), 231930)); // the last block passes it
    EXPECT_TRUE(lzfseDecode(bytesOf("bvx$"), 0));

    // Declared lengths far above the limit are refused before anything is allocated for them.
    Bytes hugeStored = bytesOf("bvx-");
    appendU32(hugeStored, 0xFFFFFFFF);
    // The limit of 2^40 lies above the declared 4294967295 bytes, so here the refusal must come
    // from the bytes missing in the stream. The cast is needed because 1 << 40 does not fit an
    // int.
    EXPECT_FALSE(lzfseDecode(withEnd(hugeStored), std::size_t(1) << 40));
    Bytes hugeEntropy = large;
    // Bytes 4 to 7 hold the block's decoded length, which becomes 4294967295 against a limit of
    // 1048576.
    for (int index = 4; index < 8; ++index)
        hugeEntropy[std::size_t(index)] = 0xFF;
    EXPECT_FALSE(lzfseDecode(hugeEntropy, 1 << 20));
}

TEST(LzfseDecoder, AnEmptyStreamDecodesToNothing)
{
    auto decoded = lzfseDecode(bytesOf("bvx$"), 0);
    // Success with no output is an optional holding an empty vector, distinct from the empty
    // optional of a refusal.
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->empty());
}

} // namespace
} // namespace jm
