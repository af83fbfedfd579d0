#pragma once

#include <string>
#include <string_view>

namespace jm {

// The canonical decomposition (NFD) of a UTF-8 text, in UTF-8. Texts that are canonically
// equivalent ("é" as one character or as "e" and a combining accent) have the same decomposition,
// and comparing decompositions byte by byte orders texts by their canonical code points. Plain
// ASCII comes back unchanged; invalid UTF-8 decomposes its replacement characters.
std::string canonicalDecomposition(std::string_view text);

} // namespace jm
