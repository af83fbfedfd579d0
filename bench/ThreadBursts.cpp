// A thread's CPU time after an input, split into the bursts of work between its idle stretches.
//
//   ThreadBursts PID SECONDS COMMAND [ARGUMENT...]
//
// Reads the CPU time of the main thread of PID (its schedstat) every 200 microseconds, runs the
// command (the input, such as a click sent through xdotool), and goes on reading for SECONDS after
// the command has ended. A burst is a run of CPU time whose readings are less than 8 ms apart: an
// event loop that handles one input, draws and flushes works in one burst, and a frame of an
// animation is a short burst of its own. Prints one line a burst, "burst START_MS END_MS CPU_MS", the
// times from the moment the command ended, then "total CPU_MS". Work that started before the command
// ended counts from there, with a negative start. Exits 1 when the thread cannot be read or the
// command fails.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto readingInterval = std::chrono::microseconds(200);
constexpr double idleGapMilliseconds = 8;

std::optional<long long> threadCPUNanoseconds(const std::string& schedstat)
{
    std::ifstream file(schedstat);
    long long nanoseconds = 0;
    if (!(file >> nanoseconds))
        return std::nullopt;
    return nanoseconds;
}

struct Reading {
    Clock::time_point at;
    long long cpu;
};

struct Burst {
    double startMilliseconds;
    double endMilliseconds;
    double cpuMilliseconds;
};

std::vector<Burst> bursts(const std::vector<Reading>& readings, Clock::time_point origin)
{
    auto milliseconds = [origin](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - origin).count();
    };
    std::vector<Burst> found;
    for (std::size_t index = 1; index < readings.size(); ++index) {
        long long used = readings[index].cpu - readings[index - 1].cpu;
        if (used <= 0)
            continue;
        double at = milliseconds(readings[index].at);
        if (found.empty() || at - found.back().endMilliseconds > idleGapMilliseconds)
            found.push_back({milliseconds(readings[index - 1].at), at, 0});
        found.back().endMilliseconds = at;
        found.back().cpuMilliseconds += double(used) / 1e6;
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PID SECONDS COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::string pid = argv[1];
    std::string schedstat = "/proc/" + pid + "/task/" + pid + "/schedstat";
    auto watched = std::chrono::duration<double>(std::atof(argv[2]));
    auto first = threadCPUNanoseconds(schedstat);
    if (!first) {
        std::fprintf(stderr, "ThreadBursts: cannot read %s\n", schedstat.c_str());
        return 1;
    }

    std::vector<Reading> readings {{Clock::now(), *first}};
    pid_t command = 0;
    if (posix_spawnp(&command, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
        std::fprintf(stderr, "ThreadBursts: cannot run %s\n", argv[3]);
        return 1;
    }
    int status = 0;
    std::optional<Clock::time_point> ended;
    while (!ended || Clock::now() - *ended < watched) {
        usleep(std::chrono::duration_cast<std::chrono::microseconds>(readingInterval).count());
        auto cpu = threadCPUNanoseconds(schedstat);
        if (!cpu) {
            std::fprintf(stderr, "ThreadBursts: the thread went away\n");
            return 1;
        }
        readings.push_back({Clock::now(), *cpu});
        if (!ended && waitpid(command, &status, WNOHANG) == command)
            ended = Clock::now();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ThreadBursts: %s failed\n", argv[3]);
        return 1;
    }

    double total = 0;
    for (const auto& burst : bursts(readings, *ended)) {
        std::printf(
            "burst %.2f %.2f %.3f\n", burst.startMilliseconds, burst.endMilliseconds, burst.cpuMilliseconds);
        total += burst.cpuMilliseconds;
    }
    std::printf("total %.3f\n", total);
    return 0;
}
