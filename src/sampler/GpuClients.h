#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace jm::sampler {

// What the kernel's DRM drivers report of one open GPU client in the client's `fdinfo`: i915 and
// amdgpu give each engine's busy time in nanoseconds ("drm-engine-render: 1234 ns"); xe gives busy
// cycles of each engine class and the GPU's cycle count at the same moment ("drm-cycles-rcs",
// "drm-total-cycles-rcs"), which only mean something as a ratio between two readings.
struct GpuClient {
    std::string driver;
    std::string device; // "drm-pdev", empty when not given
    std::uint64_t clientId = 0;
    std::map<std::string, std::uint64_t> engineNanoseconds;
    struct Cycles {
        std::uint64_t busy = 0;
        std::uint64_t total = 0;
        bool operator==(const Cycles&) const = default;
    };
    std::map<std::string, Cycles> engineCycles;
    // Engines of a class ("drm-engine-capacity-vcs: 2"); a class's figures sum over its engines.
    std::map<std::string, std::uint64_t> engineCapacity;

    // One client can be open through several descriptors and processes (inherited or passed
    // along); this key names it once.
    std::string key() const;
    bool reportsUsage() const { return !engineNanoseconds.empty() || !engineCycles.empty(); }
    bool operator==(const GpuClient&) const = default;
};

// None unless the text names a driver and a client id. Engine lines that are not a time or a
// cycle count (capacities, memory) are left out, as are malformed ones.
std::optional<GpuClient> parseGpuClient(std::string_view fdinfo);

// The GPU time a client used between two readings of it, in nanoseconds: the growth of each
// engine's busy time summed over the engines (engines run side by side, so this can exceed the
// window, as CPU time can over several cores), or, from cycles, each engine class's busy share of
// the GPU's cycles (at most the class's engine count) times the window. `before` is none for a client opened
// during the window: its busy times started at 0 then, but its cycle ratio has no start, so a cycle-only
// client gives none.
std::optional<std::uint64_t> gpuNanoseconds(
    const GpuClient* before, const GpuClient& after, std::uint64_t elapsedNanoseconds);

} // namespace jm::sampler
