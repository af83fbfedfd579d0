#pragma once

#include "base/Date.h"
#include "base/LocaleFormat.h"

#include <cstdint>
#include <optional>
#include <string>

namespace jm {

// How far the battery fell on battery power within a range, counting only what was observed.
// Consecutive on-battery readings that follow each other closely form a segment; each segment
// adds its net drop. Charging, external power, gaps and invalid readings add nothing.
struct BatteryDropSummary {
    struct Reading {
        Date timestamp;
        double percent = 0;
        bool operator==(const Reading&) const = default;
    };

    double completedDrop = 0;
    std::optional<double> segmentStartPercent;
    std::optional<Reading> previous;
    double observedSeconds = 0;
    std::int64_t sampleCount = 0;
    std::int64_t batterySampleCount = 0;
    std::int64_t externalPowerSampleCount = 0;

    // Feeds one reading. `onBattery` is none when the power state is undetermined; `interval` is the
    // spacing the caller expects since the previous reading (0 across a session boundary).
    void add(Date timestamp, std::optional<double> percent, std::optional<bool> onBattery, double interval);
    void closeSegment();

    std::optional<double> totalDrop() const;
    // With a wide `width` its durations are in words, for a screen reader.
    std::string explanation(UnitWidth width = UnitWidth::narrow) const;
    std::string accessibilityLabel() const;

    bool operator==(const BatteryDropSummary&) const = default;

private:
    double openSegmentDrop() const;
};

} // namespace jm
