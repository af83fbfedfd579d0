// What one enhanced capture costs the machine, helper and sampler together, against `ps aux`, with
// 1 000 extra sleeping processes. The helper's CPU is read from its service's control group, which
// holds the sampler too, around each capture; the helper is kept running between captures, so a
// figure is the capture itself and not the helper's start.
//
//   EnhancedBench CONTROL_GROUP CAPTURE_COMMAND...
//
// CAPTURE_COMMAND must exit 0 only when the capture returned a sample.
#include "BenchSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// The group's CPU time so far, from its cpu.stat; the benchmark ends when it cannot be read.
double groupCPUSeconds(const std::string& group)
{
    std::ifstream stat(group + "/cpu.stat");
    std::string key;
    long long value = 0;
    while (stat >> key >> value) {
        if (key == "usage_usec")
            return double(value) / 1e6;
    }
    std::fprintf(stderr, "%s/cpu.stat cannot be read: the helper is not running\n", group.c_str());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace jm::bench;
    if (argc < 3) {
        std::fprintf(stderr, "usage: EnhancedBench CONTROL_GROUP CAPTURE_COMMAND...\n");
        return 2;
    }
    std::string group = argv[1];
    std::vector<std::string> capture(argv + 2, argv + argc);
    Sleepers sleepers(1000);
    commandCPUSeconds(capture); // starts the helper
    double captureSeconds = median(5, [&] {
        double before = groupCPUSeconds(group);
        commandCPUSeconds(capture);
        return groupCPUSeconds(group) - before;
    });
    double psSeconds = median(5, [] { return commandCPUSeconds({"ps", "aux"}); });
    std::printf("one capture %.1f ms CPU in the helper and sampler, ps aux %.1f ms CPU, with 1000 extra "
                "sleeping processes\n",
        captureSeconds * 1e3, psSeconds * 1e3);
    bool met = report("capture (helper + sampler) / ps aux, 1000 sleepers", captureSeconds / psSeconds, 2.0);
    return met ? 0 : 1;
}
