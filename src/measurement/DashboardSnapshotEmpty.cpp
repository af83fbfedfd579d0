/*
 * Builds the shared placeholder snapshot, with no samples and an unavailable battery.
 */
#include "measurement/DashboardRecords.h"

#include "platform/power/PowerState.h"

namespace jm {

const DashboardSnapshot& DashboardSnapshot::empty()
{
    // Later calls return this same object, so its dates and power mode stay as they were at the
    // first call.
    static const DashboardSnapshot placeholder = [] {
        DashboardSnapshot snapshot;
        snapshot.generatedAt = Date::now();
        snapshot.rangeStart = Date::now();
        snapshot.rangeEnd = Date::now();
        snapshot.battery.powerSource = std::string(unavailablePowerSource);
        snapshot.battery.lowPowerMode
            = platform::lowPowerModeFromPlatformProfile(); // never a bus wait on the main thread
        snapshot.forecast.explanation = std::string(forecastNeedsMoreSamples);
        return snapshot;
    }();
    return placeholder;
}

} // namespace jm
