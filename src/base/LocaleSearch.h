#pragma once

#include <string_view>

namespace jm {

// Whether `text` contains `pattern` as the user's locale reads letters for people: letter case and
// accents do not count, so "cafe" is found in "Café" and "ÉCOLE" in "école". Both are UTF-8;
// invalid sequences compare as replacement characters. An empty pattern is found in every text.
// Falls back to a plain byte search when the locale's collation cannot be loaded.
bool localizedStandardContains(std::string_view text, std::string_view pattern);

// Loads what the first search on this thread would, so that it costs no more than the ones after.
void prepareLocalizedSearch();

} // namespace jm
