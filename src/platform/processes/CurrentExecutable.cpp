#include "platform/processes/CurrentExecutable.h"

#include "base/Paths.h"
#include "base/Text.h"
#include "platform/Files.h"

namespace jm::platform {

std::optional<std::string> currentExecutablePath()
{
    auto target = readLink("/proc/self/exe");
    // The kernel marks a file that is gone; a path that names another file must not stand for it.
    if (!target || !startsWith(*target, "/") || endsWith(*target, " (deleted)"))
        return std::nullopt;
    return standardizePath(*target);
}

} // namespace jm::platform
