#pragma once

// What every range read of the history shares: how a saved interval is weighted by the part of
// it that lies inside the range, the event types that end a battery session or mark a gap, and the
// check a range must pass before any statement runs.
//
// A row of system_samples stands for the half-open interval (timestamp − duration, timestamp],
// both in seconds since 1970; its app_samples and process_samples rows carry that interval's work.
// No read looks at rows by their timestamp alone.

#include "base/Date.h"
#include "store/Statement.h"

#include <string>
#include <string_view>

namespace jm {

// The two common table expressions that start every statement weighting work over a range:
// `params` (range_start, range_end, midpoint from parameters 1, 2, 3) and `selected_samples`, one
// row per saved interval that ends after the range start and begins before the range end, with
// its id, timestamp and duration and four weights:
//   overlap_seconds   seconds of the interval inside the range;
//   fraction          the share of its duration inside the range (0 for a zero duration);
//   earlier_fraction  the same for the range's first half, range_start...midpoint;
//   recent_fraction   the same for its second half, midpoint...range_end.
// A statement continues with its own SELECT; work tables are joined as
// `selected_samples CROSS JOIN <table> ON <table>.sample_id = selected_samples.id` and keep only
// `fraction > 0`, so the join is driven from the range's few samples and intervals without a
// positive duration contribute no work.
extern const std::string_view selectedSamplesWindow;

// The session event types that end a battery session (every type but launch), and those that
// mark a gap in the recording, each as a quoted SQL list for an IN (...) clause.
extern const std::string_view sessionBoundaryTypesSql;
extern const std::string_view gapEventTypesSql;

// The middle of a range: start + 0.5 × (end − start).
Date rangeMidpoint(Date start, Date end);

// Binds the range start, end and midpoint to parameters 1, 2 and 3.
void bindRange(Statement& statement, Date start, Date end);

// A range is valid when both bounds are storable dates, lower ≤ upper and the length is finite.
bool isValidRange(Date lower, Date upper);
// Raises "read a valid history range" when the range is not valid.
void checkRange(Date lower, Date upper);

inline constexpr const char* invalidRangeAction = "read a valid history range";

} // namespace jm
