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
    std::size_t maxDepth = 128;        // nesting of arrays and dictionaries
    std::size_t maxObjects = 1 << 20;  // values read, shared references counted each time they are used
    std::size_t maxBytes = 64u << 20;  // size of the whole input
};

// A value, or the reason none could be read.
struct PropertyListResult {
    std::optional<PropertyValue> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

// Reads an XML or a binary property list, told apart by the binary header.
PropertyListResult readPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});
PropertyListResult readXmlPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});
PropertyListResult readBinaryPropertyList(std::string_view bytes, const PropertyListLimits& limits = {});

// An XML property list document of the value, UTF-8, ending in a line end.
std::string writeXmlPropertyList(const PropertyValue& value);

} // namespace jm
