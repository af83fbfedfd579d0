// Reads the binary ("bplist00") form of a property list.
//
// The file is an object table: a header, the objects, a table of their offsets and a 32-byte
// trailer that gives the sizes of offsets and object references, the number of objects, the top
// object and where the offset table starts. Containers hold references (indexes into the offset
// table), so one object can be used many times and a reference can point back at its own container.
//
// Nothing in the file is trusted. Reading takes two passes:
//  1. A plan walks the reference graph once per distinct object. It checks every object's bounds
//     and every reference, refuses a cycle, and works out for each object how many values its
//     subtree expands to and how deeply it nests. A shared subtree counts each time it is used, so
//     a few hundred bytes that expand to billions of values fail here, after a few hundred steps,
//     before anything is built.
//  2. The build then makes the value, which the plan has shown to be within the limits.

#include "platform/plist/PropertyList.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace jm {
namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t headerSize = 8;
constexpr std::size_t trailerSize = 32;

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LimitError : public FormatError {
public:
    using FormatError::FormatError;
};

[[noreturn]] void fail(const std::string& message)
{
    throw FormatError(message);
}

[[noreturn]] void failLimit(const std::string& message)
{
    throw LimitError(message);
}

struct Trailer {
    unsigned offsetSize = 0;
    unsigned referenceSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t topObject = 0;
    std::uint64_t offsetTableOffset = 0;
};

enum class ObjectType { boolean, integer, real, date, data, asciiString, utf16String, array, dictionary };

// Where one object's contents lie. For containers `count` is the number of members (a dictionary's
// keys come first, then its values); for texts and data it is the number of characters or bytes.
struct ObjectLayout {
    ObjectType type;
    std::uint8_t marker;
    std::size_t contents; // offset of the first byte after the marker and length
    std::uint64_t count;
};

struct PlanEntry {
    enum class State : std::uint8_t { unvisited, onPath, done };
    State state = State::unvisited;
    std::uint32_t height = 0; // containers nested within, itself included
    std::uint64_t expansion = 0; // values the subtree expands to, itself included
};

std::uint64_t readBigEndian(std::string_view bytes, std::size_t offset, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned index = 0; index < size; ++index)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + index]);
    return value;
}

class BinaryPropertyListReader {
public:
    BinaryPropertyListReader(std::string_view bytes, const PropertyListLimits& limits)
        : bytes_(bytes)
        , limits_(limits)
    { }

    PropertyValue read()
    {
        readTrailer();
        plan_.assign(trailer_.objectCount, PlanEntry {});
        plan(trailer_.topObject, 0);
        return build(trailer_.topObject);
    }

private:
    void readTrailer();
    std::size_t objectOffset(std::uint64_t index) const;
    ObjectLayout layoutOf(std::uint64_t index) const;
    std::uint64_t readLength(std::size_t& position, std::uint8_t marker) const;
    std::uint64_t reference(const ObjectLayout& layout, std::uint64_t member) const;
    const PlanEntry& plan(std::uint64_t index, std::size_t depth);
    PropertyValue build(std::uint64_t index) const;
    PropertyValue buildInteger(const ObjectLayout& layout) const;
    std::string buildString(const ObjectLayout& layout) const;

    std::string_view bytes_;
    const PropertyListLimits& limits_;
    Trailer trailer_;
    std::vector<PlanEntry> plan_;
};

