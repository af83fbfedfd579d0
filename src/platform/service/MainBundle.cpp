/*
 * Finds a bundle by counting path components back from the executable, and puts the running
 * program's own path through the same rule.
 */
#include "platform/service/MainBundle.h"

#include "base/Paths.h"
#include "platform/processes/CurrentExecutable.h"

namespace jm::platform {

std::string bundlePathForExecutable(std::string_view executablePath)
{
    auto components = pathComponents(standardizePath(executablePath));
    std::size_t count = components.size();
    // With four components or more, one is left after the last three are dropped, and the unsigned
    // index subtractions cannot wrap.
    if (count >= 4 && components[count - 2] == "Linux" && components[count - 3] == "Contents") {
        components.resize(count - 3);
        return joinPathComponents(components);
    }
    return deletingLastPathComponent(standardizePath(executablePath));
}

std::optional<std::string> mainBundlePath()
{
    auto executable = currentExecutablePath();
    if (!executable)
        return std::nullopt;
    return bundlePathForExecutable(*executable);
}

} // namespace jm::platform
