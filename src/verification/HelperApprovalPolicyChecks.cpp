#include "enhanced/HelperRegistration.h"
#include "verification/CoreChecks.h"
#include "verification/VerificationError.h"

#include <optional>
#include <string>

// Which build may use the administrator-approved helper: only an installed copy, and a newer build
// replaces the registration an older one made.
namespace jm::CoreVerifier {

void verifyHelperApprovalPolicy()
{
    require(isInstalledApplicationLocation("/Applications/Joulemarks.app"),
        "The installed application was blocked from its approved service.");
    require(!isInstalledApplicationLocation("/private/tmp/Joulemarks.app"),
        "A temporary build could replace the installed approved service.");
    require(isRegisteredBuildOutdated(std::optional<std::string>("5"), "6"),
        "An older registered helper was not marked for replacement.");
}

} // namespace jm::CoreVerifier
