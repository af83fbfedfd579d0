#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

void verifyBatteryDropAccounting()
{
    fail("The check verifyBatteryDropAccounting is not written yet.");
}

void verifyRetainedGap()
{
    fail("The check verifyRetainedGap is not written yet.");
}

void verifyRanges(const SystemInterval&)
{
    fail("The check verifyRanges is not written yet.");
}

void verifyRetentionClockSafety()
{
    fail("The check verifyRetentionClockSafety is not written yet.");
}

} // namespace jm::CoreVerifier
