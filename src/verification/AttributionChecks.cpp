#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

void verifySessionEventClassification()
{
    fail("The check verifySessionEventClassification is not written yet.");
}

void validateIntervalInvariants(const SystemInterval&)
{
    fail("The check validateIntervalInvariants is not written yet.");
}

void verifyAttributionEdgeCases()
{
    fail("The check verifyAttributionEdgeCases is not written yet.");
}

void verifyNestedHelperOwnership()
{
    fail("The check verifyNestedHelperOwnership is not written yet.");
}

void verifyHelperOwnershipStability()
{
    fail("The check verifyHelperOwnershipStability is not written yet.");
}

void verifyAnalysisWindows()
{
    fail("The check verifyAnalysisWindows is not written yet.");
}

void verifyMultiWindowForecast()
{
    fail("The check verifyMultiWindowForecast is not written yet.");
}

void verifyForecastRefusals()
{
    fail("The check verifyForecastRefusals is not written yet.");
}

void verifyShortHistoryForecastGate(const BatterySnapshot&)
{
    fail("The check verifyShortHistoryForecastGate is not written yet.");
}

void verifyHelperApprovalPolicy()
{
    fail("The check verifyHelperApprovalPolicy is not written yet.");
}

} // namespace jm::CoreVerifier
