#pragma once

#include <optional>
#include <string>

namespace jm::helper {

// The application bundle that encloses a helper installed at `helperExecutable`
// (<bundle>/Contents/Library/HelperTools/JoulemarksTelemetryHelper): the path with its last four
// components removed, which must end in exactly ".app". None otherwise.
std::optional<std::string> enclosingApplicationBundle(const std::string& helperExecutable);

// The checks before the helper serves anyone, in order: it knows its own executable, that lies
// in an application bundle, it runs as root, its own file meets the helper's requirement and the
// bundle meets the application's. The requirements include that the files and every folder above
// them are protected from users. Returns the helper's executable path when all pass.
std::optional<std::string> passStartupChecks();

} // namespace jm::helper
