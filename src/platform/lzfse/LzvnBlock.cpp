/*
 * Decodes one `bvxn` block by walking its payload as a list of byte-aligned operations. The main
 * loop handles the end, no-op and refused opcodes itself and has the others parsed into counts and
 * a distance, then appends the literals and copies the match into the caller's output. The last
 * distance given carries over to later operations of the same block. Only the end operation leads
 * to success, and the byte count returned then lets the stream loop step to the next block.
 */
#include "platform/lzfse/BlockDecoders.h"
#include "platform/lzfse/LzfseFormat.h"

#include <algorithm>

namespace jm::platform::lzfse {
namespace {

constexpr std::size_t lzvnHeaderBytes = 12; // tag, decoded length, payload length
constexpr std::size_t endOperationBytes = 8;

// One operation: L literals follow its own bytes, then M bytes are copied from `distance` back
// (none: the previous distance).
struct Operation {
    std::size_t ownBytes = 1;
    std::size_t literals = 0;
    std::size_t matchLength = 0;
    std::optional<std::size_t> distance;
};

bool isInvalidOpcode(std::uint8_t op)
{
    // The first five have 6 in their low three bits and would otherwise parse as previous-distance
    // matches without literals.
    return op == 0x1E || op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || (op >= 0x70 && op <= 0x7F)
        || (op >= 0xD0 && op <= 0xDF);
}

// Reads the operation at `at`; none when its own bytes run past the payload.
std::optional<Operation> readOperation(std::span<const std::uint8_t> payload, std::size_t at)
{
    // Bounds-checks each byte after the opcode; the opcode itself is the caller's to check, so
    // `at` must lie inside the payload.
    auto byteAt = [&](std::size_t offset) -> std::optional<std::size_t> {
        if (at + offset >= payload.size())
            return std::nullopt;
        return payload[at + offset];
    };
    std::uint8_t op = payload[at];
    Operation operation;
    std::size_t l = op >> 6;
    std::size_t m = (op >> 3) & 7;
    // The high-bit forms must be tested before the low three bits: 0xE6 means six literals, not a
    // previous-distance match.
    if ((op & 0xF0) == 0xE0) { // literals only
        operation.literals = op & 15;
        if (operation.literals == 0) {
            auto extra = byteAt(1);
            if (!extra)
                return std::nullopt;
            // A zero count field moves the count to the next byte, giving 16 to 271.
            operation.literals = *extra + 16;
            operation.ownBytes = 2;
        }
    } else if ((op & 0xF0) == 0xF0) { // match only, previous distance
        operation.matchLength = op & 15;
        if (operation.matchLength == 0) {
            auto extra = byteAt(1);
            if (!extra)
                return std::nullopt;
            operation.matchLength = *extra + 16;
            operation.ownBytes = 2;
        }
    } else if ((op & 0xE0) == 0xA0) { // medium distance
        auto low = byteAt(1);
        auto high = byteAt(2);
        if (!low || !high)
            return std::nullopt;
        // The low two bits of the word finish the match length and the other 14 are the distance.
        // Opcode 0xAB with bytes 0x29 0x00 gives word 41: 1 literal, length 3 * 4 + 1 + 3 = 16,
        // distance 10.
        std::size_t word = *low | *high << 8;
        operation.ownBytes = 3;
        operation.literals = (op >> 3) & 3;
        operation.matchLength = ((op & 7) * std::size_t {4} + word % 4) + 3;
        operation.distance = word / 4;
    } else if ((op & 7) == 6) { // previous distance
        operation.literals = l;
        operation.matchLength = m + 3;
    } else if ((op & 7) == 7) { // large distance
        auto low = byteAt(1);
        auto high = byteAt(2);
        if (!low || !high)
            return std::nullopt;
        operation.ownBytes = 3;
        operation.literals = l;
        operation.matchLength = m + 3;
        operation.distance = *low | *high << 8;
    } else { // small distance
        auto low = byteAt(1);
        if (!low)
            return std::nullopt;
        operation.ownBytes = 2;
        operation.literals = l;
        operation.matchLength = m + 3;
        // Low bits 6 and 7 are taken above, so the distance is at most 5 * 256 + 255 = 1535.
        operation.distance = (op & 7) * std::size_t {256} + *low;
    }
    return operation;
}

// The end operation must close the payload exactly, after the block's last byte.
bool isCleanEnd(std::span<const std::uint8_t> payload, std::size_t at, const DecodedOutput& output)
{
    if (payload.size() - at != endOperationBytes || !output.blockComplete())
        return false;
    // What follows the opcode must be seven zero bytes.
    auto rest = payload.subspan(at + 1);
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t byte) { return byte == 0; });
}

} // namespace

std::optional<std::size_t> decodeLzvnBlock(std::span<const std::uint8_t> block, DecodedOutput& output)
{
    if (block.size() < lzvnHeaderBytes)
        return std::nullopt;
    std::size_t decodedLength = readU32(block.data() + 4);
    std::size_t payloadLength = readU32(block.data() + 8);
    if (payloadLength > block.size() - lzvnHeaderBytes || !output.beginBlock(decodedLength))
        return std::nullopt;
    auto payload = block.subspan(lzvnHeaderBytes, payloadLength);

    std::size_t distance = 0; // no match may use the previous distance before one is given
    std::size_t at = 0;
    while (at < payload.size()) {
        std::uint8_t op = payload[at];
        if (op == 0x06) {
            if (!isCleanEnd(payload, at, output))
                return std::nullopt;
            return lzvnHeaderBytes + payloadLength;
        }
        // One-byte no-ops, caught here because their low bits would parse as a match.
        if (op == 0x0E || op == 0x16) {
            ++at;
            continue;
        }
        if (isInvalidOpcode(op))
            return std::nullopt;
        auto operation = readOperation(payload, at);
        // The subtraction cannot wrap, since a parsed operation's own bytes lie within the
        // payload.
        if (!operation || operation->literals > payload.size() - at - operation->ownBytes)
            return std::nullopt;
        at += operation->ownBytes;
        if (!output.appendLiterals(payload.subspan(at, operation->literals)))
            return std::nullopt;
        at += operation->literals;
        if (operation->distance)
            distance = *operation->distance;
        // Operations of literals alone come here too, with length 0 and the distance unchanged.
        if (!output.copyMatch(distance, operation->matchLength))
            return std::nullopt;
    }
    return std::nullopt; // the payload ended without its end operation
}

} // namespace jm::platform::lzfse
