#pragma once

#include <optional>
#include <string>

namespace jm::platform {

// The running program's own executable, as a standardized absolute path; none when it cannot be
// read or the file has been deleted or replaced since the program started.
std::optional<std::string> currentExecutablePath();

} // namespace jm::platform
