// What one capture costs, against the tools people already run: a steady-state capture against one
// further refresh of `top -b`, and a whole probe report against `ps aux`, with 1 000 and 4 000
// sleeping processes on the machine. Every figure is CPU time measured in this one run.
//
//   SamplingBench JOULEMARKS_EXECUTABLE

#include "measurement/SamplingEngine.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double seconds(const timeval& value)
{
    return double(value.tv_sec) + double(value.tv_usec) / 1e6;
}

double processCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system CPU of one run of a command, its output thrown away.
double commandCPUSeconds(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const auto& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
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

class Sleepers {
public:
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
    ~Sleepers()
    {
        for (pid_t child : children_)
            kill(child, SIGKILL);
        for (pid_t child : children_)
            waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> children_;
};

double steadyCaptureCPUSeconds()
{
    jm::SamplingEngine engine;
    jm::SamplingEngine::SampleInput input;
    input.expectedInterval = 30;
    for (int warm = 0; warm < 3; ++warm)
        engine.sample(input);
    return least(5, [&] {
        double before = processCPUSeconds();
        engine.sample(input);
        return processCPUSeconds() - before;
    });
}

struct Costs {
    double capture, topRefresh, probe, ps;
};

Costs measure(const std::string& joulemarks)
{
    Costs costs {};
    costs.capture = steadyCaptureCPUSeconds();
    double oneTop = least(3, [] { return commandCPUSeconds({"top", "-b", "-n", "1"}); });
    double twoTops = least(3, [] { return commandCPUSeconds({"top", "-b", "-n", "2", "-d", "0.1"}); });
    costs.topRefresh = std::max(twoTops - oneTop, 1e-6);
    costs.probe = least(3, [&] { return commandCPUSeconds({joulemarks, "--probe-tsv"}); });
    costs.ps = least(3, [] { return commandCPUSeconds({"ps", "aux"}); });
    return costs;
}

bool report(const char* figure, double value, double limit, const char* unit)
{
    bool met = value <= limit;
    std::printf("%-52s %10.3f %-3s limit %8.3f  %s\n", figure, value, unit, limit, met ? "ok" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s JOULEMARKS_EXECUTABLE\n", argv[0]);
        return 2;
    }
    Sleepers sleepers;
    sleepers.grow(1000);
    Costs small = measure(argv[1]);
    sleepers.grow(4000);
    Costs large = measure(argv[1]);

    bool met = true;
    std::printf("capture with 1 000 sleepers: %.2f ms; one top refresh: %.2f ms\n", small.capture * 1e3,
        small.topRefresh * 1e3);
    met &= report("capture / top refresh, 1 000 sleepers", small.capture / small.topRefresh, 1.0, "x");
    met &= report("capture / top refresh, 4 000 sleepers", large.capture / large.topRefresh, 1.0, "x");
    met &= report("capture 4 000 / capture 1 000", large.capture / small.capture, 4.5, "x");
    std::printf("probe with 1 000 sleepers: %.2f ms; ps aux: %.2f ms\n", small.probe * 1e3, small.ps * 1e3);
    met &= report("probe / ps aux, 1 000 sleepers", small.probe / small.ps, 1.0, "x");
    met &= report("probe / ps aux, 4 000 sleepers", large.probe / large.ps, 1.0, "x");
    met &= report("probe 4 000 / probe 1 000", large.probe / small.probe, 4.5, "x");
    return met ? 0 : 1;
}
