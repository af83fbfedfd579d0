#include "measurement/DashboardRecords.h"
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

#include <limits>
#include <optional>
#include <vector>

// An application's current Energy Impact from its processes' sampled values: missing stays
// missing, a measured zero stays zero, the units are kept, and invalid readings give no value.
namespace jm::CoreVerifier {
namespace {

using Readings = std::vector<std::optional<double>>;

struct EnergyImpactCase {
    Readings readings;
    std::optional<double> expected;
    const char* sentence;
};

} // namespace

void verifyCurrentEnergyImpact()
{
    constexpr double largest = std::numeric_limits<double>::max();
    const char* invalid = "Invalid current Energy Impact was displayed.";
    const std::vector<EnergyImpactCase> cases {
        {{std::nullopt, std::nullopt}, std::nullopt,
            "Missing Apple Energy Impact became a zero current score."},
        {{0.0, std::nullopt, 0.0}, 0.0, "A measured zero Energy Impact became unavailable."},
        {{1.5, 2.5, std::nullopt}, 4.0, "Current Energy Impact did not preserve the sampled score units."},
        {{std::numeric_limits<double>::quiet_NaN()}, std::nullopt, invalid}, {{-1.0}, std::nullopt, invalid},
        {{std::numeric_limits<double>::infinity()}, std::nullopt, invalid},
        {{largest, largest}, std::nullopt, invalid}, // the sum overflows
    };
    for (const auto& scenario : cases)
        require(sumOfValidValues(scenario.readings) == scenario.expected, scenario.sentence);
}

} // namespace jm::CoreVerifier
