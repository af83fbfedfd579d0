// The sampler's cost against `ps aux`, with 1 000 extra sleeping processes on the machine: one
// run of the sampler with the telemetry helper's command line, its CPU time beside that of one
// `ps aux`, each the median of several runs. Then the same with a hostile load added: 55
// processes holding 19 000 duplicated descriptors each, and a loopback TCP connection that
// carries traffic all along, so the sampler must find that socket's owner among them; there the
// run's wall time must also stay inside the helper's 8-second deadline.
//
// Then the loads any other user can make without root, each against the run's wall time for its
// requester without it (median of three runs each): 200 000 empty control groups, and 16 000 sleeping
// processes of another user. The run must stay within 2.5 times its time without the load, and
// within 6 seconds.
//
//   SamplerBench PATH_TO_JoulemarksSampler
#include "BenchSupport.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace jm::bench;

constexpr int hoarderCount = 55;
constexpr int descriptorsEach = 19000;

// A child that runs `body` until the benchmark ends.
pid_t startChild(void (*body)())
{
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body();
        _exit(0);
    }
    if (child < 0) {
        std::perror("fork");
        std::exit(2);
    }
    return child;
}

void hoard()
{
    int null = open("/dev/null", O_RDONLY);
    for (int held = 0; held < descriptorsEach; ++held) {
        if (dup(null) < 0) {
            std::perror("dup");
            _exit(2);
        }
    }
    for (;;)
        pause();
}

// Sends a few bytes over loopback every millisecond, to itself.
void talk()
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0
        || getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        _exit(2);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        _exit(2);
    int peer = accept(server, nullptr, nullptr);
    char bytes[64] {};
    for (;;) {
        if (write(client, bytes, sizeof bytes) < 0 || read(peer, bytes, sizeof bytes) < 0)
            _exit(2);
        usleep(1000);
    }
}

class Children {
public:
    ~Children()
    {
        for (pid_t child : children_)
            kill(child, SIGKILL);
        for (pid_t child : children_)
            waitpid(child, nullptr, 0);
    }
    void add(pid_t child) { children_.push_back(child); }

private:
    std::vector<pid_t> children_;
};

