#pragma once

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "store/Database.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// An application key compared and hashed by its UTF-8 bytes, so keys that differ only in Unicode
// normalization stay apart.
struct BinaryKey {
    std::string value;
    bool operator==(const BinaryKey&) const = default;
};

struct BinaryKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>()(bytes); }
    std::size_t operator()(const BinaryKey& key) const { return (*this)(std::string_view(key.value)); }
};

struct BinaryKeyEqual {
    using is_transparent = void;
    bool operator()(const BinaryKey& a, const BinaryKey& b) const { return a.value == b.value; }
    bool operator()(const BinaryKey& a, std::string_view b) const { return a.value == b; }
    bool operator()(std::string_view a, const BinaryKey& b) const { return a == b.value; }
};

// The ranked application rows of a range: every saved interval contributes in proportion to the
// part of it inside the range; rows one application left under several parent rows of one sample
// are merged before they are weighted; the identity shown is the newest recorded; the CPU trend
// compares the range's two halves. Applications with impact come first, by share, score and key
// bytes; then those that were only present, by foreground time, running time and name.
//
// The caller has validated the range and holds a read transaction. Raises "read application
// history", "validate historical attribution versions" or "validate private history values"; a
// value that is not valid fails the whole list rather than being clamped.
std::vector<AppSummary> applicationHistory(Database& database, Date start, Date end);

} // namespace jm
