#pragma once

#include <cstdint>
#include <optional>

namespace jm::sampler {

// The work of one task over one sample window, as far as it was measured.
struct TaskWork {
    std::uint64_t cpuNanoseconds = 0;
    std::optional<std::uint64_t> gpuNanoseconds;
    std::uint64_t wakeups = 0;
    std::optional<std::uint64_t> diskBytes; // read and written
    std::optional<std::uint64_t> networkBytes; // received and sent
};

// The sample's energy impact of a task: a relative score, not a measure of energy. Each kind of
// work is weighted as the application's own attribution weighs it (a CPU second 0.35, a GPU
// second 0.55, a MiB of network traffic 0.003, a wakeup 0.00002, a MiB of disk traffic 0.004),
// the sum is taken per second of the window, and scaled so that one CPU core kept busy for the
// whole window scores 100:
//
//   score = 100 / (0.35 × seconds) × (0.35 × cpu s + 0.55 × gpu s + 0.003 × network MiB
//                                      + 0.00002 × wakeups + 0.004 × disk MiB)
//
// What was not measured adds nothing. Never negative; 0 for an empty window.
double energyImpactScore(const TaskWork& work, std::uint64_t windowNanoseconds);

} // namespace jm::sampler
