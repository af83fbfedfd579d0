// JoulemarksSampler: one sample of the machine's tasks, processor power and thermal pressure, as
// an XML property list followed by a NUL byte on standard output, for each sample asked for. Run
// as root by the telemetry helper; as another user it reports what that user may read. Usage
// errors go to standard error with exit status 64; a failed write to standard output ends with 1.
#include "platform/Files.h"
#include "platform/plist/PropertyList.h"
#include "sampler/SampleDocument.h"
#include "sampler/SampleWindow.h"
#include "sampler/Sampler.h"
#include "sampler/SamplerOptions.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int usageError = 64;

} // namespace

int main(int argc, char** argv)
{
    using namespace jm::sampler;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = parseSamplerOptions(arguments);
    if (!parsed.options) {
        static_cast<void>(std::fprintf(stderr, "JoulemarksSampler: %s\n", parsed.error.c_str()));
        return usageError;
    }
    const auto& options = *parsed.options;
    Sampler sampler(SamplerSources {}, options);
    sampler.begin();
    for (std::uint32_t sample = 0; sample < options.sampleCount; ++sample) {
        auto stamp = waitForWindowEnd(sampler.windowStart(), options.sampleIntervalMilliseconds);
        auto document = writeSampleDocument(sampler.finish(stamp), options);
        document.push_back('\0');
        if (!jm::platform::writeAll(STDOUT_FILENO, document))
            return 1;
    }
    return 0;
}