void BinaryPropertyListReader::readTrailer()
{
    if (bytes_.size() < headerSize + 1 + 1 + trailerSize)
        fail("the binary property list is too short to hold a header, an object and a trailer");
    if (bytes_.substr(0, 6) != binaryMagic.substr(0, 6))
        fail("the bytes are not a binary property list");
    if (bytes_.substr(0, headerSize) != binaryMagic)
        fail("the binary property list has an unsupported version");
    std::size_t at = bytes_.size() - trailerSize;
    trailer_.offsetSize = static_cast<unsigned char>(bytes_[at + 6]);
    trailer_.referenceSize = static_cast<unsigned char>(bytes_[at + 7]);
    trailer_.objectCount = readBigEndian(bytes_, at + 8, 8);
    trailer_.topObject = readBigEndian(bytes_, at + 16, 8);
    trailer_.offsetTableOffset = readBigEndian(bytes_, at + 24, 8);

    if (trailer_.offsetSize < 1 || trailer_.offsetSize > 8 || trailer_.referenceSize < 1
        || trailer_.referenceSize > 8)
        fail("the binary property list's trailer gives an offset or reference size outside 1 to 8 bytes");
    if (trailer_.objectCount == 0 || trailer_.topObject >= trailer_.objectCount)
        fail("the binary property list's trailer names a top object outside its object table");
    // Objects lie between the header and the offset table, and the table ends where the trailer starts.
    if (trailer_.offsetTableOffset <= headerSize || trailer_.offsetTableOffset > at)
        fail("the binary property list's offset table starts outside the file");
    if (trailer_.objectCount > (at - trailer_.offsetTableOffset) / trailer_.offsetSize)
        fail("the binary property list's offset table runs past its trailer");
    // Every distinct object used counts at least once, so a larger table cannot be read within the
    // limit; refusing it here also bounds the plan's memory by the limit, not by the file.
    if (trailer_.objectCount > limits_.maxObjects)
        failLimit("the binary property list holds more objects than the limit");
}

std::size_t BinaryPropertyListReader::objectOffset(std::uint64_t index) const
{
    auto entry = static_cast<std::size_t>(trailer_.offsetTableOffset + index * trailer_.offsetSize);
    std::uint64_t offset = readBigEndian(bytes_, entry, trailer_.offsetSize);
    if (offset < headerSize || offset >= trailer_.offsetTableOffset)
        fail("the binary property list has an object offset outside its objects");
    return static_cast<std::size_t>(offset);
}

