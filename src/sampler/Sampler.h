#pragma once

#include "platform/processes/ProcessReader.h"
#include "sampler/DescriptorScanner.h"
#include "sampler/SampleFigures.h"
#include "sampler/SamplerOptions.h"
#include "sampler/SocketTraffic.h"
#include "sampler/WorkPriority.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace jm::sampler {

// Where the sampler reads from. The program reads the live machine; tests hand in fixture trees.
struct SamplerSources {
    std::string procRoot = "/proc";
    std::string sysRoot = "/sys";
    // CPU time from each process's CPU clock (exact), which belongs to the live /proc only; a
    // fixture's CPU time comes from its `stat` ticks.
    bool liveProcessClocks = true;
    // TCP byte counts from the kernel's socket diagnostics, which belong to the live machine.
    bool liveSockets = true;
    // How long one reading may spend reading processes (with their threads and groups), and then
    // descriptor tables. Any user can make either take as long as they like, so each stops at its
    // budget: two readings of both, the window and the rest of a run stay within about twice an
    // unhindered run, far inside the helper's 8 seconds.
    std::uint64_t processBudgetNanoseconds = 500'000'000;
    std::uint64_t descriptorBudgetNanoseconds = 500'000'000;
};

// Takes samples: `begin` reads every source once, each `finish` reads them again and returns what
// happened in between, and its reading is the start of the next window.
//
// A task is in a window when it was read at both ends, or it started inside the window (so all
// of its work falls into it). A task that ended inside the window is not reported: what it did
// after the first reading is gone with it.
class Sampler {
public:
    Sampler(SamplerSources sources, SamplerOptions options);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void begin();
    // Boot-clock nanoseconds of the current window's first reading.
    std::uint64_t windowStart() const;
    // `stamp` is the sample's wall-clock time, the end of its window.
    SampleFigures finish(Date stamp);

private:
    struct Reading;
    Reading read(const Reading* previous);
    std::vector<std::int32_t> readingOrder() const;
    void readProcesses(Reading& reading, const Reading* previous);
    std::vector<TaskFigures> compareTasks(
        const Reading& before, Reading& after, TaskCoverage& coverage) const;
    std::optional<PriorityTimes> priorityTimes(const Reading& before, const Reading& after,
        const platform::ProcessSample* start, const platform::ProcessSample& now,
        std::uint64_t cpuNanoseconds) const;
    void scanDescriptors(Reading& reading, const Reading* previous) const;
    DescriptorCoverage addNetworkAndGpu(
        const Reading& before, const Reading& after, std::vector<TaskFigures>& tasks) const;
    static SocketBytes ownedSocketGrowth(
        const Reading& before, const Reading& after, std::int32_t pid, const ProcessDescriptors& table);
    static void addUnmatchedTraffic(
        const Reading& before, const Reading& after, DescriptorCoverage& coverage);

    SamplerSources sources_;
    SamplerOptions options_;
    platform::ProcessReader processes_;
    ThreadScheduleReader schedules_;
    DescriptorScanner descriptors_;
    UniqueFd procFolder_;
    std::unique_ptr<Reading> current_;
};

} // namespace jm::sampler
