#pragma once

// Reading the values of a capture's property list: lenient with values, so that a value of the
// wrong kind or out of range is none rather than an error, and a Boolean is never a number.

#include "platform/plist/PropertyValue.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jm::capture {

inline const PropertyValue* member(const PropertyDictionary& dictionary, std::string_view key)
{
    auto found = dictionary.find(std::string(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

inline bool has(const PropertyDictionary& dictionary, std::string_view key)
{
    return member(dictionary, key) != nullptr;
}

// An integer from 0 to 2^64 - 1, or a real that is a whole number in (-1, 2^64).
inline std::optional<std::uint64_t> unsignedValue(const PropertyValue* value)
{
    if (!value)
        return std::nullopt;
    if (const auto* integer = value->signedInteger())
        return *integer >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*integer))
                             : std::nullopt;
    if (const auto* integer = value->unsignedIntegerValue())
        return *integer;
    if (const auto* real = value->real()) {
        constexpr double twoTo64 = 18446744073709551616.0;
        if (std::isfinite(*real) && std::trunc(*real) == *real && *real > -1 && *real < twoTo64)
            return static_cast<std::uint64_t>(*real);
    }
    return std::nullopt;
}

inline std::optional<double> nonNegativeDouble(const PropertyValue* value)
{
    auto number = value ? value->numberAsDouble() : std::nullopt;
    if (number && std::isfinite(*number) && *number >= 0)
        return number;
    return std::nullopt;
}

inline std::optional<bool> booleanValue(const PropertyValue* value)
{
    if (value && value->boolean())
        return *value->boolean();
    return std::nullopt;
}

// A PID: an unsigned value below 2^31.
inline std::optional<std::int32_t> pidValue(const PropertyValue* value)
{
    auto number = unsignedValue(value);
    if (number && *number < (std::uint64_t(1) << 31))
        return static_cast<std::int32_t>(*number);
    return std::nullopt;
}

inline std::optional<std::uint64_t> unsignedMember(const PropertyDictionary& dictionary, std::string_view key)
{
    return unsignedValue(member(dictionary, key));
}

} // namespace jm::capture
