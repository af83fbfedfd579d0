/*
 * Runs a table of paired readings through deriveSessionEvent and compares the event it returns, or
 * its absence, with the one each row expects. A row overrides only what differs from a quiet
 * ten-second step on battery, and derive turns it into a previous reading and a current one. No
 * state passes from row to row, so their order does not matter.
 */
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
// The tolerated pause depends on the planned interval: 120 s counts as a gap when 30 s was
// planned, while 250 s does not when 120 s was.
constexpr double inactiveInterval = 120;

BatterySnapshot onBattery()
{
    return {0.8, std::string(batteryPowerSource), false, std::nullopt, std::nullopt, std::nullopt, false};
}

// Has the same 0.8 as onBattery, so a row mixing the two changes the power source and the flag
// after it, nothing else.
BatterySnapshot onAC()
{
    return {0.8, std::string(acPowerSource), true, std::nullopt, std::nullopt, std::nullopt, false};
}

// Rows use designated initializers, which must follow declaration order, so moving a member here
// can stop the table from compiling.
struct Scenario {
    bool hasPrevious = true;
    BatterySnapshot previousBattery = onBattery();
    std::int64_t previousReadable = 200;
    double wallStep = 10; // seconds after the previous reading's wall time
    // Absolute, unlike wallStep: 1010 is ten seconds after the previous 1000. A row that moves one
    // clock must move the other to keep them agreeing, as 120 with 1120 does; 100 with the default
    // 1010 leaves them 90 s apart and expects clockChange.
    double uptime = 1010;
    BatterySnapshot battery = onBattery();
    std::int64_t readable = 200;
    double expectedInterval = activeInterval;
    bool resumed = false;
    // Empty means that no event may be derived; detail is then not looked at.
    std::optional<SessionEventType> expected;
    const char* detail = ""; // the detail text the expected event carries
    const char* sentence = "";
};

// The previous reading, when there is one, is at the fixture base with 1000 s of uptime.
std::optional<SessionEvent> derive(const Scenario& scenario)
{
    const Date base = fixtureBase();
    PreviousReading previous;
    // Without a previous reading the default-constructed value is passed on, and the row's
    // previous battery and count go unused.
    if (scenario.hasPrevious)
        previous = {base, 1000.0, scenario.previousBattery, scenario.previousReadable, std::nullopt};
    return deriveSessionEvent(previous, scenario.resumed, base + scenario.wallStep, scenario.battery,
        scenario.readable, scenario.uptime, scenario.expectedInterval);
}

} // namespace

// Resumed rows read the clocks differently: 3600 s of wall time against 500 s of uptime expects a
// reboot, though uptime grew. The array size is fixed at 14, so a new row needs a higher count.
void verifySessionEventClassification()
{
    using enum SessionEventType;
    // A resumed capture is the first after the application was opened again; its previous reading is the
    // history's.
    const std::array<Scenario, 14> scenarios {{
        {.hasPrevious = false,
            .expected = launch,
            .detail = "Collection started",
            .sentence = "Launch was not classified."},
        {.uptime = 5,
            .expected = reboot,
            .detail = "System uptime restarted",
            .sentence = "Reboot was not classified."},
        {.previousBattery = onAC(),
            .expected = unplugged,
            .detail = "Battery Power",
            .sentence = "Unplug was not classified."},
        {.battery = onAC(),
            .expected = charging,
            .detail = "AC Power",
            .sentence = "Charging was not classified."},
        {.readable = 0,
            .expected = permissionChange,
            .detail = "Cross-application telemetry became unavailable",
            .sentence = "Telemetry loss was not classified."},
        {.previousReadable = 0,
            .expected = permissionChange,
            .detail = "Cross-application telemetry became available",
            .sentence = "Telemetry recovery was not classified."},
        {.wallStep = 100,
            .expected = clockChange,
            .detail = "Wall clock changed",
            .sentence = "Clock change was not classified."},
        {.wallStep = 120,
            .uptime = 1120,
            .expected = telemetryGap,
            .detail = "Sampling paused",
            .sentence = "Sampling interruption was not classified."},
        {.wallStep = 3600,
            .uptime = 1500,
            .resumed = true,
            .expected = reboot,
            .detail = "System uptime restarted",
            .sentence = "A restart after a longer new boot was not classified."},
        {.wallStep = 3600,
            .uptime = 300,
            .resumed = true,
            .expected = reboot,
            .detail = "System uptime restarted",
            .sentence = "A restart with a shorter new boot was not classified."},
        {.wallStep = 700,
            .uptime = 1700,
            .resumed = true,
            .expected = telemetryGap,
            .detail = "Sampling paused",
            .sentence = "A long pause while closed did not end the session."},
        {.wallStep = 120,
            .uptime = 1120,
            .resumed = true,
            .expected = std::nullopt,
            .sentence = "A quick relaunch ended the battery session."},
        {.wallStep = 120,
            .uptime = 1120,
            .battery = onAC(),
            .resumed = true,
            .expected = charging,
            .detail = "AC Power",
            .sentence = "Charging while closed was not classified."},
        {.wallStep = 250,
            .uptime = 1250,
            .expectedInterval = inactiveInterval,
            .expected = std::nullopt,
            .sentence = "A planned background interval was classified as a telemetry gap."},
    }};
    for (const Scenario& scenario : scenarios) {
        const auto event = derive(scenario);
        // Presence is tested first, so an empty result fails with the row's sentence before type
        // or detail is read.
        if (scenario.expected)
            require(event && event->type == *scenario.expected && event->detail == scenario.detail,
                scenario.sentence);
        else
            require(!event, scenario.sentence);
    }
}

} // namespace jm::CoreVerifier
