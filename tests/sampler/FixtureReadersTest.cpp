// The readers of what this machine lacks (RAPL counters, thermal trip points, GPU clients), on
// fixture trees laid out as the kernel lays them out.
#include "sampler/DescriptorScanner.h"
#include "sampler/RaplReader.h"
#include "sampler/ThermalReader.h"

#include <gtest/gtest.h>

namespace jm::sampler {
namespace {

// The macro must expand to a string literal, because the path is joined from adjacent literals.
// The closing slash lets each test append the name of its tree directly.
const std::string data = JOULEMARKS_TEST_DATA_DIR "/sampler/";

TEST(RaplReader, ReadsTheRegisterInterfaceOnlyAndPowersAcrossAWrap)
{
    auto before = readRaplDomains(data + "powercap/before");
    auto after = readRaplDomains(data + "powercap/after");
    // Joining id and name lets one comparison check which domains are found, their order and which
    // name goes with which id.
    std::vector<std::string> ids;
    for (const auto& domain : after)
        ids.push_back(domain.id + "=" + domain.name);
    // The control type's own folder and the memory-mapped copy of the package are not domains.
    EXPECT_EQ(ids,
        (std::vector<std::string> {"intel-rapl:0=package-0", "intel-rapl:0:0=core", "intel-rapl:0:1=uncore",
            "intel-rapl:0:2=dram"}));

    // Over half a second: cores 2.5 J, graphics 0.4 J, and the package 5.32885 J, counted across
    // its wrap at max_energy_range_uj.
    auto power = processorPower(before, after, 500'000'000);
    // Stops the test if a figure is absent, because the checks below dereference all three
    // optionals.
    ASSERT_TRUE(power.cpuMilliwatts && power.gpuMilliwatts && power.combinedMilliwatts);
    // 2,500,000 uJ over 0.5 s is 5 W, or 5000 mW. The combined figure is the package's own growth,
    // 5.32885 J over 0.5 s, not the 5800 mW that cores and graphics add up to.
    EXPECT_DOUBLE_EQ(*power.cpuMilliwatts, 5000.0);
    EXPECT_DOUBLE_EQ(*power.gpuMilliwatts, 800.0);
    EXPECT_DOUBLE_EQ(*power.combinedMilliwatts, 10657.7);
}

TEST(RaplReader, WhatCannotBeReadOrExplainedIsLeftOut)
{
    auto readable = readRaplDomains(data + "powercap/before");
    auto unreadable = readRaplDomains(data + "powercap/unreadable");
    // A domain whose counter cannot be read stays in the list without an energy value, which tells
    // it apart from a domain that is absent.
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_FALSE(unreadable[0].energyMicrojoules.has_value());
    auto power = processorPower(readable, unreadable, 1'000'000'000);
    EXPECT_FALSE(power.combinedMilliwatts.has_value());
    EXPECT_FALSE(power.cpuMilliwatts.has_value()) << "the second reading has no core domain";

    RaplDomain first {"intel-rapl:0", "package-0", 900, std::nullopt};
    RaplDomain fell {"intel-rapl:0", "package-0", 100, std::nullopt};
    EXPECT_FALSE(energyGrowth(first, fell).has_value()) << "a fall without a known range is no wrap";
    // Only the later reading is given a range, and that is enough: 1000 - 900 up to the wrap plus
    // 100 after it makes 200.
    fell.maxEnergyRangeMicrojoules = 1000;
    EXPECT_EQ(energyGrowth(first, fell), 200u);
    EXPECT_TRUE(readRaplDomains(data + "powercap/missing").empty());
    // With no domains at all the power is absent, not 0 mW.
    EXPECT_FALSE(processorPower({}, {}, 1'000'000'000).combinedMilliwatts.has_value());
}

TEST(ThermalReader, TheHighestTripPointReachedSetsThePressure)
{
    struct Case {
        const char* tree;
        // No value means that no pressure could be determined, which must stay distinct from
        // "Nominal".
        std::optional<std::string> pressure;
    };
    for (const auto& [tree, pressure] : std::vector<Case> {
             // Past active and passive; the disabled zone and the unused trip slots do not count.
             {"passive", "Heavy"},
             {"nominal", "Nominal"},
             {"critical", "Sleeping"},
             {"unreadable", std::nullopt},
             {"missing", std::nullopt},
         })
        EXPECT_EQ(readThermalPressure(data + "thermal/" + tree), pressure) << tree;
}

struct GpuWindow {
    ProcessDescriptors before;
    ProcessDescriptors after;

    explicit GpuWindow(std::int32_t pid)
    {
        auto first = DescriptorScanner(data + "gpu/before").scan(pid);
        auto second = DescriptorScanner(data + "gpu/after").scan(pid);
        // GoogleTest's ASSERT macros return on failure and so cannot be used in a constructor. A
        // failed scan is recorded here, and empty descriptors take its place below.
        EXPECT_TRUE(first && second);
        before = first.value_or(ProcessDescriptors {});
        after = second.value_or(ProcessDescriptors {});
    }

    // The client is an index into the later scan, and at() throws when it is out of range. The
    // window defaults to one second.
    std::optional<std::uint64_t> nanoseconds(std::size_t client, std::uint64_t elapsed = 1'000'000'000) const
    {
        const auto& now = after.gpuClients.at(client);
        const GpuClient* then = nullptr;
        // Clients are paired by key, not by position; the pointer stays null for a client that the
        // earlier scan did not hold.
        for (const auto& held : before.gpuClients)
            if (held.key() == now.key())
                then = &held;
        return gpuNanoseconds(then, now, elapsed);
    }
};

TEST(GpuClients, AmdgpuSumsTheGrowthOfEachEngine)
{
    GpuWindow window(100);
    ASSERT_EQ(window.after.gpuClients.size(), 1u);
    EXPECT_EQ(window.after.gpuClients[0].driver, "amdgpu");
    EXPECT_EQ(window.after.socketInodes, std::vector<std::uint64_t> {4242});
    EXPECT_EQ(window.nanoseconds(0), 300'000'000u);
}

TEST(GpuClients, I915CountsAClientHeldTwiceOnceAndCapacitiesAreNoTimes)
{
    GpuWindow window(200);
    ASSERT_EQ(window.after.gpuClients.size(), 1u);
    // Only two of the client's lines may become engine times; a capacity taken for a time would
    // add an entry here.
    EXPECT_EQ(window.after.gpuClients[0].engineNanoseconds.size(), 2u);
    EXPECT_EQ(window.nanoseconds(0), 300'000'000u);
}

TEST(GpuClients, XeTurnsCycleSharesIntoTimeAndANewCycleClientHasNone)
{
    GpuWindow window(300);
    ASSERT_EQ(window.after.gpuClients.size(), 2u);
    // Render busy a quarter of the GPU's cycles, the two video engines 1.5 of them together.
    EXPECT_EQ(window.nanoseconds(0), 1'750'000'000u);
    // The busy share is 0.25 + 1.5 = 1.75, so two seconds give 3.5 s. Engines add up, so the
    // result may exceed the window itself.
    EXPECT_EQ(window.nanoseconds(0, 2'000'000'000), 3'500'000'000u);
    EXPECT_EQ(window.after.gpuClients[1].clientId, 9u);
    EXPECT_FALSE(window.nanoseconds(1).has_value()) << "a cycle ratio needs a start";
}

TEST(GpuClients, ADriverWithoutBusyTimesIsMarkedAndTextIsParsedStrictly)
{
    GpuWindow window(400);
    EXPECT_TRUE(window.after.gpuClients.empty());
    EXPECT_TRUE(window.after.hasGpuClientWithoutUsage);
    // A scan that fails gives no value at all, unlike process 400, whose scan succeeds with an
    // empty client list.
    EXPECT_FALSE(DescriptorScanner(data + "gpu/after").scan(999).has_value());

    EXPECT_FALSE(parseGpuClient("drm-driver:\ti915\n").has_value()) << "no client id";
    // One unusable line does not reject the client: the time in ms and the cycles without a total
    // are dropped, and the 7 ns for the copy engine are kept.
    auto client = parseGpuClient("drm-driver: i915\ndrm-client-id: 4\ndrm-engine-render: 12 ms\n"
                                 "drm-engine-copy: 7 ns\ndrm-cycles-rcs: 5\n");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->engineNanoseconds, (std::map<std::string, std::uint64_t> {{"copy", 7}}));
    EXPECT_TRUE(client->engineCycles.empty()) << "cycles without their total";
    EXPECT_EQ(gpuNanoseconds(nullptr, *client, 1), 7u) << "a client opened in the window counts from 0";
    EXPECT_EQ(socketInodeOfLink("socket:[77]"), 77u);
    EXPECT_FALSE(socketInodeOfLink("pipe:[77]").has_value());
}

} // namespace
} // namespace jm::sampler
