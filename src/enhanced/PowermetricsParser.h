#pragma once

#include "measurement/EnhancedRecords.h"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace jm {

// The property-list reader could not read a capture at all; carries the reader's own reason.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds on one capture, beyond which it is refused as a whole.
inline constexpr std::size_t largestCaptureBytes = 16777216;
inline constexpr std::size_t deepestCaptureNode = 64;
inline constexpr std::size_t mostCaptureNodes = 200000;

// Turns one helper reply, one sample of the power tool as a property list, into a snapshot.
//
// Lenient with values, strict with structure. The reply is read whole when it is a binary list
// ("bplist00"), otherwise up to its first NUL byte. Every dictionary found anywhere becomes a record
// when it carries a task metric and a "pid" or "responsible_pid", or is an entry of a "coalitions"
// list; power rows, "thermal_pressure", "timestamp" and "elapsed_ns" are taken where they are. A
// value of the wrong kind or out of range is none in its record (a Boolean is never a number), a
// record without a name is called "Unknown activity", and records of one task or coalition are
// deduplicated, the one with more evidence winning. The snapshot's `rawByteCount` is the reply's
// length and its verified process starts are empty.
//
// Throws EnhancedTelemetryError::invalidPayload for a reply that is empty, longer than
// largestCaptureBytes, empty before its NUL, whose root is no dictionary, that nests deeper than
// deepestCaptureNode or holds more than mostCaptureNodes values, or that yields neither a record
// nor a power row; throws PropertyListError when it is no readable property list. Holds no state:
// safe to call from any thread.
EnhancedTelemetrySnapshot parsePowermetricsCapture(std::string_view reply);

} // namespace jm
