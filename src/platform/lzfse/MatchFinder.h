#pragma once

// Splits the encoder's input into literal runs and back-references, with a hash-chain search and
// one step of lazy evaluation. Internal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jm::platform::lzfse {

// `literals` bytes copied from the input, then `length` bytes from `distance` back (length 0: none).
struct Sequence {
    std::size_t literals = 0;
    std::size_t length = 0;
    std::size_t distance = 0;
};

// The whole input as sequences, in order; their literals and lengths add up to the input's size.
// Distances never exceed `maxDistance`; lengths are unbounded (the caller splits them).
std::vector<Sequence> findSequences(std::span<const std::uint8_t> input, std::size_t maxDistance);

} // namespace jm::platform::lzfse
