/*
 * Loads sample streams and walks their blocks for the codec's tests. blockTags steps from tag to
 * tag by the lengths in the headers and decodes no payload, so its list does not prove a stream
 * valid.
 */
#pragma once

// Sample streams and small helpers shared by the codec's tests.

#include "platform/lzfse/EntropyBlockHeader.h"
#include "platform/lzfse/LzfseFormat.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace jm::test {

using Bytes = std::vector<std::uint8_t>;

// The build must define the macro as a string literal.
inline std::string lzfseDataPath(const std::string& name)
{
    return std::string(JOULEMARKS_TEST_DATA_DIR) + "/lzfse/" + name;
}

// A file that cannot be opened gives empty bytes and no error.
inline Bytes readLzfseData(const std::string& name)
{
    std::ifstream file(lzfseDataPath(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// The tags of a stream's blocks in order, as text; stops at the end block or at anything unreadable.
inline std::vector<std::string> blockTags(const Bytes& stream)
{
    using namespace jm::platform::lzfse;
    std::vector<std::string> tags;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        std::uint32_t tag = readU32(stream.data() + at);
        // Stored before it is judged, so an unknown tag still ends the list.
        tags.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + 4));
        if (tag == endOfStreamTag)
            break;
        // A header cut short fails its size check and ends the walk.
        if (tag == storedTag && at + 8 <= stream.size()) {
            // For "abc" this is 8 + 3, so the next tag is at 11.
            at += 8 + readU32(stream.data() + at + 4);
        } else if (tag == lzvnTag && at + 12 <= stream.size()) {
            at += 12 + readU32(stream.data() + at + 8);
        } else if (tag == entropyTag) {
            auto header = parseEntropyBlockHeader(std::span(stream).subspan(at));
            if (!header)
                break;
            at += header->blockBytes();
        } else {
            break;
        }
    }
    return tags;
}

} // namespace jm::test
