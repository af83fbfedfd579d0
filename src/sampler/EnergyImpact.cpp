/*
 * Turns the measured work of a task into one weighted sum and relates it to the weighted work of a
 * single core kept busy for the same window.
 */
#include "sampler/EnergyImpact.h"

#include "base/Saturating.h"

namespace jm::sampler {
namespace {

constexpr double cpuWeight = 0.35; // per second
constexpr double gpuWeight = 0.55; // per second
constexpr double networkWeight = 0.003; // per MiB
constexpr double wakeupWeight = 0.00002; // per wakeup
constexpr double diskWeight = 0.004; // per MiB
constexpr double busyCoreScore = 100;
constexpr double mebibyte = 1048576;

double toDouble(std::optional<std::uint64_t> value)
{
    return value ? static_cast<double>(*value) : 0.0;
}

} // namespace

double energyImpactScore(const TaskWork& work, std::uint64_t windowNanoseconds)
{
    // An empty window would make the divisor below zero.
    if (windowNanoseconds == 0)
        return 0;
    double weighted = cpuWeight * static_cast<double>(work.cpuNanoseconds) / 1e9;
    weighted = saturatingAdd(weighted, gpuWeight * toDouble(work.gpuNanoseconds) / 1e9);
    weighted = saturatingAdd(weighted, networkWeight * toDouble(work.networkBytes) / mebibyte);
    weighted = saturatingAdd(weighted, wakeupWeight * static_cast<double>(work.wakeups));
    weighted = saturatingAdd(weighted, diskWeight * toDouble(work.diskBytes) / mebibyte);
    double seconds = static_cast<double>(windowNanoseconds) / 1e9;
    // The divisor is what one busy core contributes. In a 1 second window, 0.5 s of CPU and 0.2 s
    // of GPU time weigh 0.175 + 0.11 = 0.285, and 0.285 × 100 / 0.35 is about 81.4. Several busy
    // cores can push the score past 100.
    return saturatingAdd(0.0, weighted * busyCoreScore / (cpuWeight * seconds));
}

} // namespace jm::sampler
