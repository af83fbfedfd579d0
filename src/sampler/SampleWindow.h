#pragma once

#include "base/Date.h"

#include <cstdint>

namespace jm::sampler {

// Sleeps until a sample window that began at `windowStart` (boot-clock nanoseconds) has lasted
// `intervalMilliseconds`, and then on to the next whole second of the wall clock, which it
// returns as the sample's time stamp.
//
// The stamp is a whole second because the property list's dates are; ending the window on it
// means the stamp is never earlier than any moment the window measured, nor later than the
// document. A stamp cut down to the start of its second would lie before the work it reports, and
// the application refuses a sample that seems older than something it has already seen.
Date waitForWindowEnd(std::uint64_t windowStart, std::uint32_t intervalMilliseconds);

} // namespace jm::sampler
