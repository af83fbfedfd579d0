/*
 * Translates the header of an entropy block between its packed bytes and EntropyBlockHeader, in
 * both directions. The fixed part holds the tag, the decoded length and three 64-bit words of bit
 * fields; four frequency tables follow as one run of variable-length codes. The field positions,
 * the code lengths and the table order appear once in the reading half and once in the writing
 * half, so a change to one needs the same change in the other.
 */
#include "platform/lzfse/EntropyBlockHeader.h"

#include <numeric>

namespace jm::platform::lzfse {
namespace {

// Takes width bits starting at bit first: field(0xABCDE, 4, 8) is 0xCD. The mask is built in 64
// bits because a width of 32 would overflow a 32-bit shift.
std::uint32_t field(std::uint64_t word, unsigned first, unsigned width)
{
    return std::uint32_t((word >> first) & ((std::uint64_t(1) << width) - 1));
}

// The 64-bit parameter widens the value before the shift, which goes as far as 60. Nothing is
// masked, so a value must already fit its field or it spills into the next one.
std::uint64_t place(std::uint64_t value, unsigned first)
{
    return value << first;
}

// Frequency codes are packed from the lowest bit of each byte. Reading them stops at `end`.
class FrequencyReader {
public:
    FrequencyReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    { }

    std::optional<std::uint16_t> next()
    {
        // The count of low one bits, up to four, selects the code's length, and the bits above
        // them are added to that length's first value. The ranges join up without gaps: 0-1, 2-3,
        // 4-7, 8-23 and 24-1047. For example, the five bits 10011 start with two ones and a zero,
        // and their top two bits add 2 to 4, giving 6.
        std::uint32_t bits = peek14();
        unsigned length;
        std::uint32_t value;
        if ((bits & 1) == 0) {
            length = 2, value = (bits >> 1) & 1;
        } else if ((bits & 2) == 0) {
            length = 3, value = 2 + ((bits >> 2) & 1);
        } else if ((bits & 4) == 0) {
            length = 5, value = 4 + ((bits >> 3) & 3);
        } else if ((bits & 8) == 0) {
            length = 8, value = 8 + ((bits >> 4) & 15);
        } else {
            length = 14, value = 24 + ((bits >> 4) & 1023);
        }
        // Bits past the end were read as zeros, so a code cut short is noticed only here. With one
        // byte and position 6, a 2-bit code still fits but a 3-bit code is refused.
        if (position_ + length > bytes_.size() * 8)
            return std::nullopt;
        position_ += length;
        return std::uint16_t(value);
    }

