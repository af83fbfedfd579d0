#include "helper/ActiveSampler.h"

#include "base/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

// This C library's header lacks the C++ linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>

namespace jm::helper {
namespace {

// Waits for the process behind the descriptor to end, at most until `deadline`; true when it has.
// The wait is rounded up, and a wait that ends early goes on: false only once the deadline passed.
bool waitForExit(int descriptor, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait {descriptor, POLLIN, 0};
        int ready = ::poll(&wait, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace

ActiveSampler& ActiveSampler::shared()
{
    static ActiveSampler sampler;
    return sampler;
}

std::optional<ActiveSampler::Process> ActiveSampler::launchAndRecord(
    const std::function<std::optional<Process>()>& launch)
{
    std::lock_guard guard(lock_);
    process_ = launch();
    return process_;
}

void ActiveSampler::clear()
{
    std::lock_guard guard(lock_);
    process_.reset();
}

void ActiveSampler::terminateActiveProcess()
{
    UniqueFd descriptor;
    {
        std::lock_guard guard(lock_);
        if (!process_)
            return;
        // A copy of our own: the capture may close its descriptor as soon as the lock is free.
        descriptor = UniqueFd(::fcntl(process_->descriptor, F_DUPFD_CLOEXEC, 0));
    }
    if (!descriptor)
        return;
    auto now = std::chrono::steady_clock::now();
    if (waitForExit(descriptor.get(), now))
        return;
    // Through the process descriptor, which cannot reach another process that reused the id.
    ::pidfd_send_signal(descriptor.get(), SIGTERM, nullptr, 0);
    if (!waitForExit(descriptor.get(), now + terminateGrace))
        ::pidfd_send_signal(descriptor.get(), SIGKILL, nullptr, 0);
}

} // namespace jm::helper
