#pragma once

// The finite-state entropy coder of `bvx2` blocks: state tables built from a frequency table, the
// payload bit streams in both directions, and frequency normalization for the encoder. Internal.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace jm::platform::lzfse {

// One decoder state: the symbol it yields and how the next state is formed (base + `bits` bits).
struct FseState {
    std::uint16_t symbol = 0;
    std::uint8_t bits = 0;
    bool assigned = false; // false for states past the frequencies' sum
    std::uint16_t base = 0;
};

// The decoder table for `stateCount` states (a power of two). None when the frequencies sum to more
// than `stateCount`. States past the sum are left unassigned, and a stream that reaches one is bad.
std::optional<std::vector<FseState>> buildDecoderTable(
    std::span<const std::uint16_t> frequencies, unsigned stateCount);

// Reads a payload: one little-endian integer of `bitCount` bits, taken from its most significant end.
class BackwardBitReader {
public:
    // None when `bitCount` does not fit `bytes`, or when bits above `bitCount` are set.
    static std::optional<BackwardBitReader> open(std::span<const std::uint8_t> bytes, std::int64_t bitCount);

    // The next `count` (at most 32) bits, most significant first; none past the payload's start.
    std::optional<std::uint32_t> read(unsigned count);

private:
    BackwardBitReader(std::span<const std::uint8_t> bytes, std::uint64_t bitCount)
        : bytes_(bytes)
        , remaining_(bitCount)
    { }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t remaining_;
};

// Inline: it runs once per literal and three times per match.
inline std::optional<std::uint32_t> BackwardBitReader::read(unsigned count)
{
    if (count > remaining_)
        return std::nullopt;
    if (count == 0)
        return 0;
    remaining_ -= count;
    std::size_t first = std::size_t(remaining_ / 8);
    unsigned shift = unsigned(remaining_ % 8);
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        if (first + 8 <= bytes_.size()) {
            std::memcpy(&word, bytes_.data() + first, 8);
            return std::uint32_t((word >> shift) & ((std::uint64_t(1) << count) - 1));
        }
    }
    std::size_t end = std::min(bytes_.size(), first + 5); // shift + count <= 39 bits
    for (std::size_t index = first; index < end; ++index)
        word |= std::uint64_t(bytes_[index]) << (8 * (index - first));
    return std::uint32_t((word >> shift) & ((std::uint64_t(1) << count) - 1));
}

// Writes a payload from its least significant end, so the encoder emits symbols in reverse order.
class ForwardBitWriter {
public:
    void write(std::uint32_t value, unsigned count);

    // The bytes so far, the last one zero-padded, and the count of bits they hold.
    std::vector<std::uint8_t> finish();
    std::uint64_t bitCount() const { return bitCount_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t accumulator_ = 0;
    unsigned pending_ = 0;
    std::uint64_t bitCount_ = 0;
};

// Encoder side of one frequency table: maps (symbol, next decoder state) to the state that decodes
// that symbol and the bits that lead from it to the next state.
class FseEncoderTable {
public:
    FseEncoderTable(std::span<const std::uint16_t> frequencies, unsigned stateCount);

    // Encodes `symbol`, whose decoding must be followed by `state`: writes the bits and sets `state`
    // to the one the decoder must be in before it. The symbol must have a nonzero frequency.
    void encode(unsigned& state, std::size_t symbol, ForwardBitWriter& writer) const;

private:
    struct Symbol {
        std::uint16_t firstState = 0;
        std::uint16_t frequency = 0;
        std::uint8_t k = 0;
        std::uint16_t t = 0;
    };
    std::vector<Symbol> symbols_;
    unsigned stateCount_;
};

// Scales symbol counts to frequencies that sum to exactly `stateCount`, keeping every counted symbol
// at 1 or more. With nothing counted, symbol 0 takes every state: such a table is never read, but
// decoders commonly expect every table to fill its states.
std::vector<std::uint16_t> normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount);

} // namespace jm::platform::lzfse
