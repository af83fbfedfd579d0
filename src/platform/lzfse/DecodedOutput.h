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
    explicit DecodedOutput(std::size_t limit) : limit_(limit) {}

    // Opens a block of `length` bytes; false when it would pass the caller's limit. Space for the
    // block is reserved here, so the limit also bounds what is allocated.
    bool beginBlock(std::size_t length)
    {
        if (length > limit_ - bytes_.size())
            return false;
        blockEnd_ = bytes_.size() + length;
        if (blockEnd_ > bytes_.capacity()) // grow geometrically, as many small blocks may follow
            bytes_.reserve(std::max(blockEnd_, std::min(limit_, 2 * bytes_.capacity())));
        return true;
    }

    // True once the open block has all of its declared bytes.
    bool blockComplete() const { return bytes_.size() == blockEnd_; }
    std::size_t blockRemaining() const { return blockEnd_ - bytes_.size(); }

    bool appendLiterals(std::span<const std::uint8_t> literals)
    {
        if (literals.size() > blockRemaining())
            return false;
        bytes_.insert(bytes_.end(), literals.begin(), literals.end());
        return true;
    }

    // Copies `length` bytes from `distance` back; the copy may overlap what it produces. A distance
    // of 0 or one before the first byte of the stream is refused.
    bool copyMatch(std::size_t distance, std::size_t length)
    {
        if (length == 0)
            return true;
        if (distance == 0 || distance > bytes_.size() || length > blockRemaining())
            return false;
        std::size_t from = bytes_.size() - distance;
        std::size_t start = bytes_.size();
        bytes_.resize(start + length);
        std::uint8_t* data = bytes_.data();
        if (distance >= length) {
            std::memcpy(data + start, data + from, length);
        } else {
            for (std::size_t index = 0; index < length; ++index)
                data[start + index] = data[from + index];
        }
        return true;
    }

    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t limit_;
    std::size_t blockEnd_ = 0;
};

} // namespace jm::platform::lzfse
