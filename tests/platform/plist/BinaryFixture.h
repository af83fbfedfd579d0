#pragma once

// Builds small binary property lists byte by byte, so that a test can say exactly which field it
// breaks.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace jm::test {

// `size` bytes of `value`, most significant first; zeros above its eight bytes.
inline std::string bigEndian(std::uint64_t value, unsigned size)
{
    std::string bytes(size, '\0');
    for (unsigned index = 0; index < size && index < 8; ++index)
        bytes[size - 1 - index] = static_cast<char>(value >> (8 * index) & 0xFF);
    return bytes;
}

inline std::string marker(unsigned byte)
{
    return std::string(1, static_cast<char>(byte));
}

// A marker whose low four bits hold `count`, or 0xF followed by an integer object for larger counts.
inline std::string sizedMarker(unsigned type, std::uint64_t count)
{
    if (count < 15)
        return marker(type << 4 | static_cast<unsigned>(count));
    return marker(type << 4 | 0xF) + marker(0x13) + bigEndian(count, 8);
}

inline std::string asciiObject(const std::string& text)
{
    return sizedMarker(0x5, text.size()) + text;
}

inline std::string utf16Object(std::initializer_list<std::uint16_t> units)
{
    std::string bytes = sizedMarker(0x6, units.size());
    for (auto unit : units)
        bytes += bigEndian(unit, 2);
    return bytes;
}

inline std::string references(std::initializer_list<std::uint64_t> indexes, unsigned referenceSize)
{
    std::string bytes;
    for (auto index : indexes)
        bytes += bigEndian(index, referenceSize);
    return bytes;
}

inline std::string arrayObject(std::initializer_list<std::uint64_t> members, unsigned referenceSize = 1)
{
    return sizedMarker(0xA, members.size()) + references(members, referenceSize);
}

inline std::string dictionaryObject(std::initializer_list<std::uint64_t> keys,
    std::initializer_list<std::uint64_t> values, unsigned referenceSize = 1)
{
    return sizedMarker(0xD, keys.size()) + references(keys, referenceSize)
        + references(values, referenceSize);
}

// The objects in order, then the offset table and the trailer. The trailer's fields can be given
// wrong on purpose.
struct BinaryFixture {
    std::vector<std::string> objects;
    unsigned offsetSize = 1;
    unsigned referenceSize = 1;
    std::uint64_t topObject = 0;
    std::optional<std::uint64_t> claimedObjectCount;
    std::optional<std::uint64_t> claimedOffsetTableOffset;
    std::optional<std::string> header;

    std::string bytes() const
    {
        std::string file = header.value_or("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects) {
            offsets.push_back(file.size());
            file += object;
        }
        std::uint64_t offsetTable = file.size();
        for (auto offset : offsets)
            file += bigEndian(offset, offsetSize);
        file += std::string(6, '\0');
        file += marker(offsetSize) + marker(referenceSize);
        file += bigEndian(claimedObjectCount.value_or(objects.size()), 8);
        file += bigEndian(topObject, 8);
        file += bigEndian(claimedOffsetTableOffset.value_or(offsetTable), 8);
        return file;
    }
};

} // namespace jm::test
