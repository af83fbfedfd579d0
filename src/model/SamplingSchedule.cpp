#include "model/SamplingSchedule.h"

namespace jm {

// Sampling costs energy too: the less anyone looks and the less the battery matters, the rarer.
double samplingInterval(bool applicationIsActive, const BatterySnapshot& battery)
{
    bool discharging = battery.powerSource == batteryPowerSource && !battery.isCharging;
    double interval = discharging ? (applicationIsActive ? 30 : 120) : (applicationIsActive ? 60 : 240);
    return battery.lowPowerMode ? 2 * interval : interval;
}

} // namespace jm
