#pragma once

#include "base/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace jm {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
struct PropertyData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const PropertyData&) const = default;
};

// One property-list value. The kinds stay apart: a Boolean is never a number, a signed integer is
// never confused with an unsigned one, and a date is not a real. Integers that fit a signed 64-bit
// value are held as signed; only values above its range are held as unsigned.
class PropertyValue {
public:
    enum class Kind { boolean, signedInteger, unsignedInteger, real, date, string, data, array, dictionary };

    PropertyValue()
        : storage_(false)
    { }
    PropertyValue(bool value)
        : storage_(value)
    { }
    PropertyValue(std::int64_t value)
        : storage_(value)
    { }
    PropertyValue(int value)
        : storage_(std::int64_t(value))
    { }
    // Unsigned values that fit the signed range are stored as signed, so equal numbers compare equal.
    static PropertyValue unsignedInteger(std::uint64_t value);
    PropertyValue(double value)
        : storage_(value)
    { }
    PropertyValue(Date value)
        : storage_(value)
    { }
    PropertyValue(std::string value)
        : storage_(std::move(value))
    { }
    PropertyValue(const char* value)
        : storage_(std::string(value))
    { }
    PropertyValue(PropertyData value)
        : storage_(std::move(value))
    { }
    PropertyValue(PropertyArray value)
        : storage_(std::move(value))
    { }
    PropertyValue(PropertyDictionary value)
        : storage_(std::move(value))
    { }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isInteger() const { return kind() == Kind::signedInteger || kind() == Kind::unsignedInteger; }
    // A number object: an integer or a real, never a Boolean.
    bool isNumber() const { return isInteger() || kind() == Kind::real; }

    const bool* boolean() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* signedInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const std::uint64_t* unsignedIntegerValue() const { return std::get_if<std::uint64_t>(&storage_); }
    const double* real() const { return std::get_if<double>(&storage_); }
    const Date* date() const { return std::get_if<Date>(&storage_); }
    const std::string* string() const { return std::get_if<std::string>(&storage_); }
    const PropertyData* data() const { return std::get_if<PropertyData>(&storage_); }
    const PropertyArray* array() const { return std::get_if<PropertyArray>(&storage_); }
    const PropertyDictionary* dictionary() const { return std::get_if<PropertyDictionary>(&storage_); }

    // The value of a number as a double (integers converted); none for every other kind.
    std::optional<double> numberAsDouble() const;

    // Member of a dictionary by key; none when this is no dictionary or the key is absent.
    const PropertyValue* find(const std::string& key) const;

    bool operator==(const PropertyValue& other) const { return storage_ == other.storage_; }

private:
    using Storage = std::variant<bool, std::int64_t, std::uint64_t, double, Date, std::string, PropertyData,
        PropertyArray, PropertyDictionary>;
    Storage storage_;
};

} // namespace jm
