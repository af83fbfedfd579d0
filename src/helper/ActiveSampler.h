#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace jm::helper {

// The sampler run in progress, for the one reader who is not the capture: the termination signal,
// which stops the run before the helper exits.
class ActiveSampler {
public:
    // The started sampler: its process id and a process descriptor that the capture owns and keeps
    // open until it calls `clear()`.
    struct Process {
        pid_t pid = 0;
        int descriptor = -1;
    };

    // How long a terminate request is given before the kill, on the monotonic clock.
    static constexpr std::chrono::seconds terminateGrace {1};

    static ActiveSampler& shared();

    // Runs `launch` with the lock held and records what it started, so that a termination request
    // can never fall between the start and the record and leave the sampler running on its own.
    // Returns what `launch` returned.
    std::optional<Process> launchAndRecord(const std::function<std::optional<Process>()>& launch);

    // Forgets the process; the capture calls it before it closes the process descriptor.
    void clear();

    // Sends the recorded process, when it still runs, the terminate request, waits up to
    // `terminateGrace` for it to end and then kills it. Never waits with the lock held.
    void terminateActiveProcess();

private:
    std::mutex lock_;
    std::optional<Process> process_;
};

} // namespace jm::helper
