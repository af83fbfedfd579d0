#pragma once

#include <cstdint>
#include <optional>

namespace jm::CoreVerifier {

// This process's CPU seconds from getrusage, a reading independent of the sampler's CPU clocks.
double cpuTimeReference();

// The same reading in milliseconds, for the query-timing lines; none when it fails.
std::optional<double> processCPUMilliseconds();

// Measurable CPU work that no compiler can skip: every round depends on the last and on the clock.
std::uint64_t burnCPU(std::uint64_t seed);

} // namespace jm::CoreVerifier
