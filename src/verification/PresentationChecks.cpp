#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

void verifyPresentation()
{
    fail("The check verifyPresentation is not written yet.");
}

void verifyHistoryLockSafety()
{
    fail("The check verifyHistoryLockSafety is not written yet.");
}

} // namespace jm::CoreVerifier
