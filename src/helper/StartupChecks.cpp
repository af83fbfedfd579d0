/*
 * Yields the running executable's path only when the process has effective user id 0, the
 * executable lies four components deep in a ".app" bundle, and both pass a static code check, each
 * against its own requirement.
 */
#include "helper/StartupChecks.h"

#include "base/Paths.h"
#include "enhanced/SigningRequirement.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/processes/CurrentExecutable.h"

#include <unistd.h>

namespace jm::helper {

std::optional<std::string> enclosingApplicationBundle(const std::string& helperExecutable)
{
    auto components = pathComponents(standardizePath(helperExecutable));
    // "/", at least one folder for the bundle, and the four components inside it.
    if (components.size() < 6)
        return std::nullopt;
    // "/Apps/X.app/a/b/c/helper" has 7 components, "/" included; without the last 4, "/Apps/X.app"
    // is left.
    components.resize(components.size() - 4);
    auto bundle = joinPathComponents(components);
    if (pathExtension(bundle) != "app")
        return std::nullopt;
    return bundle;
}

std::optional<std::string> passStartupChecks()
{
    auto executable = platform::currentExecutablePath();
    if (!executable)
        return std::nullopt;
    auto bundle = enclosingApplicationBundle(*executable);
    if (!bundle || ::geteuid() != 0)
        return std::nullopt;
    if (!platform::checkStaticCode(*executable, helperSigningRequirement())
        || !platform::checkStaticCode(*bundle, appSigningRequirement()))
        return std::nullopt;
    return executable;
}

} // namespace jm::helper
