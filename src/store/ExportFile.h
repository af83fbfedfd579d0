#pragma once

// Writing an export so that its destination keeps either its old contents or the whole new
// document, never part of one, readable by its owner only.

#include <filesystem>
#include <string_view>

namespace jm {

// The hidden temporary name an export is written under, beside its destination.
inline constexpr std::string_view exportTemporaryPrefix = ".Joulemarks-export-";

// Writes `data` to a new file ".Joulemarks-export-XXXXXX" (mode 0600) in the destination's folder,
// forces it to storage and renames it over `destination`. A symbolic link at the destination is
// replaced, never written through. Raises "save the export" when the temporary file cannot be
// created or the rename fails, and the `std::system_error` of a failed write, sync or close. On
// every way out the temporary file is gone; after a failure the destination is unchanged.
void writeExportAtomically(std::string_view data, const std::filesystem::path& destination);

} // namespace jm
