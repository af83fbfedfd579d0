/*
 * Converts enhanced snapshots to the bytes kept in the database and back. Writing validates the
 * snapshot, turns it into JSON, limits its size and then compresses it if that saves space.
 * Reading goes the other way: it limits the size, looks for the tag, decompresses if needed,
 * parses and validates again.
 */
#include "store/EnhancedPayload.h"

#include "platform/lzfse/Lzfse.h"
#include "store/TelemetryStoreError.h"
#include "store/Validation.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>

namespace jm {
namespace {

constexpr const char* validateAction = "validate enhanced history";

[[noreturn]] void failValidation()
{
    throw TelemetryStoreError::operationFailed(validateAction);
}

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The LZFSE stream of the text; none when there is no memory for it.
std::optional<std::vector<std::uint8_t>> compress(std::span<const std::uint8_t> text)
{
    // Only running out of memory or exceeding a container's length limit is absorbed here; other
    // exceptions pass through to the caller.
    try {
        return platform::lzfseEncode(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> taggedIfSmaller(
    std::size_t plainLength, const std::optional<std::vector<std::uint8_t>>& stream)
{
    // Equal size counts as no gain. For 100 bytes of text, a stream of 96 makes 100 with the tag
    // and is refused, while one of 95 makes 99 and is used.
    if (!stream || enhancedPayloadMagic.size() + stream->size() >= plainLength)
        return std::nullopt;
    std::vector<std::uint8_t> tagged;
    tagged.reserve(enhancedPayloadMagic.size() + stream->size());
    tagged.insert(tagged.end(), enhancedPayloadMagic.begin(), enhancedPayloadMagic.end());
    tagged.insert(tagged.end(), stream->begin(), stream->end());
    return tagged;
}

std::optional<std::vector<std::uint8_t>> compressedEnhancedPayload(std::span<const std::uint8_t> json)
{
    return taggedIfSmaller(json.size(), compress(json));
}

std::vector<std::uint8_t> encodeEnhancedPayload(const EnhancedTelemetrySnapshot& snapshot)
{
    validateEnhancedSnapshot(snapshot);
    auto json = encodeEnhancedSnapshot(snapshot);
    if (!json)
        failValidation();
    // The limit applies to the JSON before compression, because the reader holds the decompressed
    // text to the same limit. A small stream of oversized text could be stored but not read back.
    if (json->size() > largestEnhancedPayload)
        throw TelemetryStoreError::operationFailed("bound enhanced history");
    auto plain = bytesOf(*json);
    if (auto tagged = compressedEnhancedPayload(plain))
        return std::move(*tagged);
    // The plain bytes are only a view into the JSON string, so they are copied out before it goes
    // away.
    return {plain.begin(), plain.end()};
}

std::vector<std::uint8_t> decompressEnhancedPayload(std::span<const std::uint8_t> stream)
{
    if (stream.empty())
        failValidation();
    // Passing the limit to the decoder bounds the output of a short stream that would expand
    // enormously.
    auto decoded = platform::lzfseDecode(stream, largestEnhancedPayload);
    if (!decoded)
        failValidation();
    return std::move(*decoded);
}

EnhancedTelemetrySnapshot decodeEnhancedPayload(std::span<const std::uint8_t> stored)
{
    if (stored.empty() || stored.size() > largestEnhancedPayload)
        failValidation();
    // Declared outside the branch because json becomes a view into it and is still read after the
    // branch ends.
    std::vector<std::uint8_t> decompressed;
    std::span<const std::uint8_t> json = stored;
    // Plain JSON cannot be mistaken for the tagged form, since no JSON text starts with the tag's
    // first byte, 0x50.
    if (dataHasPrefix(stored, enhancedPayloadMagic)) {
        decompressed = decompressEnhancedPayload(stored.subspan(enhancedPayloadMagic.size()));
        json = decompressed;
    }
    if (json.size() > largestEnhancedPayload)
        failValidation();
    auto snapshot = decodeEnhancedSnapshot(textOf(json));
    if (!snapshot)
        failValidation();
    validateEnhancedSnapshot(*snapshot);
    return std::move(*snapshot);
}

bool dataHasPrefix(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix)
{
    // The size test must come first, as std::equal would otherwise read past the end of a shorter
    // input.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace jm
