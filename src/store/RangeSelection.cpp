/*
 * Supplies the SQL prefix, parameter binding and range check that range reads share. The prefix
 * weights each saved interval by its overlap: a 60-second interval ending 20 seconds after the
 * range start gets a fraction of one third. A caller checks the range first, then prepares a
 * statement starting with the prefix and binds the range to it.
 */
#include "store/RangeSelection.h"

#include "store/TelemetryStoreError.h"
#include "store/Validation.h"

#include <cmath>

namespace jm {

// The lower bound is written against the timestamp itself so that the timestamp index finds the
// first interval of the range; params is the outer loop of a one-row join, so its values reach
// that index lookup.
const std::string_view selectedSamplesWindow = R"sql(
WITH params(range_start, range_end, midpoint) AS (SELECT ?1, ?2, ?3),
selected_samples AS (
    SELECT s.id AS id, s.timestamp AS timestamp, s.duration AS duration,
        MAX(0.0, MIN(s.timestamp, p.range_end) - MAX(s.timestamp - MAX(s.duration, 0), p.range_start))
            AS overlap_seconds,
        CASE WHEN s.duration > 0 THEN
            MAX(0.0, MIN(s.timestamp, p.range_end) - MAX(s.timestamp - s.duration, p.range_start)) / s.duration
            ELSE 0.0 END AS fraction,
        CASE WHEN s.duration > 0 THEN
            MAX(0.0, MIN(s.timestamp, p.midpoint) - MAX(s.timestamp - s.duration, p.range_start)) / s.duration
            ELSE 0.0 END AS earlier_fraction,
        CASE WHEN s.duration > 0 THEN
            MAX(0.0, MIN(s.timestamp, p.range_end) - MAX(s.timestamp - s.duration, p.midpoint)) / s.duration
            ELSE 0.0 END AS recent_fraction
    FROM params p CROSS JOIN system_samples s
    WHERE s.timestamp > p.range_start AND s.timestamp - MAX(s.duration, 0) < p.range_end
)
)sql";

// Pasted into statement text as it stands, so each name needs its own quotes and comma.
const std::string_view sessionBoundaryTypesSql = "'unplugged','charging','sleep','wake','reboot','userSwitch'"
                                                 ",'permissionChange','telemetryGap','clockChange'";
const std::string_view gapEventTypesSql
    = "'userSwitch','permissionChange','telemetryGap','clockChange','sleep','wake','reboot'";

Date rangeMidpoint(Date start, Date end)
{
    return start + 0.5 * (end - start);
}

// Takes parameters 1 to 3, so a statement's own parameters start at 4.
void bindRange(Statement& statement, Date start, Date end)
{
    statement.bind(1, start);
    statement.bind(2, end);
    statement.bind(3, rangeMidpoint(start, end));
}

bool isValidRange(Date lower, Date upper)
{
    // Equal bounds pass, so callers that divide by the length must handle zero themselves. The
    // length is tested separately because subtracting two finite numbers can still overflow.
    return isStorableDate(lower) && isStorableDate(upper) && lower <= upper && std::isfinite(upper - lower);
}

void checkRange(Date lower, Date upper)
{
    if (!isValidRange(lower, upper))
        throw TelemetryStoreError::operationFailed(invalidRangeAction);
}

} // namespace jm
