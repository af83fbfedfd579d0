#pragma once

#include "platform/plist/PropertyValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jm {

// Bounds that every reader enforces, so that a hostile or broken file costs little and cannot
// recurse without end.
struct PropertyListLimits {
    // Nesting of arrays and dictionaries.
    std::size_t maxDepth = 128;
    // Values read, dictionary keys included; a shared reference counts each time it is used.
    std::size_t maxObjects = 1 << 20;
    // Size of the whole input.
    std::size_t maxBytes = 64u << 20;
};

// A value, or the reason none could be read.
struct PropertyListResult {
    std::optional<PropertyValue> value;
    std::string error;
    // The list broke one of the limits (nesting, values or size) rather than its format.
    bool exceedsLimits = false;
    explicit operator bool() const { return value.has_value(); }
};

// Reads an XML or a binary property list, told apart by the binary header.
//
// Both forms keep the kinds apart: a Boolean stays a Boolean, an integer that fits a signed 64-bit
// value is signed and only one above it unsigned, and a date stays a date. Texts come back as valid
// UTF-8 or not at all: nothing is repaired. A dictionary that repeats a key keeps the value given
// last. Whatever breaks the format or a limit gives no value and a one-line reason.
PropertyListResult readPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// The XML form, in any encoding expat knows (UTF-8 unless declared). The root is <plist> holding one
// value; unknown elements, text between values, entity declarations and references to entities
// other than the five predefined ones are refused. <integer> runs from -2^63 to 2^64 - 1; <real>
// also takes "nan", "inf" and "-inf"; <date> is "YYYY-MM-DDTHH:MM:SSZ"; <data> is padded base64
// with white space allowed anywhere.
PropertyListResult readXmlPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// The binary form, "bplist00". Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed, and of
// 16 bytes an unsigned 64-bit value whose upper half must be 0. Offsets and references are checked
// against the file, a reference cycle is refused, and a table of more objects than `maxObjects` is
// refused outright. Null, fill, set and identifier objects have no value here and are refused.
PropertyListResult readBinaryPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// The kind of a property list's root value when the whole list reads, without keeping its values:
// the same rules and bounds as reading, for callers that only need to know the document is sound.
std::optional<PropertyValue::Kind> propertyListRootKind(
    std::string_view bytes, const PropertyListLimits& limits = {});
std::optional<PropertyValue::Kind> xmlPropertyListRootKind(
    std::string_view bytes, const PropertyListLimits& limits = {});

// An XML property list document of the value, UTF-8, ending in a line end, that
// readXmlPropertyList reads back as the same value. Dates are written to the second they fall in,
// which is the form's precision. Throws std::invalid_argument for what the XML form cannot carry:
// text that is not valid UTF-8 or holds a character XML forbids (control characters other than tab,
// line feed and carriage return, U+FFFE, U+FFFF), or a date that is not finite or lies outside the
// years 0000 to 9999. Callers that put outside text into a value (process names, say) repair it
// first, visibly, with `xmlSafeText`.
std::string writeXmlPropertyList(const PropertyValue& value);

// The text with each invalid UTF-8 sequence and each character that XML cannot carry replaced by
// U+FFFD, so that it can be written.
std::string xmlSafeText(std::string_view text);

} // namespace jm
