#pragma once

// The bytes a stream has produced so far, with the checks every block kind shares: a block writes
// exactly the length its header declares, and a match copies only bytes that exist. Internal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace jm::platform::lzfse {

class DecodedOutput {
public:
    explicit DecodedOutput(std::size_t limit)
        : limit_(limit)
    { }

    // Opens a block of `length` bytes; false when it would pass the caller's limit. Space for the
    // block is allocated here, so the limit also bounds what is allocated.
    bool beginBlock(std::size_t length)
    {
        if (length > limit_ - size_)
            return false;
        blockEnd_ = size_ + length;
        if (blockEnd_ > bytes_.capacity()) // grow geometrically, as many small blocks may follow
            bytes_.reserve(std::max(blockEnd_, std::min(limit_, 2 * bytes_.capacity())));
        bytes_.resize(blockEnd_);
        return true;
    }

    // True once the open block has all of its declared bytes.
    bool blockComplete() const { return size_ == blockEnd_; }
    std::size_t blockRemaining() const { return blockEnd_ - size_; }

    bool appendLiterals(std::span<const std::uint8_t> literals)
    {
        if (literals.size() > blockRemaining())
            return false;
        if (!literals.empty())
            std::memcpy(bytes_.data() + size_, literals.data(), literals.size());
        size_ += literals.size();
        return true;
    }

    // Copies `length` bytes from `distance` back; the copy may overlap what it produces. A distance
    // of 0 or one before the first byte of the stream is refused.
    bool copyMatch(std::size_t distance, std::size_t length)
    {
        if (length == 0)
            return true;
        if (distance == 0 || distance > size_ || length > blockRemaining())
            return false;
        std::uint8_t* data = bytes_.data();
        std::size_t from = size_ - distance;
        // An overlapping copy repeats a pattern of `distance` bytes. Each step copies all that is
        // already there, a whole number of periods, so the pieces double and never overlap.
        std::size_t done = 0;
        while (done < length) {
            std::size_t piece = std::min(length - done, size_ + done - from);
            std::memcpy(data + size_ + done, data + from, piece);
            done += piece;
        }
        size_ += length;
        return true;
    }

    std::vector<std::uint8_t> take()
    {
        bytes_.resize(size_);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_; // sized to the open block's end; `size_` bytes are written
    std::size_t size_ = 0;
    std::size_t limit_;
    std::size_t blockEnd_ = 0;
};

} // namespace jm::platform::lzfse
