#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jm::sampler {

// One energy counter of the processor's running average power limit interface, as the powercap
// folder shows it ("intel-rapl:0", "intel-rapl:0:0", …; AMD processors use the same names).
struct RaplDomain {
    std::string id; // the folder's name
    std::string name; // "package-0", "core", "uncore", "dram", "psys"
    std::optional<std::uint64_t> energyMicrojoules; // none when unreadable (root only)
    std::optional<std::uint64_t> maxEnergyRangeMicrojoules; // where the counter wraps to 0
    bool operator==(const RaplDomain&) const = default;
};

// The domains under a folder laid out like /sys/class/powercap, sorted by id. Only the
// model-specific-register interface ("intel-rapl:…") is read: the memory-mapped one
// ("intel-rapl-mmio:…") is a second window on the same package counter and would count it twice.
// Empty when the folder is missing.
std::vector<RaplDomain> readRaplDomains(const std::string& powercapRoot);

// The energy a domain used between two readings of it. The counter runs from 0 to its
// `max_energy_range_uj` and then starts again, so a smaller second value is one wrap. None when
// either value is missing, or the counter fell and no range is known to explain it.
std::optional<std::uint64_t> energyGrowth(const RaplDomain& before, const RaplDomain& after);

// The processor's power over one window, in milliwatts. `cpu` is the cores ("core" domains),
// `gpu` the integrated graphics ("uncore"), `combined` the whole processor package ("package-N"),
// which holds both and the rest of the chip. A figure is none unless every domain of its kind
// was read at both ends of the window.
struct ProcessorPower {
    std::optional<double> cpuMilliwatts;
    std::optional<double> gpuMilliwatts;
    std::optional<double> combinedMilliwatts;
};
ProcessorPower processorPower(const std::vector<RaplDomain>& before, const std::vector<RaplDomain>& after,
    std::uint64_t elapsedNanoseconds);

} // namespace jm::sampler
