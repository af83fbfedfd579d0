#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

// Placeholder bodies, replaced one by one as the checks are written.
namespace jm::CoreVerifier {

SystemInterval verifyAttributionAndLifecycle(const RunningApplications&)
{
    fail("The check verifyAttributionAndLifecycle is not written yet.");
}

HistoryResult verifyHistoryDatabase(const SystemInterval&)
{
    fail("The check verifyHistoryDatabase is not written yet.");
}

QCoro::Task<std::string> verifyInteractions()
{
    fail("The check verifyInteractions is not written yet.");
    co_return {};
}

} // namespace jm::CoreVerifier
