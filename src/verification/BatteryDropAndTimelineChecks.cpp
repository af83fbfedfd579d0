#include "measurement/BatteryDropSummary.h"
#include "measurement/DashboardRecords.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <limits>
#include <utility>

// A click on a custom-timeline column selects that whole column, unusable input selects nothing,
// and the battery drop never joins two readings across one whose time cannot be read.
namespace jm::CoreVerifier {

void verifyBatteryDropAndTimeline()
{
    const Date base = fixtureBase();
    const Date unreadable = Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN());
    const BatteryTimelineColumn column {base, base + 60, 0.7};

    require(snapTimelineSelection(base, base, {column}) == std::pair {base, base + 60.0},
        "Clicking a timeline column lost its complete interval.");
    require(!snapTimelineSelection(unreadable, base, {column}),
        "A non-finite timeline input became a selected interval.");
    const BatteryTimelineColumn zeroLength {base, base, 0.7};
    require(!snapTimelineSelection(base, base, {zeroLength}),
        "A zero-duration timeline column became a selected interval.");

    BatteryDropSummary drop;
    drop.add(base, 0.8, true, 0);
    drop.add(unreadable, 0.7, true, 60);
    drop.add(base + 60, 0.6, true, 60);
    require(!(drop.observedSeconds > 0), "Battery drop bridged an invalid timestamp.");
}

} // namespace jm::CoreVerifier
