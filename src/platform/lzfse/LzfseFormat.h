#pragma once

// Constants and small byte helpers shared by the encoder and the decoders. Internal to the codec.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jm::platform::lzfse {

// Block tags, as the little-endian value of their four bytes.
constexpr std::uint32_t tagOf(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8
        | std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}
inline constexpr std::uint32_t endOfStreamTag = tagOf("bvx$");
inline constexpr std::uint32_t storedTag = tagOf("bvx-");
inline constexpr std::uint32_t lzvnTag = tagOf("bvxn");
inline constexpr std::uint32_t entropyTag = tagOf("bvx2");

// Entropy-coded blocks.
inline constexpr std::size_t maxLiteralsPerBlock = 40000; // and a multiple of 4
inline constexpr std::size_t maxMatchesPerBlock = 10000;
inline constexpr std::size_t entropyFixedHeaderBytes = 4 + 4 + 3 * 8; // tag, decoded length, three words

inline constexpr unsigned literalStateCount = 1024;
inline constexpr unsigned lengthStateCount = 64; // L and M
inline constexpr unsigned distanceStateCount = 256;

inline constexpr std::size_t lengthSymbolCount = 20; // L and M
inline constexpr std::size_t distanceSymbolCount = 64;
inline constexpr std::size_t literalSymbolCount = 256;

// One alphabet of L, M or D: its symbols' extra bits and the values they start at.
struct ValueAlphabet {
    std::array<std::uint8_t, distanceSymbolCount> extraBits {};
    std::array<std::uint32_t, distanceSymbolCount> base {};
    std::size_t size = 0;

    constexpr std::uint32_t maxValue() const { return base[size - 1] + (1U << extraBits[size - 1]) - 1; }
};

constexpr ValueAlphabet makeAlphabet(std::span<const std::uint8_t> extra)
{
    ValueAlphabet alphabet;
    alphabet.size = extra.size();
    std::uint32_t next = 0;
    for (std::size_t symbol = 0; symbol < extra.size(); ++symbol) {
        alphabet.extraBits[symbol] = extra[symbol];
        alphabet.base[symbol] = next;
        next += 1U << extra[symbol];
    }
    return alphabet;
}

inline constexpr std::array<std::uint8_t, lengthSymbolCount> literalLengthExtra {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<std::uint8_t, lengthSymbolCount> matchLengthExtra {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::uint8_t, distanceSymbolCount> makeDistanceExtra()
{
    std::array<std::uint8_t, distanceSymbolCount> extra {};
    for (std::size_t symbol = 0; symbol < extra.size(); ++symbol)
        extra[symbol] = std::uint8_t(symbol / 4);
    return extra;
}
inline constexpr auto distanceExtra = makeDistanceExtra();

inline constexpr ValueAlphabet literalLengths = makeAlphabet(literalLengthExtra);
inline constexpr ValueAlphabet matchLengths = makeAlphabet(matchLengthExtra);
inline constexpr ValueAlphabet distances = makeAlphabet(distanceExtra);

// The symbol whose range holds `value`; the value must not exceed the alphabet's largest.
constexpr std::size_t symbolOf(const ValueAlphabet& alphabet, std::uint32_t value)
{
    std::size_t symbol = 0;
    while (symbol + 1 < alphabet.size && alphabet.base[symbol + 1] <= value)
        ++symbol;
    return symbol;
}

inline std::uint32_t readU32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

inline std::uint64_t readU64(const std::uint8_t* bytes)
{
    return std::uint64_t(readU32(bytes)) | std::uint64_t(readU32(bytes + 4)) << 32;
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

inline void appendU64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    appendU32(out, std::uint32_t(value));
    appendU32(out, std::uint32_t(value >> 32));
}

} // namespace jm::platform::lzfse
