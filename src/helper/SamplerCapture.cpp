#include "helper/SamplerCapture.h"

#include "base/UniqueFd.h"
#include "helper/ActiveSampler.h"
#include "helper/BoundedPipeReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
// This C library's header lacks the C++ linkage guards.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <cstdint>
#include <thread>

namespace jm::helper {

std::vector<std::string> SamplerRun::arguments(std::optional<uid_t> requester)
{
    std::vector<std::string> fixed {"--sample-rate", "1000", "--sample-count", "1", "--format", "plist",
        "--samplers", "tasks,cpu_power,gpu_power,ane_power,thermal", "--show-process-coalition",
        "--show-responsible-pid", "--show-process-energy", "--handle-invalid-values"};
    if (requester) {
        fixed.emplace_back("--requester-uid");
        fixed.emplace_back(std::to_string(*requester));
    }
    return fixed;
}

const std::vector<std::string>& SamplerRun::environment()
{
    static const std::vector<std::string> fixed {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
    return fixed;
}

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

// Waits until one of the descriptors is readable or the deadline passes; true when one is.
bool waitReadable(std::initializer_list<int> descriptors, Clock::time_point deadline)
{
    pollfd waits[4] {};
    nfds_t count = 0;
    for (int descriptor : descriptors)
        waits[count++] = pollfd {descriptor, POLLIN, 0};
    for (;;) {
        int ready = ::poll(waits, count, millisecondsUntil(deadline));
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

bool hasExited(int processDescriptor)
{
    return waitReadable({processDescriptor}, Clock::now());
}

void clearEvent(int eventDescriptor)
{
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(eventDescriptor, &count, sizeof count);
}

// The reader's thread, stopped and joined however the capture ends.
class ReaderThread {
public:
    ReaderThread(BoundedPipeReader& reader, UniqueFd readEnd)
        : reader_(reader)
        , thread_([&reader, fd = std::move(readEnd)]() mutable { reader.drain(std::move(fd)); })
    { }
    ~ReaderThread()
    {
        reader_.stop();
        thread_.join();
    }
    bool waitDone(Clock::duration grace)
    {
        return waitReadable({reader_.doneDescriptor()}, Clock::now() + grace);
    }

private:
    BoundedPipeReader& reader_;
    std::thread thread_;
};

// The started sampler, forgotten by the active-sampler record and reaped however the capture ends.
class SamplerProcess {
public:
    explicit SamplerProcess(ActiveSampler::Process process)
        : pid_(process.pid)
        , descriptor_(process.descriptor)
    { }
    ~SamplerProcess()
    {
        ActiveSampler::shared().clear();
        if (!reaped_ && hasExited(descriptor_.get()))
            reap();
        // One that survived its kill stays unreaped rather than block the helper; it is reaped
        // with the helper, which exits soon after.
    }

    int descriptor() const { return descriptor_.get(); }

    // The whole group: the sampler and anything it started. Sent only while the sampler is not yet
    // reaped, so the group's id cannot have passed to another.
    void signalGroup(int signalNumber) const { ::kill(-pid_, signalNumber); }

    // Sweeps the rest of its group and collects its status; call only once it has exited.
    int reap()
    {
        signalGroup(SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_;
    UniqueFd descriptor_;
    bool reaped_ = false;
};

std::optional<ActiveSampler::Process> launchSampler(
    const std::string& executable, std::optional<uid_t> requester, int writeEnd)
{
    std::vector<std::string> arguments {executable};
    auto fixed = SamplerRun::arguments(requester);
    arguments.insert(arguments.end(), fixed.begin(), fixed.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = SamplerRun::environment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The helper blocks its termination signal; the sampler must start as any program does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, every;
    sigemptyset(&none);
    sigfillset(&every);
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return std::nullopt;
    int descriptor = ::pidfd_open(pid, 0);
    if (descriptor < 0) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return std::nullopt;
    }
    return ActiveSampler::Process {pid, descriptor};
}

// Waits for the first document, the sampler's end, a failed reading or the deadline. A document
// that the end of the output completed waits on for the sampler's end, whose status judges it: the
// output closes a moment before the sampler is seen to exit.
void awaitDocument(BoundedPipeReader& reader, const SamplerProcess& sampler, Clock::time_point deadline)
{
    while (!reader.hasCompleteSample() || reader.sampleEndedWithOutput()) {
        if (reader.hasFailed() || hasExited(sampler.descriptor()) || Clock::now() >= deadline)
            return;
        waitReadable({sampler.descriptor(), reader.progressDescriptor()},
            std::min(deadline, Clock::now() + SamplerRun::pollInterval));
        clearEvent(reader.progressDescriptor());
    }
}

// Terminate, then kill; false when the sampler outlives even the kill's grace.
bool stopSampler(const SamplerProcess& sampler)
{
    if (hasExited(sampler.descriptor()))
        return true;
    sampler.signalGroup(SIGTERM);
    if (waitReadable({sampler.descriptor()}, Clock::now() + SamplerRun::grace))
        return true;
    sampler.signalGroup(SIGKILL);
    return waitReadable({sampler.descriptor()}, Clock::now() + SamplerRun::grace);
}

bool exitedCleanly(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::optional<std::string> capturePowermetricsSample(
    const std::string& executable, std::optional<uid_t> requester)
{
    BoundedPipeReader reader;
    int pipeEnds[2];
    if (!reader.isUsable() || ::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd writeEnd(pipeEnds[1]);
    // The reader starts first, so that no output is missed.
    ReaderThread readerThread(reader, UniqueFd(pipeEnds[0]));

    auto launched = ActiveSampler::shared().launchAndRecord(
        [&] { return launchSampler(executable, requester, writeEnd.get()); });
    // Only the sampler may hold the write end now, so the reader sees the end of its output.
    writeEnd.reset();
    if (!launched) {
        readerThread.waitDone(SamplerRun::grace);
        return std::nullopt;
    }
    SamplerProcess sampler(*launched);

    awaitDocument(reader, sampler, Clock::now() + SamplerRun::captureDeadline);
    bool sampledWhileRunning
        = reader.hasCompleteSample() && !reader.sampleEndedWithOutput() && !hasExited(sampler.descriptor());
    if (!stopSampler(sampler))
        return std::nullopt;
    int status = sampler.reap();
    if (!readerThread.waitDone(SamplerRun::grace))
        return std::nullopt;

    auto result = reader.takeResult();
    // A status is judged only when the sampler ended by itself before its document was complete:
    // once the helper has stopped it, the status tells of that.
    if (!result.completeSample || result.overflowed || result.failed || result.completeSample->empty()
        || (!sampledWhileRunning && !exitedCleanly(status)))
        return std::nullopt;
    return result.completeSample;
}

} // namespace jm::helper
