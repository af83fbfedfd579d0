/*
 * Decodes one entropy-coded block in two passes: first all its literals into a buffer, then the
 * matches, which take runs from that buffer and copy earlier output. Each payload has its own
 * backward bit reader, shared by all decoders of that payload, so the order of reads is part of
 * the format. A failed step makes decodeEntropyBlock() return none, and the output may by then
 * hold part of the block.
 */
#include "platform/lzfse/BlockDecoders.h"
#include "platform/lzfse/EntropyBlockHeader.h"
#include "platform/lzfse/FiniteStateEntropy.h"

#include <vector>

namespace jm::platform::lzfse {
namespace {

// Counts the payload's bits when p says how far the last byte is used: 10 bytes with p at 5 give
// 78 bits, and p at 7 uses all 80. The result is signed because 0 bytes with p below 7 goes
// negative.
std::int64_t payloadBits(std::uint32_t bytes, std::uint32_t p)
{
    return std::int64_t(bytes) * 8 + p - 7;
}

std::optional<std::vector<std::uint8_t>> decodeLiterals(
    const EntropyBlockHeader& header, std::span<const std::uint8_t> payload)
{
    auto table = buildDecoderTable(header.literalFrequencies, literalStateCount);
    auto reader
        = BackwardBitReader::open(payload, payloadBits(header.literalPayloadBytes, header.literalPayloadP));
    if (!table || !reader)
        return std::nullopt;
    std::array<std::uint32_t, 4> states = header.literalStates;
    std::vector<std::uint8_t> literals(header.literalCount);
    for (std::size_t index = 0; index < literals.size(); ++index) {
        // Four states take turns, so literals 0, 4 and 8 come from the first one, while all of
        // them draw from the same reader.
        std::uint32_t& state = states[index % 4];
        const FseState& entry = (*table)[state];
        auto bits = entry.assigned ? reader->read(entry.bits) : std::nullopt;
        if (!bits)
            return std::nullopt;
        literals[index] = std::uint8_t(entry.symbol);
        // The symbol comes from the current state; the bits just read only choose the state for
        // this lane's next turn.
        state = entry.base + *bits;
    }
    return literals;
}

// One of L, M and D: the state's symbol, then the state's own bits and the symbol's extra bits.
class ValueDecoder {
public:
    ValueDecoder(std::vector<FseState> table, const ValueAlphabet& alphabet, std::uint32_t state)
        : table_(std::move(table))
        , alphabet_(alphabet)
        , state_(state)
    { }

    std::optional<std::uint32_t> next(BackwardBitReader& reader)
    {
        const FseState& entry = table_[state_];
        if (!entry.assigned)
            return std::nullopt;
        // Both bit groups come from one read, the state's on top and the symbol's extra bits
        // below. With 3 state bits and 2 extra, reading 10110 adds 5 to the state's base and 2 to
        // the symbol's base.
        unsigned extra = alphabet_.extraBits[entry.symbol];
        auto bits = reader.read(entry.bits + extra);
        if (!bits)
            return std::nullopt;
        state_ = entry.base + (*bits >> extra);
        return alphabet_.base[entry.symbol] + (*bits & ((1U << extra) - 1));
    }

private:
    std::vector<FseState> table_;
    // Held by reference, so the alphabet must outlive the decoder.
    const ValueAlphabet& alphabet_;
    std::uint32_t state_;
};

std::optional<ValueDecoder> valueDecoder(std::span<const std::uint16_t> frequencies, unsigned stateCount,
    const ValueAlphabet& alphabet, std::uint32_t state)
{
    auto table = buildDecoderTable(frequencies, stateCount);
    if (!table)
        return std::nullopt;
    return ValueDecoder(std::move(*table), alphabet, state);
}

bool decodeMatches(const EntropyBlockHeader& header, std::span<const std::uint8_t> payload,
    std::span<const std::uint8_t> literals, DecodedOutput& output)
{
    auto reader
        = BackwardBitReader::open(payload, payloadBits(header.matchPayloadBytes, header.matchPayloadP));
    auto l = valueDecoder(header.lFrequencies, lengthStateCount, literalLengths, header.lState);
    auto m = valueDecoder(header.mFrequencies, lengthStateCount, matchLengths, header.mState);
    auto d = valueDecoder(header.dFrequencies, distanceStateCount, distances, header.dState);
    if (!reader || !l || !m || !d)
        return false;
    std::size_t distance = 0; // a D of 0 before any other in the block copies nothing valid
    for (std::size_t match = 0; match < header.matchCount; ++match) {
        // The three values must be read in this order, since each read moves the shared reader.
        auto literalLength = l->next(*reader);
        auto matchLength = m->next(*reader);
        auto distanceValue = d->next(*reader);
        if (!literalLength || !matchLength || !distanceValue || *literalLength > literals.size())
            return false;
        // A value of 0 repeats the previous distance: 5, 0, 9 copies from 5, 5 and 9 back. While
        // no distance is set, only a match of length 0 gets through copyMatch().
        if (*distanceValue != 0)
            distance = *distanceValue;
        if (!output.appendLiterals(literals.first(*literalLength))
            || !output.copyMatch(distance, *matchLength))
            return false;
        literals = literals.subspan(*literalLength);
    }
    // Literals and matches together must fill the declared length exactly; a block that ends short
    // is refused here.
    return output.blockComplete();
}

} // namespace

std::optional<std::size_t> decodeEntropyBlock(std::span<const std::uint8_t> block, DecodedOutput& output)
{
    auto header = parseEntropyBlockHeader(block);
    // The size test comes before the payloads are cut out, as subspan does not check its bounds.
    // beginBlock() stands last because it changes the output, so a bad header leaves that
    // untouched.
    if (!header || header->blockBytes() > block.size() || !output.beginBlock(header->decodedLength))
        return std::nullopt;
    auto literalPayload = block.subspan(header->headerBytes, header->literalPayloadBytes);
    auto matchPayload
        = block.subspan(header->headerBytes + header->literalPayloadBytes, header->matchPayloadBytes);
    auto literals = decodeLiterals(*header, literalPayload);
    if (!literals || !decodeMatches(*header, matchPayload, *literals, output))
        return std::nullopt;
    return std::size_t(header->blockBytes());
}

} // namespace jm::platform::lzfse
