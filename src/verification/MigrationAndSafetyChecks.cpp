/*
 * Reports each of these checks as failed when it is called: every body just calls fail with a
 * message naming its own check, so none can be taken for a pass. The two declared to return
 * std::string contain no return statement, so they rely on fail throwing instead of coming back to
 * them.
 */
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

void verifyLegacySleepMigration()
{
    fail("The check verifyLegacySleepMigration is not written yet.");
}

void verifyMixedModelHistory()
{
    fail("The check verifyMixedModelHistory is not written yet.");
}

void verifyCPUHistoryAvailability()
{
    fail("The check verifyCPUHistoryAvailability is not written yet.");
}

void verifyCoalitionDrillDown()
{
    fail("The check verifyCoalitionDrillDown is not written yet.");
}

void verifyFutureSchemaRefusal()
{
    fail("The check verifyFutureSchemaRefusal is not written yet.");
}

void verifyFileSecurity()
{
    fail("The check verifyFileSecurity is not written yet.");
}

std::string verifyLivePowermetricsCapture()
{
    fail("The check verifyLivePowermetricsCapture is not written yet.");
}

std::string verifyDatabaseCopyMigration()
{
    fail("The check verifyDatabaseCopyMigration is not written yet.");
}

} // namespace jm::CoreVerifier
