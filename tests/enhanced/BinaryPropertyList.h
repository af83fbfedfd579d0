/*
 * Builds the bytes in four parts: an 8-byte header, the objects, a table of their offsets and a
 * 32-byte trailer. The dictionary refers to its keys and values by object number, so the order in
 * which binaryPropertyList collects the objects must match the numbers it wrote into the
 * dictionary.
 */
#pragma once

// A minimal writer of binary property lists for tests: one flat dictionary of texts, integers,
// reals and dates. The product only reads this form, so the tests make their own.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace jm::testing {

// A type of its own, so that the variant can tell a date from a plain real; both hold a double.
struct BinaryDate {
    double secondsSinceReference;
};
using BinaryValue = std::variant<std::string, std::int64_t, double, BinaryDate>;

// Writes the highest byte first: 0x0102 in 4 bytes becomes 00 00 01 02. Bits above the given width
// are dropped.
inline void appendBigEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline std::string binaryObject(const BinaryValue& value)
{
    std::string out;
    if (const auto* text = std::get_if<std::string>(&value)) {
        // The low half of the marker holds the length up to 14. The value 15 says that an integer
        // object with the length follows: 20 characters give 5f 10 14. That integer has one byte
        // here, so a text must stay under 256 bytes.
        if (text->size() < 15) {
            out.push_back(static_cast<char>(0x50 | text->size()));
        } else {
            out.push_back('\x5f');
            out.push_back('\x10');
            out.push_back(static_cast<char>(text->size()));
        }
        out += *text;
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        // The low half is a power of two: 3 means 8 bytes. Negative numbers go out in two's
        // complement.
        out.push_back('\x13');
        appendBigEndian(out, static_cast<std::uint64_t>(*integer), 8);
    } else {
        double real = std::holds_alternative<double>(value)
            ? std::get<double>(value)
            : std::get<BinaryDate>(value).secondsSinceReference;
        out.push_back(std::holds_alternative<double>(value) ? '\x23' : '\x33');
        appendBigEndian(out, std::bit_cast<std::uint64_t>(real), 8);
    }
    return out;
}

// A dictionary of fewer than 15 entries of short keys (under 256 bytes).
inline std::string binaryPropertyList(const std::vector<std::pair<std::string, BinaryValue>>& entries)
{
    std::vector<std::string> objects;
    // The dictionary is object 0. With two entries its bytes are d2 01 02 03 04: keys 1 and 2,
    // then values 3 and 4.
    std::string dictionary(1, static_cast<char>(0xd0 | entries.size()));
    for (std::size_t index = 0; index < entries.size(); ++index)
        dictionary.push_back(static_cast<char>(1 + index));
    for (std::size_t index = 0; index < entries.size(); ++index)
        dictionary.push_back(static_cast<char>(1 + entries.size() + index));
    objects.push_back(dictionary);
    for (const auto& entry : entries)
        objects.push_back(binaryObject(entry.first));
    for (const auto& entry : entries)
        objects.push_back(binaryObject(entry.second));

    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // Taken before the object is appended and counted from the start of the header, so the
        // first offset is 8.
        offsets.push_back(out.size());
        out += object;
    }
    std::uint64_t tableOffset = out.size();
    // Four bytes per offset, which the offset size in the trailer has to match.
    for (auto offset : offsets)
        appendBigEndian(out, offset, 4);
    out.append(6, '\0');
    out.push_back('\x04'); // offset size
    out.push_back('\x01'); // reference size
    appendBigEndian(out, objects.size(), 8);
    // The number of the top object, the dictionary.
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
}

} // namespace jm::testing
