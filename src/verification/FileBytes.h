#pragma once

#include <filesystem>
#include <string>

namespace jm::CoreVerifier {

// The whole file, read through any link. A file that cannot be opened or read raises a
// `std::system_error` naming the path and the system's reason.
std::string readFileBytes(const std::filesystem::path& path);

} // namespace jm::CoreVerifier
