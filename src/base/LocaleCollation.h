#pragma once

#include <string_view>

namespace jm {

// Compares two UTF-8 texts as the user's locale orders them for people, ignoring letter case but
// not accents: negative when `a` sorts first, 0 when they compare equal, positive otherwise.
// Invalid UTF-8 compares by its replacement characters. Falls back to byte order when the
// locale's collation cannot be loaded.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

} // namespace jm