// A length held in the marker's low four bits, or, when those are all set, in an integer object
// that follows the marker.
std::uint64_t BinaryPropertyListReader::readLength(std::size_t& position, std::uint8_t marker) const
{
    if ((marker & 0x0F) != 0x0F)
        return marker & 0x0F;
    auto end = static_cast<std::size_t>(trailer_.offsetTableOffset);
    if (position >= end)
        fail("the binary property list has a length past its objects");
    auto lengthMarker = static_cast<std::uint8_t>(bytes_[position]);
    unsigned sizeExponent = lengthMarker & 0x0F;
    if ((lengthMarker & 0xF0) != 0x10 || sizeExponent > 3)
        fail("the binary property list has a malformed length");
    unsigned size = 1u << sizeExponent;
    if (end - position - 1 < size)
        fail("the binary property list has a length past its objects");
    std::uint64_t length = readBigEndian(bytes_, position + 1, size);
    if (size == 8 && length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail("the binary property list has a negative length");
    position += 1 + size;
    return length;
}

ObjectLayout BinaryPropertyListReader::layoutOf(std::uint64_t index) const
{
    std::size_t offset = objectOffset(index);
    auto marker = static_cast<std::uint8_t>(bytes_[offset]);
    std::size_t position = offset + 1;
    std::uint64_t count = 0;
    std::uint64_t unitSize = 1;
    ObjectType type;
    switch (marker >> 4) {
    case 0x0:
        if (marker != 0x08 && marker != 0x09)
            fail("the binary property list holds a null or fill object, which has no value");
        return {ObjectType::boolean, marker, position, 0};
    case 0x1:
        if ((marker & 0x0F) > 4)
            fail("the binary property list holds an integer wider than 16 bytes");
        type = ObjectType::integer;
        count = 1u << (marker & 0x0F);
        break;
    case 0x2:
        if (marker != 0x22 && marker != 0x23)
            fail("the binary property list holds a real that is neither 4 nor 8 bytes");
        type = ObjectType::real;
        count = 1u << (marker & 0x0F);
        break;
    case 0x3:
        if (marker != 0x33)
            fail("the binary property list holds a date that is not 8 bytes");
        type = ObjectType::date;
        count = 8;
        break;
    case 0x4:
        type = ObjectType::data;
        count = readLength(position, marker);
        break;
    case 0x5:
        type = ObjectType::asciiString;
        count = readLength(position, marker);
        break;
    case 0x6:
        type = ObjectType::utf16String;
        count = readLength(position, marker);
        unitSize = 2;
        break;
    case 0xA:
        type = ObjectType::array;
        count = readLength(position, marker);
        unitSize = trailer_.referenceSize;
        break;
    case 0xD:
        type = ObjectType::dictionary;
        count = readLength(position, marker);
        unitSize = std::uint64_t {2} * trailer_.referenceSize;
        break;
    default:
        fail("the binary property list holds an object of a kind that has no value here");
    }
    auto end = static_cast<std::size_t>(trailer_.offsetTableOffset);
    if (position > end || count > (end - position) / unitSize)
        fail("the binary property list has an object that runs past its objects");
    if (type == ObjectType::dictionary)
        count *= 2;
    return {type, marker, position, count};
}

std::uint64_t BinaryPropertyListReader::reference(const ObjectLayout& layout, std::uint64_t member) const
{
    auto at = static_cast<std::size_t>(layout.contents + member * trailer_.referenceSize);
    std::uint64_t index = readBigEndian(bytes_, at, trailer_.referenceSize);
    if (index >= trailer_.objectCount)
        fail("the binary property list has a reference past its object table");
    return index;
}

const PlanEntry& BinaryPropertyListReader::plan(std::uint64_t index, std::size_t depth)
{
    PlanEntry& entry = plan_[index];
    if (entry.state == PlanEntry::State::onPath)
        fail("the binary property list has a reference cycle");
    if (entry.state == PlanEntry::State::done) {
        if (depth + entry.height > limits_.maxDepth)
            failLimit("the property list nests deeper than the limit");
        return entry;
    }
    ObjectLayout layout = layoutOf(index);
    entry.expansion = 1;
    if (layout.type == ObjectType::array || layout.type == ObjectType::dictionary) {
        if (depth + 1 > limits_.maxDepth)
            failLimit("the property list nests deeper than the limit");
        entry.state = PlanEntry::State::onPath;
        std::uint32_t childHeight = 0;
        std::uint64_t keyCount = layout.type == ObjectType::dictionary ? layout.count / 2 : 0;
        for (std::uint64_t member = 0; member < layout.count; ++member) {
            std::uint64_t child = reference(layout, member);
            if (member < keyCount) {
                auto keyType = layoutOf(child).type;
                if (keyType != ObjectType::asciiString && keyType != ObjectType::utf16String)
                    fail("the binary property list has a dictionary key that is not text");
            }
            // `plan_` is never resized, so the entry stays where it is across the call.
            const PlanEntry& childEntry = plan(child, depth + 1);
            childHeight = std::max(childHeight, childEntry.height);
            // Keys count as values read; the sum stops just past the limit so it cannot wrap.
            entry.expansion += childEntry.expansion;
            if (entry.expansion > limits_.maxObjects)
                failLimit("the property list expands to more values than the limit");
        }
        entry.height = childHeight + 1;
    }
    entry.state = PlanEntry::State::done;
    return entry;
}

PropertyValue BinaryPropertyListReader::build(std::uint64_t index) const
{
    ObjectLayout layout = layoutOf(index);
    std::size_t at = layout.contents;
    switch (layout.type) {
    case ObjectType::boolean:
        return PropertyValue(layout.marker == 0x09);
    case ObjectType::integer:
        return buildInteger(layout);
    case ObjectType::real:
        if (layout.count == 4)
            return PropertyValue(static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(readBigEndian(bytes_, at, 4)))));
        return PropertyValue(std::bit_cast<double>(readBigEndian(bytes_, at, 8)));
    case ObjectType::date:
        return PropertyValue(Date::fromReferenceSeconds(std::bit_cast<double>(readBigEndian(bytes_, at, 8))));
    case ObjectType::data: {
        auto first = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
        return PropertyValue(PropertyData {std::vector<std::uint8_t>(first, first + layout.count)});
    }
    case ObjectType::asciiString:
    case ObjectType::utf16String:
        return PropertyValue(buildString(layout));
    case ObjectType::array: {
        PropertyArray items;
        items.reserve(static_cast<std::size_t>(layout.count));
        for (std::uint64_t member = 0; member < layout.count; ++member)
            items.push_back(build(reference(layout, member)));
        return PropertyValue(std::move(items));
    }
    case ObjectType::dictionary: {
        PropertyDictionary members;
        std::uint64_t keyCount = layout.count / 2;
        for (std::uint64_t member = 0; member < keyCount; ++member) {
            std::string key = buildString(layoutOf(reference(layout, member)));
            // A repeated key keeps the value stored last, as the XML reader does.
            members.insert_or_assign(std::move(key), build(reference(layout, keyCount + member)));
        }
        return PropertyValue(std::move(members));
    }
    }
    fail("internal error: unknown object type");
}

