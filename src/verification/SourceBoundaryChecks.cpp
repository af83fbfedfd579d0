#include "measurement/BatteryReadings.h"
#include "measurement/SamplingEngine.h"
#include "verification/CoreChecks.h"
#include "verification/Fixtures.h"
#include "verification/VerificationError.h"

#include <array>
#include <limits>
#include <optional>
#include <string>

// Where outside readings enter a measurement: an enhanced capture joins an interval only when it is
// fresh and lies after the interval's boundaries, only enabled sleep-preventing assertions keep the
// machine awake, and a machine without battery telemetry is never on battery or on external power.
namespace jm::CoreVerifier {
namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

void verifyCaptureFreshness(Date captured)
{
    require(isAcceptableEnhancedCapture(captured, captured + 1, captured - 1, std::nullopt),
        "A fresh within-interval enhanced capture was rejected.");

    // Dated after the interval it would join, older than 300 s, and a clock that cannot be read.
    for (Date now : {captured - 1, captured + 301, Date::fromUnixSeconds(notANumber)})
        require(!isAcceptableEnhancedCapture(captured, now, captured - 1, std::nullopt),
            "A future, stale, or invalid-clock enhanced capture entered attribution.");

    require(!isAcceptableEnhancedCapture(captured, captured + 1, captured, std::nullopt),
        "A replayed or pre-boundary enhanced capture entered a new interval.");

    const SessionEvent boundary {SessionEventType::sleep, captured + 0.5, 1, "Verification boundary"};
    require(!isAcceptableEnhancedCapture(captured, captured + 1, captured - 1, boundary),
        "A replayed or pre-boundary enhanced capture entered a new interval.");
}

PropertyValue assertion(const char* type, PropertyValue level)
{
    return PropertyDictionary {{"AssertType", type}, {"AssertLevel", std::move(level)}};
}

void verifySleepAssertions()
{
    for (const char* type :
        {"PreventUserIdleSystemSleep", "PreventUserIdleDisplaySleep", "NetworkClientActive"}) {
        require(isSleepPreventingAssertion(assertion(type, std::int64_t {255})),
            "A documented enabled sleep-prevention assertion was ignored.");
        // Disabled, a Boolean, a fraction and a not-a-number are none of them the level 255.
        const std::array<PropertyValue, 4> invalidLevels {PropertyValue(std::int64_t {0}),
            PropertyValue(true), PropertyValue(255.5), PropertyValue(notANumber)};
        for (const auto& level : invalidLevels)
            require(!isSleepPreventingAssertion(assertion(type, level)),
                "An invalid or disabled assertion was treated as preventing sleep.");
    }
    for (const char* type : {"PreventDiskIdle", "UnknownAssertion"})
        require(!isSleepPreventingAssertion(assertion(type, std::int64_t {255})),
            "A disk-only or unknown assertion was treated as preventing Mac sleep.");
}

// The snapshot the production reader makes when no power source is listed at all.
void verifyMissingBatteryTelemetry()
{
    const std::string source = batterySnapshot({}, false).powerSource;
    require(source != batteryPowerSource && source != acPowerSource,
        "Missing battery telemetry was reported as a real charging state.");
}

} // namespace

void verifySourceBoundaries()
{
    const EnhancedTelemetrySnapshot fixture = makeEnhancedSnapshotFixture();
    verifyCaptureFreshness(fixture.timestamp);
    verifySleepAssertions();
    verifyMissingBatteryTelemetry();
}

} // namespace jm::CoreVerifier
