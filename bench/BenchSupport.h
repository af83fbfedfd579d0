#pragma once

// What the benchmark programs share: CPU time of this process and of a command, the least of
// several runs, sleeping processes to fill the machine, and the figure line with its limit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace jm::bench {

inline double seconds(const timeval& value)
{
    return double(value.tv_sec) + double(value.tv_usec) / 1e6;
}

inline double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system CPU of one run of a command, its output thrown away; a failing command ends the
// benchmark.
inline double commandCPUSeconds(std::vector<std::string> command)
{
    std::vector<char*> arguments;
    for (auto& argument : command)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ) != 0) {
        std::perror(arguments[0]);
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", arguments[0]);
        std::exit(2);
    }
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The least of several runs: the cost of the work itself, not of whatever else the machine did.
template <typename Measure> double least(int runs, Measure measure)
{
    double best = measure();
    for (int run = 1; run < runs; ++run)
        best = std::min(best, measure());
    return best;
}

// The median of several runs: steady against the odd slow or fast run on a busy machine.
template <typename Measure> double median(int runs, Measure measure)
{
    std::vector<double> values;
    for (int run = 0; run < runs; ++run)
        values.push_back(measure());
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One further refresh of `top -b`: two refreshes less one, measured back to back.
inline double topRefreshCPUSeconds()
{
    return median(7, [] {
        double one = commandCPUSeconds({"top", "-b", "-n", "1"});
        double two = commandCPUSeconds({"top", "-b", "-n", "2", "-d", "0.1"});
        return std::max(two - one, 1e-6);
    });
}

// Processes that sleep until the benchmark ends, however it ends.
class Sleepers {
public:
    explicit Sleepers(int count = 0) { grow(count); }
    ~Sleepers()
    {
        for (pid_t child : children_)
            kill(child, SIGKILL);
        for (pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

    void grow(int count)
    {
        while (int(children_.size()) < count) {
            pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    pause();
            }
            if (child < 0) {
                std::perror("fork");
                std::exit(2);
            }
            children_.push_back(child);
        }
    }

private:
    std::vector<pid_t> children_;
};

// Prints one figure beside its limit; false when it misses.
inline bool report(const char* figure, double value, double limit, const char* unit = "x")
{
    bool met = value <= limit;
    std::printf("%-52s %10.3f %-3s limit %8.3f  %s\n", figure, value, unit, limit, met ? "ok" : "MISSED");
    return met;
}

} // namespace jm::bench
