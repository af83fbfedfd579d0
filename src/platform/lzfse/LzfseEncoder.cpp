#include "platform/lzfse/EntropyBlockHeader.h"
#include "platform/lzfse/FiniteStateEntropy.h"
#include "platform/lzfse/Lzfse.h"
#include "platform/lzfse/LzfseFormat.h"
#include "platform/lzfse/MatchFinder.h"

#include <algorithm>

namespace jm::platform {

using namespace lzfse;

namespace {

// One match of a block as the format codes it: a D of 0 repeats the block's previous distance.
struct Operation {
    std::uint32_t literals = 0;
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

// The operations of one block and the input bytes they produce.
struct PendingBlock {
    std::size_t inputStart = 0;
    std::size_t literalCount = 0;
    std::size_t decodedLength = 0;
    std::size_t previousDistance = 0;
    std::vector<std::uint8_t> literals;
    std::vector<Operation> operations;

    bool canTake(std::size_t moreLiterals) const
    {
        return operations.size() < maxMatchesPerBlock && literalCount + moreLiterals <= maxLiteralsPerBlock;
    }
};

struct Payload {
    std::vector<std::uint8_t> bytes;
    std::uint32_t p = 7; // the payload holds 8 × bytes + p − 7 bits
};

Payload finishPayload(ForwardBitWriter& writer)
{
    std::uint64_t bits = writer.bitCount();
    Payload payload;
    payload.bytes = writer.finish();
    payload.p = std::uint32_t(bits + 7 - 8 * payload.bytes.size());
    return payload;
}

template <std::size_t Size>
std::array<std::uint16_t, Size> normalized(const std::array<std::uint32_t, Size>& counts, unsigned stateCount)
{
    auto frequencies = normalizeFrequencies(counts, stateCount);
    std::array<std::uint16_t, Size> result {};
    std::copy(frequencies.begin(), frequencies.end(), result.begin());
    return result;
}

// Literals are decoded four at a time, so the count is padded with copies of the last one.
std::vector<std::uint8_t> paddedLiterals(std::vector<std::uint8_t> literals)
{
    std::uint8_t filler = literals.empty() ? 0 : literals.back();
    while (literals.size() % 4 != 0)
        literals.push_back(filler);
    return literals;
}

// The decoder reads symbols first to last from the payload's top, so they are written last to first.
Payload encodeLiterals(std::span<const std::uint8_t> literals, EntropyBlockHeader& header)
{
    std::array<std::uint32_t, literalSymbolCount> counts {};
    for (auto literal : literals)
        ++counts[literal];
    header.literalFrequencies = normalized(counts, literalStateCount);
    FseEncoderTable table(header.literalFrequencies, literalStateCount);
    ForwardBitWriter writer;
    std::array<unsigned, 4> states {};
    for (std::size_t index = literals.size(); index-- > 0;)
        table.encode(states[index % 4], literals[index], writer);
    std::copy(states.begin(), states.end(), header.literalStates.begin());
    return finishPayload(writer);
}

// A value's extra bits sit below its state's bits, so they are written first.
void encodeValue(const FseEncoderTable& table, const ValueAlphabet& alphabet, std::uint32_t value,
    unsigned& state, ForwardBitWriter& writer)
{
    std::size_t symbol = symbolOf(alphabet, value);
    writer.write(value - alphabet.base[symbol], alphabet.extraBits[symbol]);
    table.encode(state, symbol, writer);
}

Payload encodeMatches(std::span<const Operation> operations, EntropyBlockHeader& header)
{
    std::array<std::uint32_t, lengthSymbolCount> lCounts {};
    std::array<std::uint32_t, lengthSymbolCount> mCounts {};
    std::array<std::uint32_t, distanceSymbolCount> dCounts {};
    for (const auto& operation : operations) {
        ++lCounts[symbolOf(literalLengths, operation.literals)];
        ++mCounts[symbolOf(matchLengths, operation.length)];
        ++dCounts[symbolOf(distances, operation.distance)];
    }
    header.lFrequencies = normalized(lCounts, lengthStateCount);
    header.mFrequencies = normalized(mCounts, lengthStateCount);
    header.dFrequencies = normalized(dCounts, distanceStateCount);
    FseEncoderTable lTable(header.lFrequencies, lengthStateCount);
    FseEncoderTable mTable(header.mFrequencies, lengthStateCount);
    FseEncoderTable dTable(header.dFrequencies, distanceStateCount);
    // The decoder never reads these 64 low bits; decoders that fetch whole words ahead of their
    // position rely on them, as on the padding other encoders leave there.
    ForwardBitWriter writer;
    writer.write(0, 32);
    writer.write(0, 32);
    unsigned l = 0;
    unsigned m = 0;
    unsigned d = 0;
    for (std::size_t index = operations.size(); index-- > 0;) {
        encodeValue(dTable, distances, operations[index].distance, d, writer);
        encodeValue(mTable, matchLengths, operations[index].length, m, writer);
        encodeValue(lTable, literalLengths, operations[index].literals, l, writer);
    }
    header.lState = l;
    header.mState = m;
    header.dState = d;
    return finishPayload(writer);
}

std::vector<std::uint8_t> entropyBlock(const PendingBlock& block)
{
    EntropyBlockHeader header;
    header.decodedLength = std::uint32_t(block.decodedLength);
    auto literals = paddedLiterals(block.literals);
    header.literalCount = std::uint32_t(literals.size());
    header.matchCount = std::uint32_t(block.operations.size());
    Payload literalPayload = encodeLiterals(literals, header);
    Payload matchPayload = encodeMatches(block.operations, header);
    header.literalPayloadBytes = std::uint32_t(literalPayload.bytes.size());
    header.literalPayloadP = literalPayload.p;
    header.matchPayloadBytes = std::uint32_t(matchPayload.bytes.size());
    header.matchPayloadP = matchPayload.p;

    std::vector<std::uint8_t> out;
    appendEntropyBlockHeader(header, out);
    out.insert(out.end(), literalPayload.bytes.begin(), literalPayload.bytes.end());
    out.insert(out.end(), matchPayload.bytes.begin(), matchPayload.bytes.end());
    return out;
}

void appendStoredBlock(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out)
{
    appendU32(out, storedTag);
    appendU32(out, std::uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes the block in whichever form is smaller; a stored block also carries incompressible data.
void flush(PendingBlock& block, std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out)
{
    if (block.decodedLength > 0) {
        auto raw = input.subspan(block.inputStart, block.decodedLength);
        auto encoded = entropyBlock(block);
        if (encoded.size() < 8 + raw.size())
            out.insert(out.end(), encoded.begin(), encoded.end());
        else
            appendStoredBlock(raw, out);
    }
    std::size_t next = block.inputStart + block.decodedLength;
    block = PendingBlock {};
    block.inputStart = next;
}

// Adds one operation; a distance equal to the block's previous one is coded as a repeat. An
// operation of literals alone names distance 1, as other encoders' streams do, so no decoder meets
// a repeat before any distance was given.
void add(
    PendingBlock& block, std::span<const std::uint8_t> literals, std::size_t length, std::size_t distance)
{
    if (length == 0)
        distance = 1;
    Operation operation;
    operation.literals = std::uint32_t(literals.size());
    operation.length = std::uint32_t(length);
    operation.distance = distance == block.previousDistance ? 0 : std::uint32_t(distance);
    block.previousDistance = distance;
    block.literals.insert(block.literals.end(), literals.begin(), literals.end());
    block.literalCount += literals.size();
    block.decodedLength += literals.size() + length;
    block.operations.push_back(operation);
}

} // namespace

std::vector<std::uint8_t> lzfseEncode(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> out;
    PendingBlock block;
    std::size_t at = 0;
    for (const Sequence& sequence : findSequences(bytes, distances.maxValue())) {
        std::size_t literals = sequence.literals;
        std::size_t length = sequence.length;
        // Long runs and long matches become several operations, each within what its fields hold.
        while (literals > 0 || length > 0) {
            std::size_t takeLiterals = std::min<std::size_t>(literals, literalLengths.maxValue());
            std::size_t takeLength
                = takeLiterals == literals ? std::min<std::size_t>(length, matchLengths.maxValue()) : 0;
            // Literal padding may add up to 3, which the limit (a multiple of 4) leaves room for.
            if (!block.canTake(takeLiterals))
                flush(block, bytes, out);
            add(block, bytes.subspan(at, takeLiterals), takeLength, sequence.distance);
            at += takeLiterals + takeLength;
            literals -= takeLiterals;
            length -= takeLength;
        }
    }
    flush(block, bytes, out);
    appendU32(out, endOfStreamTag);
    return out;
}

} // namespace jm::platform
