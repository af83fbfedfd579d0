#pragma once

#include "measurement/DashboardRecords.h"

#include <optional>
#include <string>

namespace jm {

// The whole machine's latest battery and power figures for the shown window, shared by the sidebar's
// System Energy row, the window notice and the overview cards. Freshness is measured against the
// snapshot's own range end, never the wall clock: 600 s for the latest reading, 720 s for the latest
// enhanced capture, on either side of the range end.

inline constexpr double recentReadingSeconds = 600;
inline constexpr double recentEnhancedCaptureSeconds = 720;

// Whether the latest reading lies at most 600 s from the range end (either side). False without a
// reading or when the difference is not a number.
bool isNearRangeEnd(const DashboardSnapshot& snapshot);

// The component power estimate in watts: the first "combined_power" row of the raw power rows,
// when the latest enhanced capture lies at most 720 s from the range end (either side); else none.
std::optional<double> chipPower(const DashboardSnapshot& snapshot);

// The battery level as a whole percent ("87%") when the reading is recent and has a level; else
// "Unavailable".
std::string batteryText(const DashboardSnapshot& snapshot);

// When the reading is recent: the measured discharge power, else the component estimate, by
// wattsText. "Unavailable" when not recent or neither is present.
std::string powerText(const DashboardSnapshot& snapshot);

// What the power figure covers: "No recent power reading", "Observed · whole Mac", "Apple estimate ·
// components only" or "No power reading available".
std::string powerScopeText(const DashboardSnapshot& snapshot);

} // namespace jm
