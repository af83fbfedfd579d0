/*
 * Gives seven sampling checks a body that only calls fail with the check's own name in the
 * message, so a caller that reaches one gets a named failure instead of a silent pass. They share
 * no state and need no order among themselves.
 */
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

void verifyPresence()
{
    fail("The check verifyPresence is not written yet.");
}

void verifyProcessEnumeration()
{
    fail("The check verifyProcessEnumeration is not written yet.");
}

void verifyCurrentEnergyImpact()
{
    fail("The check verifyCurrentEnergyImpact is not written yet.");
}

void verifyBatteryDropAndTimeline()
{
    fail("The check verifyBatteryDropAndTimeline is not written yet.");
}

void verifySourceBoundaries()
{
    fail("The check verifySourceBoundaries is not written yet.");
}

void verifyCPUClockNormalization()
{
    fail("The check verifyCPUClockNormalization is not written yet.");
}

void verifyProcessLifetimeProof()
{
    fail("The check verifyProcessLifetimeProof is not written yet.");
}

} // namespace jm::CoreVerifier
