#pragma once

#include "measurement/EnhancedRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jm {

// The stored form of an enhanced snapshot in `system_samples.enhanced_payload`: either its JSON text
// as it stands, or the tag "PTC1" followed by the LZFSE stream of that text, whichever is smaller.
// There is no length, checksum or version besides the tag, so a reader tells the two forms apart by
// the first four bytes alone. None of these functions touches the database.

inline constexpr std::array<std::uint8_t, 4> enhancedPayloadMagic {0x50, 0x54, 0x43, 0x31};

// The largest JSON text, decompressed text and stored blob: 32 MiB, SQLite's length limit here.
inline constexpr std::size_t largestEnhancedPayload = 33554432;

// The bytes to store for a snapshot. Raises "validate enhanced history" when the snapshot fails
// validation or cannot be written as JSON, and "bound enhanced history" when its JSON exceeds
// 32 MiB. A compression that fails keeps the plain form, so the capture is never lost over it.
std::vector<std::uint8_t> encodeEnhancedPayload(const EnhancedTelemetrySnapshot& snapshot);

// The snapshot a stored payload holds, in either form, validated again. Every failure raises
// "validate enhanced history". The result has no verified process start times.
EnhancedTelemetrySnapshot decodeEnhancedPayload(std::span<const std::uint8_t> stored);

// The text an LZFSE stream (without the tag) decodes to, at most 32 MiB. An empty, broken or
// longer stream raises "validate enhanced history".
std::vector<std::uint8_t> decompressEnhancedPayload(std::span<const std::uint8_t> stream);

// Whether the bytes begin with every byte of the prefix; an empty prefix is always there.
bool dataHasPrefix(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix);

// The tagged compressed form of a JSON text, or none when the text is to be stored plain: because
// the stream does not save more than the tag costs, or because compression failed.
std::optional<std::vector<std::uint8_t>> compressedEnhancedPayload(std::span<const std::uint8_t> json);

// The rule behind it: the tagged form of the stream when 4 + its length is smaller than the plain
// text's length, else none. No stream (a failed compression) is none.
std::optional<std::vector<std::uint8_t>> taggedIfSmaller(
    std::size_t plainLength, const std::optional<std::vector<std::uint8_t>>& stream);

} // namespace jm
