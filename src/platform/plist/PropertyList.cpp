#include "platform/plist/PropertyList.h"

namespace jm {

PropertyListResult readPropertyList(std::string_view bytes, const PropertyListLimits& limits)
{
    // Every binary form starts with this; an XML document cannot, not even after a byte-order mark.
    if (bytes.substr(0, 6) == "bplist")
        return readBinaryPropertyList(bytes, limits);
    return readXmlPropertyList(bytes, limits);
}

std::optional<PropertyValue::Kind> propertyListRootKind(
    std::string_view bytes, const PropertyListLimits& limits)
{
    if (bytes.substr(0, 6) == "bplist") {
        auto result = readBinaryPropertyList(bytes, limits);
        return result.value ? std::optional(result.value->kind()) : std::nullopt;
    }
    return xmlPropertyListRootKind(bytes, limits);
}

} // namespace jm
