// What one capture costs, against the tools people already run: a steady-state capture against one
// further refresh of `top -b`, and a whole probe report against `ps aux`, with 1 000 and 4 000
// sleeping processes on the machine. Every figure is CPU time measured in this one run.
//
//   SamplingBench JOULEMARKS_EXECUTABLE

#include "measurement/SamplingEngine.h"

#include "BenchSupport.h"

#include <cstdio>
#include <string>

namespace {

using namespace jm::bench;

double steadyCaptureCPUSeconds()
{
    jm::SamplingEngine engine;
    jm::SamplingEngine::SampleInput input;
    input.expectedInterval = 30;
    for (int warm = 0; warm < 3; ++warm)
        engine.sample(input);
    return median(7, [&] {
        double before = processCPUSeconds();
        engine.sample(input);
        return processCPUSeconds() - before;
    });
}

struct Costs {
    double capture, topRefresh, probe, ps;
};

Costs measure(const std::string& joulemarks)
{
    Costs costs {};
    costs.capture = steadyCaptureCPUSeconds();
    costs.topRefresh = topRefreshCPUSeconds();
    costs.probe = median(5, [&] { return commandCPUSeconds({joulemarks, "--probe-tsv"}); });
    costs.ps = median(5, [] { return commandCPUSeconds({"ps", "aux"}); });
    return costs;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s JOULEMARKS_EXECUTABLE\n", argv[0]);
        return 2;
    }
    Sleepers sleepers;
    sleepers.grow(1000);
    Costs small = measure(argv[1]);
    sleepers.grow(4000);
    Costs large = measure(argv[1]);

    bool met = true;
    std::printf("capture with 1 000 sleepers: %.2f ms; one top refresh: %.2f ms\n", small.capture * 1e3,
        small.topRefresh * 1e3);
    met &= report("capture / top refresh, 1 000 sleepers", small.capture / small.topRefresh, 1.0, "x");
    std::printf("capture with 4 000 sleepers: %.2f ms; one top refresh: %.2f ms\n", large.capture * 1e3,
        large.topRefresh * 1e3);
    met &= report("capture 4 000 / capture 1 000", large.capture / small.capture, 4.5, "x");
    std::printf("probe with 1 000 sleepers: %.2f ms; ps aux: %.2f ms\n", small.probe * 1e3, small.ps * 1e3);
    met &= report("probe / ps aux, 1 000 sleepers", small.probe / small.ps, 1.0, "x");
    std::printf("probe with 4 000 sleepers: %.2f ms; ps aux: %.2f ms\n", large.probe * 1e3, large.ps * 1e3);
    met &= report("probe 4 000 / probe 1 000", large.probe / small.probe, 4.5, "x");
    return met ? 0 : 1;
}
