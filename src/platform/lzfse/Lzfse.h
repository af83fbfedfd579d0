#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jm::platform {

// LZFSE, the compressed form of stored enhanced captures. The format is described in
// tests/data/lzfse/README.md; both functions are pure and thread-safe.

// Decodes a whole stream: blocks up to and including the closing `bvx$`, with nothing after it.
// Returns none for any malformed, truncated or refused stream (`bvx1` headers are refused), and when
// the decoded bytes would exceed `maxDecodedSize`. Never allocates more than `maxDecodedSize` bytes
// of output, and its work is bounded by the stream's length and that limit.
std::optional<std::vector<std::uint8_t>> lzfseDecode(
    std::span<const std::uint8_t> stream, std::size_t maxDecodedSize);

// Encodes `bytes` as a complete stream ending in `bvx$`. Compressible data goes into entropy-coded
// `bvx2` blocks; a block that would not get smaller is stored as `bvx-`. An empty input gives the
// four bytes `bvx$`. Inputs above 4 GiB are split into blocks like any other, so nothing is refused.
std::vector<std::uint8_t> lzfseEncode(std::span<const std::uint8_t> bytes);

} // namespace jm::platform
