#include "measurement/SamplingEngine.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <array>
#include <optional>

// How the sampling engine names the boundary in front of a capture, from the two readings alone.
namespace jm::CoreVerifier {
namespace {

// The intervals the loop plans while on battery: 30 s while the window is active, 120 s while not.
constexpr double activeInterval = 30;
constexpr double inactiveInterval = 120;

BatterySnapshot onBattery()
{
    return {0.8, std::string(batteryPowerSource), false, std::nullopt, std::nullopt, std::nullopt, false};
}

BatterySnapshot onAC()
{
    return {0.8, std::string(acPowerSource), true, std::nullopt, std::nullopt, std::nullopt, false};
}

struct Scenario {
    bool hasPrevious = true;
    BatterySnapshot previousBattery = onBattery();
    std::int64_t previousReadable = 200;
    double wallStep = 10; // seconds after the previous reading's wall time
    double uptime = 1010;
    BatterySnapshot battery = onBattery();
    std::int64_t readable = 200;
    double expectedInterval = activeInterval;
    bool resumed = false;
    std::optional<SessionEventType> expected;
    const char* sentence = "";
};

// The previous reading, when there is one, is at the fixture base with 1000 s of uptime.
std::optional<SessionEvent> derive(const Scenario& scenario)
{
    const Date base = fixtureBase();
    PreviousReading previous;
    if (scenario.hasPrevious)
        previous = {base, 1000.0, scenario.previousBattery, scenario.previousReadable};
    return deriveSessionEvent(previous, scenario.resumed, base + scenario.wallStep, scenario.battery,
        scenario.readable, scenario.uptime, scenario.expectedInterval);
}

Scenario launch()
{
    Scenario s;
    s.hasPrevious = false;
    s.expected = SessionEventType::launch;
    s.sentence = "Launch was not classified.";
    return s;
}

Scenario reboot()
{
    Scenario s;
    s.uptime = 5;
    s.expected = SessionEventType::reboot;
    s.sentence = "Reboot was not classified.";
    return s;
}

Scenario unplug()
{
    Scenario s;
    s.previousBattery = onAC();
    s.expected = SessionEventType::unplugged;
    s.sentence = "Unplug was not classified.";
    return s;
}

Scenario charging()
{
    Scenario s;
    s.battery = onAC();
    s.expected = SessionEventType::charging;
    s.sentence = "Charging was not classified.";
    return s;
}

Scenario telemetryLoss()
{
    Scenario s;
    s.readable = 0;
    s.expected = SessionEventType::permissionChange;
    s.sentence = "Telemetry loss was not classified.";
    return s;
}

Scenario telemetryRecovery()
{
    Scenario s;
    s.previousReadable = 0;
    s.expected = SessionEventType::permissionChange;
    s.sentence = "Telemetry recovery was not classified.";
    return s;
}

Scenario clockChange()
{
    Scenario s;
    s.wallStep = 100;
    s.expected = SessionEventType::clockChange;
    s.sentence = "Clock change was not classified.";
    return s;
}

Scenario samplingInterruption()
{
    Scenario s;
    s.wallStep = 120;
    s.uptime = 1120;
    s.expected = SessionEventType::telemetryGap;
    s.sentence = "Sampling interruption was not classified.";
    return s;
}

// The first capture after the application was opened again, the previous reading from the history.
Scenario relaunch(
    double wallStep, double uptime, std::optional<SessionEventType> expected, const char* sentence)
{
    Scenario s;
    s.wallStep = wallStep;
    s.uptime = uptime;
    s.resumed = true;
    s.expected = expected;
    s.sentence = sentence;
    return s;
}

Scenario chargingWhileClosed()
{
    Scenario s = relaunch(120, 1120, SessionEventType::charging, "Charging while closed was not classified.");
    s.battery = onAC();
    return s;
}

Scenario plannedBackgroundInterval()
{
    Scenario s;
    s.wallStep = 250;
    s.uptime = 1250;
    s.expectedInterval = inactiveInterval;
    s.sentence = "A planned background interval was classified as a telemetry gap.";
    return s;
}

} // namespace

void verifySessionEventClassification()
{
    const std::array scenarios {
        launch(),
        reboot(),
        unplug(),
        charging(),
        telemetryLoss(),
        telemetryRecovery(),
        clockChange(),
        samplingInterruption(),
        relaunch(
            3600, 1500, SessionEventType::reboot, "A restart after a longer new boot was not classified."),
        relaunch(
            3600, 300, SessionEventType::reboot, "A restart with a shorter new boot was not classified."),
        relaunch(
            700, 1700, SessionEventType::telemetryGap, "A long pause while closed did not end the session."),
        relaunch(120, 1120, std::nullopt, "A quick relaunch ended the battery session."),
        chargingWhileClosed(),
        plannedBackgroundInterval(),
    };
    for (const Scenario& scenario : scenarios) {
        const auto event = derive(scenario);
        if (scenario.expected)
            require(event && event->type == *scenario.expected, scenario.sentence);
        else
            require(!event, scenario.sentence);
    }
}

} // namespace jm::CoreVerifier
