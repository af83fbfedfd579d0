#pragma once

#include "base/Date.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/Records.h"

#include <string_view>

namespace jm {

// What may enter the history. Every capture and enhanced snapshot passes these rules before it is
// written, so the file never holds a non-finite number, an out-of-range share, an oversized or
// NUL-containing text, or a date outside the representable range; readers apply the date rule to
// what they read back.

inline constexpr std::size_t longestStoredText = 65536;

// Finite, and between January 1 of the year 1 and January 1 of the year 4001, both included.
bool isStorableDate(Date date);
// At most 65,536 UTF-8 bytes, no NUL, and not empty when required.
bool isStorableText(std::string_view text, bool required = true);
bool isValidInterval(const AppInterval& app, const SystemInterval& interval);

// The capture with every outside text made storable, so that one bad name costs only itself: a
// name longer than the limit is cut at the last whole character that fits and loses any NUL, and
// a path or identifier that is unstorable is left out. Keys are never changed: they tell
// applications apart.
SystemInterval withStorableTexts(SystemInterval interval);

// Raise "validate the telemetry sample" and "validate enhanced history".
void validateInterval(const SystemInterval& interval);
void validateEnhancedSnapshot(const EnhancedTelemetrySnapshot& snapshot);

} // namespace jm
