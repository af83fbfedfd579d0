#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace jm::platform {

// The kernel's own list of process ids, read in the plainest way and apart from the process reader,
// so that it can stand as an independent reference to that reader: every numeric entry of the
// process folder that names a positive id, at most `capacity` entries, as a fixed-size buffer would
// hold. Empty when the folder cannot be read.
std::unordered_set<std::int32_t> kernelProcessIds(std::size_t capacity);

} // namespace jm::platform
