/*
 * Checks lzfseEncode by decoding its output again and by looking at the kinds of block it chose.
 * Inputs come from sample files and from generators with fixed seeds, picked to reach runs, short
 * periods, distant copies, incompressible data and output of several blocks. expectRoundTrip holds
 * the common check, while blockTags lists the blocks without decoding them. A last test sets a
 * lower bound on the compression ratio.
 */
#include "platform/lzfse/Lzfse.h"

#include "platform/lzfse/LzfseFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

namespace jm {
namespace {

using platform::lzfseDecode;
using platform::lzfseEncode;
using test::blockTags;
using test::Bytes;
using test::bytesOf;
using test::readLzfseData;

// The standard fixes the sequence mt19937 gives for a seed, so the same count and seed give the
// same bytes everywhere. Each byte keeps the low eight bits of one draw.
Bytes randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = std::uint8_t(generator());
    return bytes;
}

// Text with the shape of a capture: many records, repeated keys, varying numbers.
Bytes recordsText(std::size_t records)
{
    std::mt19937 generator(7);
    std::string text = "[";
    for (std::size_t index = 0; index < records; ++index) {
        text += "{\"pid\":" + std::to_string(1000 + index) + ",\"name\":\"worker-"
            + std::to_string(generator() % 97) + "\",\"cpuNanoseconds\":" + std::to_string(generator())
            + ",\"wakeups\":" + std::to_string(generator() % 5000) + "},";
    }
    text += "]";
    return bytesOf(text);
}

// The result has period unit.size(): "abc" 100000 times gives 300000 bytes that matches can cover
// by overlapping their own output.
Bytes repeated(std::string_view unit, std::size_t times)
{
    Bytes bytes;
    for (std::size_t index = 0; index < times; ++index)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// Every encoded stream must pass the decoder, which refuses whatever the format does not allow.
void expectRoundTrip(const Bytes& input, const std::string& what)
{
    Bytes stream = lzfseEncode(input);
    // Also guards the next line, which steps back four bytes from the end. A failed ASSERT leaves
    // only this helper, so the caller goes on with its next case.
    ASSERT_GE(stream.size(), 4U) << what;
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), bytesOf("bvx$")) << what;
    // The limit is the exact input size, so a stream that decodes to even one byte more is
    // refused.
    auto decoded = lzfseDecode(stream, input.size());
    ASSERT_TRUE(decoded) << what;
    EXPECT_TRUE(*decoded == input) << what;
}

TEST(LzfseEncoder, RoundTripsThroughTheDecoder)
{
    // Only the decoded bytes are wanted, as input for a case below; the ASSERT must come before
    // the optional is dereferenced there.
    auto twoBlocks = lzfseDecode(readLzfseData("two-blocks.lzfse"), 1 << 20);
    ASSERT_TRUE(twoBlocks);
    struct Case {
        const char* what;
        Bytes input;
    };
    std::vector<Case> cases {
        {"empty", {}},
        {"one byte", {0x41}},
        {"three bytes", bytesOf("abc")},
        {"a long run", Bytes(1 << 20, 'x')},
        {"a run after literals",
            [] {
                Bytes bytes = randomBytes(700, 1);
                bytes.insert(bytes.end(), 5000, 0);
                return bytes;
            }()},
        {"overlapping matches of period 3", repeated("abc", 100000)},
        {"overlapping matches of period 7", repeated("0123456", 5000)},
        {"random bytes", randomBytes(300000, 2)},
        {"random bytes then their copy",
            [] {
                // The copy repeats data 200000 bytes back, so its matches need large distances.
                Bytes bytes = randomBytes(200000, 3);
                Bytes copy = bytes;
                bytes.insert(bytes.end(), copy.begin(), copy.end());
                return bytes;
            }()},
        {"small snapshot", readLzfseData("snapshot-small.json")},
        {"large snapshot", readLzfseData("snapshot-large.json")},
        {"a sample of many matches", *twoBlocks},
        {"records over several blocks", recordsText(60000)},
    };
    // The text names the failing input in each message.
    for (const auto& entry : cases)
        expectRoundTrip(entry.input, entry.what);
}

TEST(LzfseEncoder, PicksABlockKindPerBlock)
{
    EXPECT_EQ(lzfseEncode({}), bytesOf("bvx$"));
    EXPECT_EQ(blockTags(lzfseEncode(bytesOf("abc"))), (std::vector<std::string> {"bvx-", "bvx$"}));
    EXPECT_EQ(blockTags(lzfseEncode(readLzfseData("snapshot-large.json"))),
        (std::vector<std::string> {"bvx2", "bvx$"}));

    auto random = blockTags(lzfseEncode(randomBytes(300000, 4)));
    ASSERT_GE(random.size(), 3U); // more literals than one block holds
    // The last tag is the end block, so it is left out; at least two stored blocks must come
    // before it.
    EXPECT_TRUE(std::all_of(random.begin(), random.end() - 1, [](const auto& tag) { return tag == "bvx-"; }));

    // 60000 records make about 4.5 million bytes, enough for several entropy-coded blocks.
    auto records = blockTags(lzfseEncode(recordsText(60000)));
    ASSERT_GE(records.size(), 3U);
    EXPECT_TRUE(
        std::all_of(records.begin(), records.end() - 1, [](const auto& tag) { return tag == "bvx2"; }));
}

TEST(LzfseEncoder, CompressesTheLargeSnapshotFourfold)
{
    Bytes input = readLzfseData("snapshot-large.json");
    // Stops on a missing sample, which would read as 0 bytes, and fixes the base of the ratio.
    ASSERT_EQ(input.size(), 32000U);
    Bytes stream = lzfseEncode(input);
    double ratio = double(input.size()) / double(stream.size());
    std::cout << "snapshot-large.json: " << input.size() << " -> " << stream.size() << " bytes, ratio "
              << ratio << " (at least 4)\n";
    // For 32000 input bytes this allows at most 8000, block header and end tag included.
    EXPECT_GE(ratio, 4.0);
}

} // namespace
} // namespace jm
