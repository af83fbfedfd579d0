#include "platform/lzfse/MatchFinder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace jm::platform::lzfse {
namespace {

constexpr std::size_t minMatch = 4;
constexpr unsigned maxHashBits = 16;
constexpr unsigned maxWindowBits = 18; // a power of two above every distance the format can say
constexpr std::size_t chainDepth = 16;
constexpr std::size_t goodEnough = 512; // a match this long ends the search
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
};

class HashChains {
public:
    // Small inputs get small tables: a window as large as the input never wraps, and the
    // captures stored are mostly a few KiB.
    HashChains(std::span<const std::uint8_t> input, std::size_t maxDistance)
        : input_(input)
        , maxDistance_(maxDistance)
        , hashBits_(std::clamp(unsigned(std::bit_width(input.size())), 8U, maxHashBits))
        , windowMask_(
              (std::size_t(1) << std::clamp(unsigned(std::bit_width(input.size())), 1U, maxWindowBits)) - 1)
        , head_(std::size_t(1) << hashBits_, none)
        , previous_(windowMask_ + 1, none)
    { }

    // Adds every position below `end` not yet added.
    void insertUpTo(std::size_t end)
    {
        std::size_t last = input_.size() >= minMatch ? input_.size() - minMatch + 1 : 0;
        for (; inserted_ < end && inserted_ < last; ++inserted_) {
            std::uint32_t hash = hashAt(inserted_);
            previous_[inserted_ & windowMask_] = head_[hash];
            head_[hash] = inserted_;
        }
    }

    // The longest earlier match at `at`, preferring the nearer of equal lengths; `repeat` (the last
    // distance used) is tried first, since the format codes it in almost no bits.
    Match longestAt(std::size_t at, std::size_t repeat) const
    {
        Match best;
        if (at + minMatch > input_.size())
            return best;
        if (repeat != 0 && repeat <= at) {
            best.length = commonLength(at - repeat, at);
            best.distance = repeat;
            if (best.length < minMatch)
                best = Match {};
        }
        std::size_t candidate = head_[hashAt(at)];
        for (std::size_t step = 0; step < chainDepth && candidate != none && best.length < goodEnough;
             ++step) {
            if (candidate >= at || at - candidate > maxDistance_)
                break;
            std::size_t length = commonLength(candidate, at);
            // A longer match must win by more than the cost of a new distance over the repeated one.
            std::size_t needed = best.distance == repeat && best.length > 0 ? best.length + 1 : best.length;
            if (length > needed && length >= minMatch)
                best = Match {length, at - candidate};
            candidate = previous_[candidate & windowMask_];
        }
        return best;
    }

private:
    std::uint32_t hashAt(std::size_t at) const
    {
        std::uint32_t word;
        std::memcpy(&word, input_.data() + at, sizeof word);
        return (word * 2654435761U) >> (32 - hashBits_);
    }

    // Compares eight bytes at a time; the first differing bit of the XOR marks the end.
    std::size_t commonLength(std::size_t earlier, std::size_t at) const
    {
        std::size_t length = 0;
        std::size_t limit = input_.size() - at;
        const std::uint8_t* data = input_.data();
        if constexpr (std::endian::native == std::endian::little) {
            while (length + 8 <= limit) {
                std::uint64_t a;
                std::uint64_t b;
                std::memcpy(&a, data + earlier + length, 8);
                std::memcpy(&b, data + at + length, 8);
                if (a != b)
                    return length + std::size_t(std::countr_zero(a ^ b) / 8);
                length += 8;
            }
        }
        while (length < limit && data[earlier + length] == data[at + length])
            ++length;
        return length;
    }

    std::span<const std::uint8_t> input_;
    std::size_t maxDistance_;
    unsigned hashBits_;
    std::size_t windowMask_;
    std::vector<std::size_t> head_;
    std::vector<std::size_t> previous_;
    std::size_t inserted_ = 0;
};

} // namespace

std::vector<Sequence> findSequences(std::span<const std::uint8_t> input, std::size_t maxDistance)
{
    static_assert((std::size_t(1) << maxWindowBits) > 262139, "the window must hold the longest distance");
    std::vector<Sequence> sequences;
    HashChains chains(input, maxDistance);
    std::size_t literalStart = 0;
    std::size_t repeat = 0;
    std::size_t at = 0;
    while (at < input.size()) {
        chains.insertUpTo(at);
        Match match = chains.longestAt(at, repeat);
        if (match.length == 0) {
            ++at;
            continue;
        }
        // Lazy evaluation: a clearly longer match one byte on is worth a literal.
        if (match.length < goodEnough) {
            chains.insertUpTo(at + 1);
            Match next = chains.longestAt(at + 1, repeat);
            if (next.length > match.length + 1) {
                ++at;
                continue;
            }
        }
        sequences.push_back({at - literalStart, match.length, match.distance});
        repeat = match.distance;
        at += match.length;
        literalStart = at;
    }
    if (literalStart < input.size())
        sequences.push_back({input.size() - literalStart, 0, 0});
    return sequences;
}

} // namespace jm::platform::lzfse
