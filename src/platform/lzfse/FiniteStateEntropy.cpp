#include "platform/lzfse/FiniteStateEntropy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace jm::platform::lzfse {
namespace {

// How many bits a state of a symbol with frequency `frequency` reads at most.
unsigned stateBitsFor(unsigned frequency, unsigned stateCount)
{
    return unsigned(std::bit_width(stateCount) - std::bit_width(frequency));
}

} // namespace

std::optional<std::vector<FseState>> buildDecoderTable(
    std::span<const std::uint16_t> frequencies, unsigned stateCount)
{
    std::vector<FseState> table(stateCount);
    unsigned next = 0;
    for (std::size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
        unsigned frequency = frequencies[symbol];
        if (frequency == 0)
            continue;
        if (frequency > stateCount - next)
            return std::nullopt;
        unsigned k = stateBitsFor(frequency, stateCount);
        unsigned t = ((2 * stateCount) >> k) - frequency;
        for (unsigned j = 0; j < frequency; ++j) {
            FseState& state = table[next + j];
            state.symbol = std::uint16_t(symbol);
            state.assigned = true;
            if (j < t) {
                state.bits = std::uint8_t(k);
                state.base = std::uint16_t(((frequency + j) << k) - stateCount);
            } else {
                state.bits = std::uint8_t(k - 1);
                state.base = std::uint16_t((j - t) << (k - 1));
            }
        }
        next += frequency;
    }
    return table;
}

std::optional<BackwardBitReader> BackwardBitReader::open(
    std::span<const std::uint8_t> bytes, std::int64_t bitCount)
{
    auto capacity = std::int64_t(bytes.size()) * 8;
    if (bitCount < 0 || bitCount > capacity || capacity - bitCount >= 8)
        return std::nullopt;
    auto unused = unsigned(capacity - bitCount);
    if (unused > 0 && (bytes.back() >> (8 - unused)) != 0)
        return std::nullopt;
    return BackwardBitReader(bytes, std::uint64_t(bitCount));
}

void ForwardBitWriter::write(std::uint32_t value, unsigned count)
{
    if (count == 0)
        return;
    accumulator_ |= (std::uint64_t(value) & ((std::uint64_t(1) << count) - 1)) << pending_;
    pending_ += count;
    bitCount_ += count;
    while (pending_ >= 8) {
        bytes_.push_back(std::uint8_t(accumulator_));
        accumulator_ >>= 8;
        pending_ -= 8;
    }
}

std::vector<std::uint8_t> ForwardBitWriter::finish()
{
    if (pending_ > 0)
        bytes_.push_back(std::uint8_t(accumulator_));
    accumulator_ = 0;
    pending_ = 0;
    return std::move(bytes_);
}

FseEncoderTable::FseEncoderTable(std::span<const std::uint16_t> frequencies, unsigned stateCount)
    : symbols_(frequencies.size())
    , stateCount_(stateCount)
{
    unsigned next = 0;
    for (std::size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
        Symbol& entry = symbols_[symbol];
        entry.firstState = std::uint16_t(next);
        entry.frequency = frequencies[symbol];
        if (entry.frequency == 0)
            continue;
        entry.k = std::uint8_t(stateBitsFor(entry.frequency, stateCount));
        entry.t = std::uint16_t(((2 * stateCount) >> entry.k) - entry.frequency);
        next += entry.frequency;
    }
}

// The inverse of one decoder step: of the symbol's states, exactly one has a range [base, base +
// 2^bits) that holds the next state; the ranges of the short states come first.
void FseEncoderTable::encode(unsigned& state, std::size_t symbol, ForwardBitWriter& writer) const
{
    const Symbol& entry = symbols_[symbol];
    unsigned f = entry.frequency;
    unsigned k = entry.k;
    unsigned longStart = (f << k) - stateCount_;
    unsigned j;
    unsigned base;
    unsigned bits;
    if (state >= longStart) {
        j = ((state + stateCount_) >> k) - f;
        bits = k;
        base = ((f + j) << k) - stateCount_;
    } else {
        j = entry.t + (state >> (k - 1));
        bits = k - 1;
        base = (j - entry.t) << (k - 1);
    }
    writer.write(state - base, bits);
    state = entry.firstState + j;
}

std::vector<std::uint16_t> normalizeFrequencies(std::span<const std::uint32_t> counts, unsigned stateCount)
{
    std::vector<std::uint16_t> frequencies(counts.size(), 0);
    std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t(0));
    // Nothing counted: every state goes to the first symbol, and an empty alphabet has none to give.
    if (total == 0) {
        if (!frequencies.empty())
            frequencies[0] = std::uint16_t(stateCount);
        return frequencies;
    }
    std::int64_t sum = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] == 0)
            continue;
        std::uint64_t scaled = (std::uint64_t(counts[symbol]) * stateCount + total / 2) / total;
        frequencies[symbol] = std::uint16_t(std::max<std::uint64_t>(1, scaled));
        sum += frequencies[symbol];
    }
    // Rounding and the floor of 1 leave the sum a little off (by at most one per counted symbol); the
    // largest entries absorb it, where a step costs the least. There are never more counted symbols
    // than states, so the largest entry stays above 1 while the sum is too high.
    auto target = std::int64_t(stateCount);
    if (sum < target)
        *std::max_element(frequencies.begin(), frequencies.end()) += std::uint16_t(target - sum);
    for (; sum > target; --sum)
        --*std::max_element(frequencies.begin(), frequencies.end());
    return frequencies;
}

} // namespace jm::platform::lzfse
