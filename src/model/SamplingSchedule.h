#pragma once

#include "measurement/Records.h"

namespace jm {

// Seconds until the next standard sample. On battery and discharging: 30 while the application is
// active and 120 while it is not; charging on battery: 60 and 240; any other power source,
// including none known yet: 60 and 240. Low Power Mode doubles each.
double samplingInterval(bool applicationIsActive, const BatterySnapshot& battery);

} // namespace jm
