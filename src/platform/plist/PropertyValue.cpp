/*
 * Builds unsigned integers in their one agreed storage form and offers lenient lookups that answer
 * none or null for the wrong kind.
 */
#include "platform/plist/PropertyValue.h"

#include <limits>

namespace jm {

PropertyValue PropertyValue::unsignedInteger(std::uint64_t value)
{
    PropertyValue result;
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        result.storage_ = static_cast<std::int64_t>(value);
    else
        result.storage_ = value;
    return result;
}

std::optional<double> PropertyValue::numberAsDouble() const
{
    if (auto value = signedInteger())
        return static_cast<double>(*value);
    // Integers beyond 2^53 may be rounded by the conversion.
    if (auto value = unsignedIntegerValue())
        return static_cast<double>(*value);
    if (auto value = real())
        return *value;
    return std::nullopt;
}

// The pointer refers into this value's own map, so it lasts only as long as that member does.
const PropertyValue* PropertyValue::find(const std::string& key) const
{
    auto members = dictionary();
    if (!members)
        return nullptr;
    auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

} // namespace jm
