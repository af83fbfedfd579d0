// The sampler's cost against `ps aux`, with 1 000 extra sleeping processes on the machine: one
// run of the sampler with the telemetry helper's command line, its CPU time beside that of one
// `ps aux`, each the median of several runs.
//
//   SamplerBench PATH_TO_JoulemarksSampler
#include "BenchSupport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace jm::bench;
    if (argc != 2) {
        std::fprintf(stderr, "usage: SamplerBench SAMPLER\n");
        return 2;
    }
    std::vector<std::string> sampler {argv[1], "--sample-rate", "1000", "--sample-count", "1", "--format",
        "plist", "--samplers", "tasks,cpu_power,gpu_power,ane_power,thermal", "--show-process-coalition",
        "--show-responsible-pid", "--show-process-energy", "--handle-invalid-values"};
    Sleepers sleepers(1000);
    double samplerSeconds = median(5, [&] { return commandCPUSeconds(sampler); });
    double psSeconds = median(5, [] { return commandCPUSeconds({"ps", "aux"}); });
    std::printf("sampler run %.1f ms CPU, ps aux %.1f ms CPU, with 1000 extra sleeping processes\n",
        samplerSeconds * 1e3, psSeconds * 1e3);
    // The helper's share of a capture is small beside the sampler's; the whole capture may cost
    // twice a `ps aux`, so the sampler alone must stay within that.
    bool met = report("sampler run / ps aux, 1000 sleepers", samplerSeconds / psSeconds, 2.0);
    return met ? 0 : 1;
}
