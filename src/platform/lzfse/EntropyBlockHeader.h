#pragma once

// The header of a `bvx2` block: the three packed words and the four frequency tables. Internal.

#include "platform/lzfse/LzfseFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jm::platform::lzfse {

struct EntropyBlockHeader {
    std::uint32_t decodedLength = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t literalPayloadP = 0; // the payload holds 8 × bytes + p − 7 bits
    std::array<std::uint32_t, 4> literalStates {};
    std::uint32_t matchPayloadBytes = 0;
    std::uint32_t matchPayloadP = 0;
    std::uint32_t headerBytes = 0; // from the tag through the frequencies
    std::uint32_t lState = 0;
    std::uint32_t mState = 0;
    std::uint32_t dState = 0;
    std::array<std::uint16_t, lengthSymbolCount> lFrequencies {};
    std::array<std::uint16_t, lengthSymbolCount> mFrequencies {};
    std::array<std::uint16_t, distanceSymbolCount> dFrequencies {};
    std::array<std::uint16_t, literalSymbolCount> literalFrequencies {};

    std::uint64_t blockBytes() const
    {
        return std::uint64_t(headerBytes) + literalPayloadBytes + matchPayloadBytes;
    }
};

// Reads the header of the block at the start of `block` (which starts with the `bvx2` tag). None when
// it does not fit, or breaks a rule of the format: counts over their limits, a literal count that is
// no multiple of 4, a state outside its table, a frequency table summing past its state count, or a
// header length that does not end exactly where the frequencies do.
std::optional<EntropyBlockHeader> parseEntropyBlockHeader(std::span<const std::uint8_t> block);

// Appends the header, tag included; `headerBytes` is computed here and stored in `header`.
void appendEntropyBlockHeader(EntropyBlockHeader& header, std::vector<std::uint8_t>& out);

} // namespace jm::platform::lzfse