// Integers of 1, 2 and 4 bytes are unsigned and those of 8 bytes signed. 16 bytes carry an unsigned
// 64-bit value in their lower half; anything in the upper half is beyond what a value here holds.
PropertyValue BinaryPropertyListReader::buildInteger(const ObjectLayout& layout) const
{
    std::size_t at = layout.contents;
    switch (layout.count) {
    case 8:
        return PropertyValue(std::bit_cast<std::int64_t>(readBigEndian(bytes_, at, 8)));
    case 16:
        if (readBigEndian(bytes_, at, 8) != 0)
            fail("the binary property list holds a 16-byte integer beyond 64 bits");
        return PropertyValue::unsignedInteger(readBigEndian(bytes_, at + 8, 8));
    default:
        return PropertyValue(
            static_cast<std::int64_t>(readBigEndian(bytes_, at, static_cast<unsigned>(layout.count))));
    }
}

void appendUtf8(std::string& text, char32_t codePoint)
{
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | codePoint >> 6);
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | codePoint >> 12);
        text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | codePoint >> 18);
        text += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Texts become UTF-8. One that is not what its marker says (a byte above 127 in an ASCII text, a
// lone surrogate in UTF-16) is refused rather than repaired.
std::string BinaryPropertyListReader::buildString(const ObjectLayout& layout) const
{
    auto count = static_cast<std::size_t>(layout.count);
    std::string_view units
        = bytes_.substr(layout.contents, layout.type == ObjectType::utf16String ? count * 2 : count);
    if (layout.type == ObjectType::asciiString) {
        for (char character : units) {
            if (static_cast<unsigned char>(character) > 0x7F)
                fail("the binary property list has an ASCII text with a byte above 127");
        }
        return std::string(units);
    }
    std::string text;
    text.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        auto unit = static_cast<char32_t>(readBigEndian(units, index * 2, 2));
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            fail("the binary property list has a UTF-16 text with a lone surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low
                = index + 1 < count ? static_cast<char32_t>(readBigEndian(units, (index + 1) * 2, 2)) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                fail("the binary property list has a UTF-16 text with a lone surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++index;
        }
        appendUtf8(text, unit);
    }
    return text;
}

} // namespace

PropertyListResult readBinaryPropertyList(std::string_view bytes, const PropertyListLimits& limits)
{
    if (bytes.size() > limits.maxBytes)
        return {std::nullopt, "the property list is larger than the limit", true};
    try {
        return {BinaryPropertyListReader(bytes, limits).read(), {}};
    } catch (const LimitError& error) {
        return {std::nullopt, error.what(), true};
    } catch (const FormatError& error) {
        return {std::nullopt, error.what()};
    }
}

} // namespace jm
