#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jm::platform {

// The bundle an executable belongs to: for ".../X.app/Contents/Linux/Program" the folder
// ".../X.app"; for an executable outside that layout, the folder that holds it (which is then no
// bundle, and every rule that wants an ".app" refuses it). The path is standardized first.
std::string bundlePathForExecutable(std::string_view executablePath);

// The running program's bundle; none when its own executable cannot be named.
std::optional<std::string> mainBundlePath();

} // namespace jm::platform
