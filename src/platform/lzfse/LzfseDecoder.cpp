#include "platform/lzfse/BlockDecoders.h"
#include "platform/lzfse/Lzfse.h"
#include "platform/lzfse/LzfseFormat.h"

namespace jm::platform {

using namespace lzfse;

namespace {

constexpr std::size_t tagBytes = 4;

// A `bvx-` block: its length, then the bytes as they are.
std::optional<std::size_t> decodeStoredBlock(std::span<const std::uint8_t> block, DecodedOutput& output)
{
    if (block.size() < tagBytes + 4)
        return std::nullopt;
    std::size_t length = readU32(block.data() + tagBytes);
    if (length > block.size() - tagBytes - 4 || !output.beginBlock(length))
        return std::nullopt;
    if (!output.appendLiterals(block.subspan(tagBytes + 4, length)))
        return std::nullopt;
    return tagBytes + 4 + length;
}

} // namespace

std::optional<std::vector<std::uint8_t>> lzfseDecode(
    std::span<const std::uint8_t> stream, std::size_t maxDecodedSize)
{
    DecodedOutput output(maxDecodedSize);
    while (stream.size() >= tagBytes) {
        std::uint32_t tag = readU32(stream.data());
        if (tag == endOfStreamTag) {
            if (stream.size() != tagBytes) // nothing may follow the end of the stream
                return std::nullopt;
            return output.take();
        }
        std::optional<std::size_t> used;
        if (tag == storedTag)
            used = decodeStoredBlock(stream, output);
        else if (tag == lzvnTag)
            used = decodeLzvnBlock(stream, output);
        else if (tag == entropyTag)
            used = decodeEntropyBlock(stream, output);
        // `bvx1` and every other tag are refused.
        if (!used)
            return std::nullopt;
        stream = stream.subspan(*used);
    }
    return std::nullopt; // no end-of-stream block
}

} // namespace jm::platform
