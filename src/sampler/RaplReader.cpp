/*
 * Turns two snapshots of the powercap energy counters into average power per kind of domain.
 * readRaplDomains takes one snapshot, and processorPower later compares two of them over the
 * elapsed time. For each kind it pairs domains across the snapshots, and energyGrowth supplies
 * each pair's energy, allowing for a counter that wrapped. A missing counter travels through as an
 * empty optional, so it ends as no figure rather than a low one.
 */
#include "sampler/RaplReader.h"

#include "base/Text.h"
#include "platform/Files.h"

#include <dirent.h>

#include <algorithm>

namespace jm::sampler {
namespace {

// The colon keeps out both "intel-rapl-mmio:0" and a plain "intel-rapl" entry.
constexpr std::string_view interfacePrefix = "intel-rapl:";

std::optional<std::uint64_t> readCounter(const std::string& path)
{
    auto text = platform::readSmallFile(path, 64);
    return text ? parseUnsigned(trimAsciiWhitespace(*text)) : std::nullopt;
}

enum class DomainKind { cores, graphics, package, other };

DomainKind kindOf(const std::string& name)
{
    if (name == "core")
        return DomainKind::cores;
    if (name == "uncore")
        return DomainKind::graphics;
    if (startsWith(name, "package-"))
        return DomainKind::package;
    return DomainKind::other;
}

// The summed power of every domain of one kind; none when there is no such domain or any of them
// lacks a reading.
std::optional<double> powerOfKind(const std::vector<RaplDomain>& before, const std::vector<RaplDomain>& after,
    DomainKind kind, std::uint64_t elapsedNanoseconds)
{
    // Stays empty until a domain matches, which keeps "no such domain" distinct from a measured 0.
    std::optional<double> microjoules;
    for (const auto& domain : after) {
        if (kindOf(domain.name) != kind)
            continue;
        // An id that now carries another name finds no partner, so unrelated counters are never
        // subtracted.
        auto earlier = std::find_if(before.begin(), before.end(),
            [&](const auto& other) { return other.id == domain.id && other.name == domain.name; });
        auto growth = earlier == before.end() ? std::nullopt : energyGrowth(*earlier, domain);
        if (!growth)
            return std::nullopt;
        microjoules = microjoules.value_or(0) + static_cast<double>(*growth);
    }
    // µJ per ns is kW; mW = µJ × 1e6 / ns.
    if (!microjoules || elapsedNanoseconds == 0)
        return std::nullopt;
    // For example, 30,000,000 µJ over 2,000,000,000 ns gives 15,000 mW.
    return *microjoules * 1e6 / static_cast<double>(elapsedNanoseconds);
}

} // namespace

std::vector<RaplDomain> readRaplDomains(const std::string& powercapRoot)
{
    std::vector<RaplDomain> domains;
    DIR* folder = ::opendir(powercapRoot.c_str());
    if (!folder)
        return domains;
    while (auto* entry = ::readdir(folder)) {
        std::string id = entry->d_name;
        if (!startsWith(id, interfacePrefix))
            continue;
        auto base = powercapRoot + "/" + id + "/";
        auto name = platform::readSmallFile(base + "name", 256);
        if (!name)
            continue;
        // A domain with unreadable counters is still listed, so that powerOfKind withholds the
        // total instead of summing the rest.
        domains.push_back({id, std::string(trimAsciiWhitespace(*name)), readCounter(base + "energy_uj"),
            readCounter(base + "max_energy_range_uj")});
    }
    ::closedir(folder);
    std::sort(domains.begin(), domains.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return domains;
}

std::optional<std::uint64_t> energyGrowth(const RaplDomain& before, const RaplDomain& after)
{
    if (!before.energyMicrojoules || !after.energyMicrojoules)
        return std::nullopt;
    auto first = *before.energyMicrojoules;
    auto second = *after.energyMicrojoules;
    if (second >= first)
        return second - first;
    auto range = after.maxEnergyRangeMicrojoules;
    // A first value above the range would make the unsigned subtraction below underflow.
    if (!range || first > *range)
        return std::nullopt;
    // With a range of 1000, going from 900 to 50 gives 100 + 50 = 150. A second wrap in the same
    // window would go unnoticed.
    return (*range - first) + second;
}

ProcessorPower processorPower(const std::vector<RaplDomain>& before, const std::vector<RaplDomain>& after,
    std::uint64_t elapsedNanoseconds)
{
    return {powerOfKind(before, after, DomainKind::cores, elapsedNanoseconds),
        powerOfKind(before, after, DomainKind::graphics, elapsedNanoseconds),
        powerOfKind(before, after, DomainKind::package, elapsedNanoseconds)};
}

} // namespace jm::sampler
