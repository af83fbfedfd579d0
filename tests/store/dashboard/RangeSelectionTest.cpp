/*
 * Checks how a time range selects samples and how much of each one counts. The fixture's
 * selected() runs the production window SQL over hand-written rows and gathers the weights by row
 * ID, so a sample left out shows as a missing key. A second test needs no database: it gives the
 * same bounds to isValidRange and checkRange, which have to agree.
 */
#include "store/RangeSelection.h"

#include "store/TelemetryStoreError.h"
#include "store/dashboard/HistoryRows.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace jm::testing {
namespace {

// The overlap is in seconds, the rest are parts of the interval's own duration: earlier lies
// before the range's midpoint, recent after it, and in the cases below the two add up to fraction.
// The order of the members matches the columns read in selected().
struct Weights {
    double overlap;
    double fraction;
    double earlier;
    double recent;
};

class RangeSelectionTest : public HistoryTest {
protected:
    // Every selected interval's weights by its id.
    std::map<std::int64_t, Weights> selected(double start, double end)
    {
        // The window SQL goes in front of the SELECT because it defines selected_samples. The
        // range must be bound before the first next().
        auto query = database().prepare(std::string(selectedSamplesWindow)
                + "SELECT id, overlap_seconds, fraction, earlier_fraction, recent_fraction FROM "
                  "selected_samples;",
            "read test rows");
        bindRange(query, Date::fromUnixSeconds(start), Date::fromUnixSeconds(end));
        std::map<std::int64_t, Weights> result;
        while (query.next())
            result[query.integer(0)] = {query.real(1), query.real(2), query.real(3), query.real(4)};
        return result;
    }
};

TEST_F(RangeSelectionTest, WeightsEachIntervalByThePartInsideTheRange)
{
    // Range (base, base + 120], midpoint base + 60.
    auto endsAtStart = insertSample(database(), {.timestamp = baseTime, .duration = 30});
    // Covers base + 120 to base + 150, so it touches the range at its end without overlapping it.
    auto startsAtEnd = insertSample(database(), {.timestamp = baseTime + 150, .duration = 30});
    // Covers base - 20 to base + 20: 20 of its 40 seconds are inside, all before the midpoint.
    auto straddlesStart = insertSample(database(), {.timestamp = baseTime + 20, .duration = 40});
    // A sample without duration is still selected, with weights of 0 instead of a division by
    // zero.
    auto instant = insertSample(database(), {.timestamp = baseTime + 70, .duration = 0});
    auto firstHalf = insertSample(database(), {.timestamp = baseTime + 50, .duration = 20});
    // Covers base + 40 to base + 80, with 20 seconds on either side of the midpoint.
    auto acrossMidpoint = insertSample(database(), {.timestamp = baseTime + 80, .duration = 40});

    auto weights = selected(baseTime, baseTime + 120);

    EXPECT_FALSE(weights.contains(endsAtStart));
    EXPECT_FALSE(weights.contains(startsAtEnd));
    struct Expected {
        std::int64_t id;
        Weights weights;
    };
    const Expected expected[] = {
        {straddlesStart, {20, 0.5, 0.5, 0}},
        {instant, {0, 0, 0, 0}},
        {firstHalf, {20, 1, 1, 0}},
        {acrossMidpoint, {40, 1, 0.5, 0.5}},
    };
    // The size catches extra rows, and at() throws for a missing ID where operator[] would add an
    // entry of zeros.
    ASSERT_EQ(weights.size(), std::size(expected));
    for (const auto& [id, want] : expected) {
        SCOPED_TRACE(id);
        const auto& got = weights.at(id);
        EXPECT_DOUBLE_EQ(got.overlap, want.overlap);
        EXPECT_DOUBLE_EQ(got.fraction, want.fraction);
        EXPECT_DOUBLE_EQ(got.earlier, want.earlier);
        EXPECT_DOUBLE_EQ(got.recent, want.recent);
    }
}

TEST(RangeCheckTest, AcceptsOnlyOrderedStorableBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last bound accepted: the table takes it and refuses one second more. An empty range,
    // with both bounds equal, is valid.
    const double year4001 = 64092211200.0;
    struct Case {
        double lower;
        double upper;
        bool valid;
    };
    const Case cases[] = {
        {baseTime, baseTime, true},
        {baseTime, baseTime + 1, true},
        {baseTime + 1, baseTime, false},
        {nan, baseTime, false},
        {baseTime, std::numeric_limits<double>::infinity(), false},
        {baseTime, year4001, true},
        {baseTime, year4001 + 1, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.lower << "..." << test.upper);
        Date lower = Date::fromUnixSeconds(test.lower);
        Date upper = Date::fromUnixSeconds(test.upper);
        EXPECT_EQ(isValidRange(lower, upper), test.valid);
        if (test.valid) {
            EXPECT_NO_THROW(checkRange(lower, upper));
        } else {
            try {
                checkRange(lower, upper);
                ADD_FAILURE() << "accepted";
            } catch (const TelemetryStoreError& error) {
                EXPECT_EQ(error.action(), "read a valid history range");
            }
        }
    }
}

} // namespace
} // namespace jm::testing
