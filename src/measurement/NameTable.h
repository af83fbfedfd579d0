#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

// Enumerations that are stored or shown by name keep a table of value and name pairs; these read it both
// ways.
namespace jm {

template <typename Enum, std::size_t count>
using NameTable = std::array<std::pair<Enum, std::string_view>, count>;

// Every value has a name, so a value missing from its table is a programming error.
template <typename Enum, std::size_t count>
std::string_view nameOf(const NameTable<Enum, count>& table, Enum value)
{
    for (const auto& [candidate, name] : table) {
        if (candidate == value)
            return name;
    }
    std::abort();
}

// Absent for a name the table does not hold, as a stored name from a later version may be.
template <typename Enum, std::size_t count>
std::optional<Enum> valueOf(const NameTable<Enum, count>& table, std::string_view text)
{
    for (const auto& [candidate, name] : table) {
        if (name == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace jm
