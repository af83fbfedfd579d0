#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jm::sampler {

// What one run of the sampler is asked for. The command line is the one the telemetry helper
// passes:
//
//   --sample-rate MS --sample-count N --format plist --samplers LIST
//   [--show-process-coalition] [--show-responsible-pid] [--show-process-energy]
//   [--handle-invalid-values] [--requester-uid UID]
//
// LIST is a comma-separated subset of "tasks", "cpu_power", "gpu_power", "ane_power" and
// "thermal"; without --samplers all of them are on. Each sample is written as one XML property list followed
// by a NUL byte. --requester-uid names the user the sample is for: that user's processes are read
// first, and kept first when a document must be trimmed.
struct SamplerOptions {
    std::uint32_t sampleIntervalMilliseconds = 1000;
    std::uint32_t sampleCount = 1;
    bool tasks = false;
    bool cpuPower = false;
    bool gpuPower = false;
    bool anePower = false; // accepted; this machine has no Neural Engine, so nothing is written
    bool thermal = false;
    bool showCoalitions = false;
    bool showResponsiblePid = false;
    bool showEnergy = false;
    // Accepted for the command line's sake: the sampler never writes a value it could not read,
    // so there is nothing invalid to mark.
    bool handleInvalidValues = false;
    std::optional<std::uint32_t> requesterUid;
};

struct ParsedOptions {
    std::optional<SamplerOptions> options;
    std::string error; // one line, when `options` is none
};

// Parses the arguments after the program name. Every option may be given once; unknown options,
// missing or malformed values, a format other than "plist", an unknown sampler name, an interval
// outside 1 ms to 1 hour and a count outside 1 to 1000 are errors.
ParsedOptions parseSamplerOptions(const std::vector<std::string>& arguments);

} // namespace jm::sampler
