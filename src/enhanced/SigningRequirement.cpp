#include "enhanced/SigningRequirement.h"

namespace jm {
namespace {

// The application's identifier is its bundle identifier, "com.velm.joulemarks" unless the build sets another.
constexpr std::string_view appIdentifier = JOULEMARKS_BUNDLE_IDENTIFIER;
constexpr std::string_view helperIdentifier = "JoulemarksTelemetryHelper";

} // namespace

std::string makeSigningRequirement(std::string_view identifier)
{
    std::string text = "identifier \"";
    text += identifier;
    text += "\" and anchor apple generic";
    text += " and certificate 1[field.1.2.840.113635.100.6.2.6] exists";
    text += " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
    text += " and certificate leaf[subject.OU] = \"" JOULEMARKS_TEAM_IDENTIFIER "\"";
    text += " and !(entitlement[\"com.apple.security.get-task-allow\"] exists)";
    return text;
}

// Function-local statics: initialised once, thread-safe, on first use.
const std::string& appSigningRequirement()
{
    static const std::string text = makeSigningRequirement(appIdentifier);
    return text;
}

const std::string& helperSigningRequirement()
{
    static const std::string text = makeSigningRequirement(helperIdentifier);
    return text;
}

} // namespace jm
