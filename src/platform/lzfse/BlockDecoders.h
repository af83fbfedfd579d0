#pragma once

// Decoders of the compressed block kinds. Each takes the stream from its block's tag on, appends
// exactly the block's declared bytes to `output`, and returns how many stream bytes the block took;
// none when the block is malformed, truncated or would pass the output's limit. Internal.

#include "platform/lzfse/DecodedOutput.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace jm::platform::lzfse {

std::optional<std::size_t> decodeLzvnBlock(std::span<const std::uint8_t> block, DecodedOutput& output);
std::optional<std::size_t> decodeEntropyBlock(std::span<const std::uint8_t> block, DecodedOutput& output);

} // namespace jm::platform::lzfse
