/*
 * Turns the argument list into options in one pass from left to right, and the first error ends
 * the pass with a message and no options. Flags are tried first because they stand alone; the
 * other known arguments each consume the one after them. Numbers are range-checked before they are
 * stored. The samplers are settled last, since only the end of the list shows whether any were
 * named.
 */
#include "sampler/SamplerOptions.h"

#include "base/Text.h"

#include <set>

namespace jm::sampler {
namespace {

// One hour. The error texts below spell out both limits, so a change here needs one there too.
constexpr std::uint64_t longestIntervalMilliseconds = 3'600'000;
constexpr std::uint64_t mostSamples = 1000;

ParsedOptions failure(std::string error)
{
    return {std::nullopt, std::move(error)};
}

// The cast loses nothing as long as `high` fits in 32 bits, which holds for every caller here.
std::optional<std::uint32_t> boundedNumber(const std::string& text, std::uint64_t low, std::uint64_t high)
{
    auto value = parseUnsigned(text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Flags are set as names are met, so a list that fails at its second name has already switched on
// the first; the caller then drops the options. Repeating a name changes nothing.
bool enableSamplers(const std::string& list, SamplerOptions& options)
{
    auto names = splitText(list, ',');
    if (names.empty())
        return false;
    for (auto name : names) {
        if (name == "tasks")
            options.tasks = true;
        else if (name == "cpu_power")
            options.cpuPower = true;
        else if (name == "gpu_power")
            options.gpuPower = true;
        else if (name == "ane_power")
            options.anePower = true;
        else if (name == "thermal")
            options.thermal = true;
        else
            return false;
    }
    return true;
}

bool* flagFor(const std::string& argument, SamplerOptions& options)
{
    if (argument == "--show-process-coalition")
        return &options.showCoalitions;
    if (argument == "--show-responsible-pid")
        return &options.showResponsiblePid;
    if (argument == "--show-process-energy")
        return &options.showEnergy;
    if (argument == "--handle-invalid-values")
        return &options.handleInvalidValues;
    return nullptr;
}

} // namespace

ParsedOptions parseSamplerOptions(const std::vector<std::string>& arguments)
{
    SamplerOptions options;
    bool samplersGiven = false;
    // Holds argument names only: values are stepped over, so "--sample-rate 5 --sample-count 5" is
    // no duplicate.
    std::set<std::string> seen;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (!seen.insert(argument).second)
            return failure(argument + " is given twice");
        if (auto* flag = flagFor(argument, options)) {
            *flag = true;
            continue;
        }
        // Tested before the value is looked for, so an unknown last argument is reported as
        // unknown, not as lacking a value.
        if (argument != "--sample-rate" && argument != "--sample-count" && argument != "--format"
            && argument != "--samplers" && argument != "--requester-uid")
            return failure("unknown argument: " + repairUtf8(argument));
        if (index + 1 == arguments.size())
            return failure(argument + " needs a value");
        // Whatever follows is the value, even if it looks like an option: "--samplers --format"
        // fails on the sampler name "--format".
        const auto& value = arguments[++index];
        if (argument == "--sample-rate") {
            auto interval = boundedNumber(value, 1, longestIntervalMilliseconds);
            if (!interval)
                return failure("--sample-rate takes milliseconds from 1 to 3600000");
            options.sampleIntervalMilliseconds = *interval;
        } else if (argument == "--sample-count") {
            auto count = boundedNumber(value, 1, mostSamples);
            if (!count)
                return failure("--sample-count takes a count from 1 to 1000");
            options.sampleCount = *count;
        } else if (argument == "--requester-uid") {
            // (uid_t)-1 is no user.
            auto user = boundedNumber(value, 0, UINT32_MAX - 1);
            if (!user)
                return failure("--requester-uid takes a user id");
            options.requesterUid = *user;
        } else if (argument == "--format") {
            if (value != "plist")
                return failure("--format supports plist only");
        } else {
            // Only --samplers gets this far. An option added to the check above needs its own
            // branch, or its value would be read as a sampler list.
            if (!enableSamplers(value, options))
                return failure("--samplers takes a list of tasks, cpu_power, gpu_power, ane_power, thermal");
            samplersGiven = true;
        }
    }
    if (!samplersGiven)
        options.tasks = options.cpuPower = options.gpuPower = options.anePower = options.thermal = true;
    return {options, {}};
}

} // namespace jm::sampler
