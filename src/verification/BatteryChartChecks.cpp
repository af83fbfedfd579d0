/*
 * Checks how the battery chart picks a reading: nearestPoint for an instant, steppedPoint for a
 * move to the neighbour on either side. Both must return a recorded reading or nothing, so gaps,
 * bad input and the ends of the history yield no point. verifyBatteryChartInspection builds one
 * set of readings and passes it to five independent checks.
 */
#include "ui/common/BatteryChartMath.h"
#include "verification/PresentationSteps.h"
#include "verification/VerificationError.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace jm::CoreVerifier::presentation {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

BatteryPoint reading(Date timestamp, double percent, std::int64_t segment)
{
    return {timestamp, percent, std::nullopt, segment};
}

// Four recorded readings in two segments, with a gap from b + 60 s to b + 180 s.
struct Recorded {
    // Must stay the first member: members are initialised in declaration order, and the readings
    // and the range below are computed from it.
    Date b = baseInstant();
    BatteryPoint b0 = reading(b, 0.8, 0);
    BatteryPoint b1 = reading(b + 60, 0.79, 0);
    BatteryPoint b2 = reading(b + 180, 0.77, 1);
    BatteryPoint b3 = reading(b + 240, 0.76, 1);
    // The range reaches 60 s past the history on both sides, so an instant can be inside the range
    // yet outside the readings.
    DateRange range {b - 60, b + 300};

    std::vector<BatteryPoint> inOrder() const { return {b0, b1, b2, b3}; }

    // The same readings newest first, behind readings that are no readings at all.
    std::vector<BatteryPoint> polluted() const
    {
        // Three of the bad readings lie in the gap, between +90 s and +110 s. If one were
        // accepted, stepping back from +120 s would land on it instead of on b1.
        return {reading(b + 110, infinity, 0), reading(b + 100, 1.1, 0), reading(b + 90, -0.1, 0),
            reading(Date::fromUnixSeconds(nan), 0.9, 0), b3, b2, b1, b0};
    }
};

std::optional<Date> offsetDate(const Recorded& r, std::optional<double> offset)
{
    return offset ? std::optional(r.b + *offset) : std::nullopt;
}

void verifyActualReadings(const Recorded& r)
{
    // +45 s is closer to b1 at 60 s than to b0. Interpolation would give 0.7925 there, which was
    // never recorded.
    auto between = nearestPoint(r.b + 45, r.inOrder(), r.range);
    auto atLast = nearestPoint(r.b3.timestamp, r.inOrder(), r.range);
    require(between && between->timestamp == r.b1.timestamp && atLast && atLast->percent == 0.76,
        "Battery inspection interpolated a level instead of returning an actual retained reading.");
}

void verifySteppingOverPollutedHistory(const Recorded& r)
{
    struct Row {
        std::int64_t step = 0;
        std::optional<double> offset;
        std::optional<BatteryPoint> expected;
    };
    // A step starts from the reading the selection snaps to: +45 s snaps to b1, so the neighbours
    // are b2 and b0. +15 s snaps to b0, so a step back finds nothing. +120 s is in the gap and
    // snaps to nothing, so the step goes to the nearest reading on that side. The ends do not
    // repeat: 1 from +240 s gives no point.
    const Row rows[] {{1, std::nullopt, r.b0}, {-1, std::nullopt, r.b3}, {1, 45, r.b2}, {-1, 45, r.b0},
        {1, 15, r.b1}, {-1, 15, std::nullopt}, {1, 195, r.b3}, {-1, 195, r.b1}, {1, 120, r.b2},
        {-1, 120, r.b1}, {1, 0, r.b1}, {-1, 0, std::nullopt}, {1, 240, std::nullopt}, {-1, 240, r.b2},
        {1, -30, r.b0}, {-1, -30, std::nullopt}, {1, 270, std::nullopt}, {-1, 270, r.b3}};
    const auto polluted = r.polluted();
    for (const auto& row : rows) {
        auto found = steppedPoint(row.step, offsetDate(r, row.offset), polluted, r.range);
        if (!row.expected)
            require(!found, "Battery stepping invented an adjacent point beyond recorded endpoints.");
        else
            require(found == row.expected,
                "Battery stepping repeated a snapped point, skipped recorded history, or invented a "
                "reading.");
    }
}

void verifyRefusals(const Recorded& r)
{
    const auto points = r.inOrder();
    // Only 1 and -1 are directions. Larger steps are refused, not shortened to one.
    for (std::int64_t step : {std::int64_t(-2), std::int64_t(0), std::int64_t(2),
             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()})
        require(!steppedPoint(step, std::nullopt, points, r.range),
            "Battery stepping accepted an invalid direction.");
    // A selected date that is not finite is refused outright; it must not count as no selection,
    // which would return b0.
    for (double invalid : {nan, infinity, -infinity})
        require(!steppedPoint(1, Date::fromUnixSeconds(invalid), points, r.range),
            "Battery stepping accepted an invalid selected date.");
    for (DateRange invalid :
        {DateRange {Date::fromUnixSeconds(-infinity), r.b}, DateRange {r.b, Date::fromUnixSeconds(infinity)}})
        require(!steppedPoint(1, std::nullopt, points, invalid),
            "Battery stepping accepted invalid interval endpoints.");
}

void verifySingleAndEmptyHistories(const Recorded& r)
{
    const auto points = r.inOrder();
    // A range of zero length still contains the reading at its one instant. Without a selection
    // both directions find b0, and from b0 there is no next reading.
    const DateRange instant {r.b, r.b};
    auto next = steppedPoint(1, std::nullopt, points, instant);
    auto previous = steppedPoint(-1, std::nullopt, points, instant);
    require(next && next->timestamp == r.b && previous && previous->timestamp == r.b
            && !steppedPoint(1, r.b, points, instant) && !steppedPoint(1, std::nullopt, {}, r.range),
        "Single-reading or empty history invented an adjacent battery measurement.");
}

void verifyGapsAndEndpoints(const Recorded& r)
{
    // -30 s and +270 s are inside the range but outside the history, +120 s is in the gap, and
    // +301 s is past the range itself.
    for (Date date : {r.b - 30, r.b + 120, r.b + 270, r.b + 301, Date::fromUnixSeconds(nan)})
        require(!nearestPoint(date, r.inOrder(), r.range),
            "Battery inspection invented a reading across a gap or outside observed endpoints.");
    // The instant matches exactly, so only the infinite level can be the reason for returning
    // nothing.
    require(!nearestPoint(r.b, {reading(r.b, infinity, 0)}, r.range),
        "Battery inspection accepted a non-finite percentage.");
}

} // namespace

void verifyBatteryChartInspection()
{
    const Recorded recorded;
    verifyActualReadings(recorded);
    verifySteppingOverPollutedHistory(recorded);
    verifyRefusals(recorded);
    verifySingleAndEmptyHistories(recorded);
    verifyGapsAndEndpoints(recorded);
}

} // namespace jm::CoreVerifier::presentation
