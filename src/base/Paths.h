#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// Path arithmetic on text, never on the file system.
// Standardizing resolves "." and "..", drops empty components and a trailing slash; ".." above the
// root stays at the root. Relative paths stay relative.
std::string standardizePath(std::string_view path);

// Components of a path; the first component of an absolute path is "/".
std::vector<std::string> pathComponents(std::string_view path);
std::string joinPathComponents(const std::vector<std::string>& components);

std::string lastPathComponent(std::string_view path);
// The extension of the last component without its dot; empty when there is none.
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string appendingPathComponent(std::string_view path, std::string_view component);

} // namespace jm