    // Bytes that the codes read so far touch.
    std::size_t bytesUsed() const { return (position_ + 7) / 8; }

private:
    std::uint32_t peek14() const
    {
        std::uint32_t bits = 0;
        for (unsigned index = 0; index < 14; ++index) {
            std::size_t at = position_ + index;
            if (at / 8 >= bytes_.size())
                break;
            bits |= std::uint32_t((bytes_[at / 8] >> (at % 8)) & 1) << index;
        }
        return bits;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Fills one table and checks that its frequencies claim no more than the available states; a
// smaller sum is accepted. After a failure the array may be partly filled.
template <std::size_t Size>
bool readFrequencies(
    FrequencyReader& reader, std::array<std::uint16_t, Size>& frequencies, unsigned stateCount)
{
    unsigned sum = 0;
    for (auto& frequency : frequencies) {
        auto value = reader.next();
        if (!value)
            return false;
        frequency = *value;
        sum += frequency;
    }
    return sum <= stateCount;
}

// One code: the shortest that holds the value.
void appendFrequency(
    std::uint16_t value, std::uint64_t& accumulator, unsigned& pending, std::vector<std::uint8_t>& out)
{
    // Mirrors FrequencyReader::next(): 6 becomes 3 | 2 << 3, which is 19 in 5 bits, and 30 becomes
    // 15 | 6 << 4, which is 111 in 14 bits. The longest code has 10 value bits, so a frequency
    // must not exceed 1047.
    std::uint32_t code;
    unsigned length;
    if (value < 2)
        code = std::uint32_t(value) << 1, length = 2;
    else if (value < 4)
        code = 1 | std::uint32_t(value - 2) << 2, length = 3;
    else if (value < 8)
        code = 3 | std::uint32_t(value - 4) << 3, length = 5;
    else if (value < 24)
        code = 7 | std::uint32_t(value - 8) << 4, length = 8;
    else
        code = 15 | std::uint32_t(value - 24) << 4, length = 14;
    // Fewer than 8 bits are pending between calls, so at most 21 are in use here and the 64-bit
    // accumulator cannot overflow.
    accumulator |= std::uint64_t(code) << pending;
    pending += length;
    while (pending >= 8) {
        out.push_back(std::uint8_t(accumulator));
        accumulator >>= 8;
        pending -= 8;
    }
}

} // namespace

std::optional<EntropyBlockHeader> parseEntropyBlockHeader(std::span<const std::uint8_t> block)
{
    // Must come first, as the reads below use fixed offsets. The tag in the first four bytes is
    // not examined here.
    if (block.size() < entropyFixedHeaderBytes)
        return std::nullopt;
    EntropyBlockHeader header;
    header.decodedLength = readU32(block.data() + 4);
    std::uint64_t word1 = readU64(block.data() + 8);
    std::uint64_t word2 = readU64(block.data() + 16);
    std::uint64_t word3 = readU64(block.data() + 24);

    header.literalCount = field(word1, 0, 20);
    header.literalPayloadBytes = field(word1, 20, 20);
    header.matchCount = field(word1, 40, 20);
    header.literalPayloadP = field(word1, 60, 3);
    for (unsigned index = 0; index < 4; ++index)
        header.literalStates[index] = field(word2, 10 * index, 10);
    header.matchPayloadBytes = field(word2, 40, 20);
    header.matchPayloadP = field(word2, 60, 3);
    header.headerBytes = field(word3, 0, 32);
    header.lState = field(word3, 32, 10);
    header.mState = field(word3, 42, 10);
    header.dState = field(word3, 52, 10);

    // The literal decoder steps through four states in turn, hence the multiple of 4. The upper
    // limits also bound the buffer allocated from literalCount.
    if (header.literalCount > maxLiteralsPerBlock || header.literalCount % 4 != 0
        || header.matchCount > maxMatchesPerBlock)
        return std::nullopt;
    // Literal states are 10 bits for 1024 states, so any value is in range.
    if (header.lState >= lengthStateCount || header.mState >= lengthStateCount
        || header.dState >= distanceStateCount)
        return std::nullopt;
    // The lower bound keeps the subtraction below from wrapping around, and the upper one keeps
    // the subspan inside the block.
    if (header.headerBytes < entropyFixedHeaderBytes || header.headerBytes > block.size())
        return std::nullopt;

    FrequencyReader reader(
        block.subspan(entropyFixedHeaderBytes, header.headerBytes - entropyFixedHeaderBytes));
    // The tables follow each other without byte alignment, so one reader runs through all four and
    // their order is fixed.
    if (!readFrequencies(reader, header.lFrequencies, lengthStateCount)
        || !readFrequencies(reader, header.mFrequencies, lengthStateCount)
        || !readFrequencies(reader, header.dFrequencies, distanceStateCount)
        || !readFrequencies(reader, header.literalFrequencies, literalStateCount))
        return std::nullopt;
    // The declared size must match the codes exactly, with only the last byte partly used: 17 bits
    // of codes need 3 bytes, and a fourth is refused.
    if (entropyFixedHeaderBytes + reader.bytesUsed() != header.headerBytes)
        return std::nullopt;
    return header;
}

// Appends the packed header to out and also stores the resulting size in header.headerBytes, which
// is why the header is not const. The other fields, payload sizes and states included, must be
// final before the call.
void appendEntropyBlockHeader(EntropyBlockHeader& header, std::vector<std::uint8_t>& out)
{
    // The codes are packed into a separate buffer first, because their size goes into the third
    // word, which precedes them in the stream.
    std::vector<std::uint8_t> frequencies;
    std::uint64_t accumulator = 0;
    unsigned pending = 0;
    for (auto value : header.lFrequencies)
        appendFrequency(value, accumulator, pending, frequencies);
    for (auto value : header.mFrequencies)
        appendFrequency(value, accumulator, pending, frequencies);
    for (auto value : header.dFrequencies)
        appendFrequency(value, accumulator, pending, frequencies);
    for (auto value : header.literalFrequencies)
        appendFrequency(value, accumulator, pending, frequencies);
    // Writes the last 1 to 7 bits as a full byte with zeros above them, matching how bytesUsed()
    // rounds up.
    if (pending > 0)
        frequencies.push_back(std::uint8_t(accumulator));
    header.headerBytes = std::uint32_t(entropyFixedHeaderBytes + frequencies.size());

    std::uint64_t word1 = place(header.literalCount, 0) | place(header.literalPayloadBytes, 20)
        | place(header.matchCount, 40) | place(header.literalPayloadP, 60);
    std::uint64_t word2 = place(header.matchPayloadBytes, 40) | place(header.matchPayloadP, 60);
    // The four 10-bit states fill bits 0 to 39, just below the match payload size.
    for (unsigned index = 0; index < 4; ++index)
        word2 |= place(header.literalStates[index], 10 * index);
    std::uint64_t word3 = place(header.headerBytes, 0) | place(header.lState, 32) | place(header.mState, 42)
        | place(header.dState, 52);

    appendU32(out, entropyTag);
    appendU32(out, header.decodedLength);
    appendU64(out, word1);
    appendU64(out, word2);
    appendU64(out, word3);
    out.insert(out.end(), frequencies.begin(), frequencies.end());
}

} // namespace jm::platform::lzfse
