#pragma once

#include "base/Paths.h"
#include "base/Text.h"

#include <optional>
#include <string>
#include <string_view>

namespace jm {

// The outermost ".app" folder on a path, standardized: the first component, counted from the root,
// whose text ends in ".app" (case-sensitive), so a helper application nested inside another
// application's folder belongs to the outer one. None when no component ends in ".app".
inline std::optional<std::string> outermostApplicationFolder(std::string_view path)
{
    auto components = pathComponents(standardizePath(path));
    for (std::size_t index = 0; index < components.size(); ++index) {
        if (components[index] != "/" && endsWith(components[index], ".app")) {
            components.resize(index + 1);
            return standardizePath(joinPathComponents(components));
        }
    }
    return std::nullopt;
}

} // namespace jm