double wallSeconds(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int emptyGroups = 200000;
constexpr int otherUsersSleepers = 16000;
constexpr uid_t otherUser = 65534;

// Empty control groups in a group of the bench's own, which enables no controller for them, as a
// user can make them below their own service manager. Removed again at the end.
class EmptyGroups {
public:
    explicit EmptyGroups(int count)
    {
        std::ifstream own("/proc/self/cgroup");
        std::string line;
        while (std::getline(own, line) && line.rfind("0::", 0) != 0) { }
        if (line.rfind("0::", 0) != 0)
            return;
        // The unified hierarchy, where the sampler looks: on its own, or beside the older ones.
        std::string hierarchy = "/sys/fs/cgroup";
        struct stat unified { };
        if (stat("/sys/fs/cgroup/unified/cgroup.controllers", &unified) == 0)
            hierarchy += "/unified";
        // Beside this process's own group: a group with processes may have no children that hold
        // controllers, but an empty sibling may have any.
        auto parent = std::filesystem::path(hierarchy + line.substr(3)).parent_path();
        root_ = parent / ("jm-bench-groups-" + std::to_string(getpid()));
        if (mkdir(root_.c_str(), 0755) != 0) {
            root_.clear();
            return;
        }
        for (int group = 0; group < count; ++group) {
            if (mkdir((root_ / std::to_string(group)).c_str(), 0755) != 0)
                break;
            ++made_;
        }
    }
    ~EmptyGroups()
    {
        for (int group = 0; group < made_; ++group)
            rmdir((root_ / std::to_string(group)).c_str());
        if (!root_.empty())
            rmdir(root_.c_str());
    }
    int made() const { return made_; }

private:
    std::filesystem::path root_;
    int made_ = 0;
};

void sleepAsOtherUser()
{
    if (setgid(otherUser) != 0 || setuid(otherUser) != 0)
        _exit(2);
    // A change of user clears the parent-death signal.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;)
        pause();
}

double medianWall(const std::vector<std::string>& command)
{
    return median(3, [&] { return wallSeconds([&] { commandCPUSeconds(command); }); });
}

// One load beside the run without it: within 2.5 times that, and within 6 seconds.
bool reportLoad(const char* load, double loadedWall, double unloadedWall)
{
    std::printf("sampler run %.2f s wall with %s, %.2f s without\n", loadedWall, load, unloadedWall);
    std::string ratio = std::string("sampler run wall with / without ") + load;
    std::string wall = std::string("sampler run wall with ") + load;
    bool met = report(ratio.c_str(), loadedWall / unloadedWall, 2.5);
    return report(wall.c_str(), loadedWall, 6.0, "s") && met;
}

bool runOtherUsersLoads(std::vector<std::string> sampler)
{
    sampler.insert(sampler.end(), {"--requester-uid", std::to_string(getuid())});
    bool met = true;
    double unloaded = medianWall(sampler);
    {
        EmptyGroups groups(emptyGroups);
        if (groups.made() < emptyGroups) {
            std::printf("skipped the control-group load: made %d of %d groups\n", groups.made(), emptyGroups);
        } else {
            met = reportLoad("200000 empty control groups", medianWall(sampler), unloaded) && met;
        }
    }
    {
        Children sleepers;
        for (int sleeper = 0; sleeper < otherUsersSleepers; ++sleeper)
            sleepers.add(startChild(sleepAsOtherUser));
        sleep(1);
        met = reportLoad("16000 sleeping processes of another user", medianWall(sampler), unloaded) && met;
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace jm::bench;
    if (argc != 2) {
        std::fprintf(stderr, "usage: SamplerBench SAMPLER\n");
        return 2;
    }
    std::vector<std::string> sampler {argv[1], "--sample-rate", "1000", "--sample-count", "1", "--format",
        "plist", "--samplers", "tasks,cpu_power,gpu_power,ane_power,thermal", "--show-process-coalition",
        "--show-responsible-pid", "--show-process-energy", "--handle-invalid-values"};
    Sleepers sleepers(1000);
    double samplerSeconds = median(5, [&] { return commandCPUSeconds(sampler); });
    double psSeconds = median(5, [] { return commandCPUSeconds({"ps", "aux"}); });
    std::printf("sampler run %.1f ms CPU, ps aux %.1f ms CPU, with 1000 extra sleeping processes\n",
        samplerSeconds * 1e3, psSeconds * 1e3);
    // The helper's share of a capture is small beside the sampler's; the whole capture may cost
    // twice a `ps aux`, so the sampler alone must stay within that.
    bool met = report("sampler run / ps aux, 1000 sleepers", samplerSeconds / psSeconds, 2.0);

    // Every hoarder's table must fit its descriptors.
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, descriptorsEach + 64);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
        std::printf("skipped the hostile load: cannot hold %d descriptors in one process\n", descriptorsEach);
        return met ? 0 : 1;
    }
    Children load;
    for (int hoarder = 0; hoarder < hoarderCount; ++hoarder)
        load.add(startChild(hoard));
    load.add(startChild(talk));
    sleep(2); // until every hoarder holds its descriptors
    double hostileWall = 0;
    double hostileSeconds = median(3, [&] {
        double cpu = 0;
        hostileWall = std::max(hostileWall, wallSeconds([&] { cpu = commandCPUSeconds(sampler); }));
        return cpu;
    });
    double hostilePs = median(3, [] { return commandCPUSeconds({"ps", "aux"}); });
    std::printf("sampler run %.1f ms CPU (longest %.2f s wall), ps aux %.1f ms CPU, with %d processes of %d "
                "descriptors and a busy TCP connection added\n",
        hostileSeconds * 1e3, hostileWall, hostilePs * 1e3, hoarderCount, descriptorsEach);
    met = report("sampler run / ps aux, 55 x 19000 descriptors", hostileSeconds / hostilePs, 2.0) && met;
    met = report("sampler run wall, 55 x 19000 descriptors", hostileWall, 8.0, "s") && met;
    return runOtherUsersLoads(sampler) && met ? 0 : 1;
}
