// A process with a known amount of work, measured from outside by the process reader's tests.
//
//   process_workload SCRATCH_FOLDER work|idle [NAME]
//
// "work": four threads each burn 100 ms of CPU and sleep 200 times for 1 ms; the first of them
// also writes 4 MiB with fsync and reads it back with O_DIRECT, so the bytes reach the block layer.
// "idle": nothing but the commands below. NAME, when given, becomes the main thread's name.
// Once the work is done it prints "ready" and answers one command a line on standard input:
//   end-thread  the writing thread returns and is joined ("ended")
//   child       a child writes 2 MiB with fsync and exits, and is reaped ("reaped")
//   report      the kernel's own figures for this process, children excluded:
//               "cpu_ns user_ns voluntary_switches read_bytes write_bytes"
// It exits at the end of its input.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int workerCount = 4;
constexpr long burnNanoseconds = 100'000'000;
constexpr int sleepCount = 200;
constexpr std::size_t writtenBytes = 4 << 20;
constexpr std::size_t childBytes = 2 << 20;
constexpr std::size_t blockSize = 1 << 20;

std::mutex mutex;
std::condition_variable changed;
int finishedWorkers = 0;
bool writerMayEnd = false;

long threadCpuNanoseconds()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return time.tv_sec * 1'000'000'000L + time.tv_nsec;
}

void burnCpu()
{
    long end = threadCpuNanoseconds() + burnNanoseconds;
    volatile unsigned long sink = 0;
    while (threadCpuNanoseconds() < end) {
        for (int i = 0; i < 1000; ++i)
            sink = sink + static_cast<unsigned long>(i);
    }
}

void sleepOften()
{
    for (int i = 0; i < sleepCount; ++i) {
        timespec pause {0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(2);
}

void writeSynced(const std::string& path, std::size_t bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open for writing");
    std::vector<char> block(blockSize, 'j');
    for (std::size_t done = 0; done < bytes; done += blockSize) {
        if (write(fd, block.data(), blockSize) != static_cast<ssize_t>(blockSize))
            fail("write");
    }
    if (fsync(fd) != 0)
        fail("fsync");
    close(fd);
}

void readDirect(const std::string& path, std::size_t bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        fail("open for direct reading");
    void* block = nullptr;
    if (posix_memalign(&block, 4096, blockSize) != 0)
        fail("posix_memalign");
    for (std::size_t done = 0; done < bytes; done += blockSize) {
        if (read(fd, block, blockSize) != static_cast<ssize_t>(blockSize))
            fail("direct read");
    }
    std::free(block);
    close(fd);
}

void finishWork()
{
    std::lock_guard lock(mutex);
    ++finishedWorkers;
    changed.notify_all();
}

void worker(bool writes, const std::string& scratch)
{
    burnCpu();
    sleepOften();
    if (writes) {
        auto path = scratch + "/workload-" + std::to_string(getpid()) + ".data";
        writeSynced(path, writtenBytes);
        readDirect(path, writtenBytes);
        unlink(path.c_str());
    }
    finishWork();
    std::unique_lock lock(mutex);
    // Only the writer ever ends early; the others stay until the process exits.
    changed.wait(lock, [&] { return writes && writerMayEnd; });
}

void reapWritingChild(const std::string& scratch)
{
    pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        auto path = scratch + "/workload-child-" + std::to_string(getpid()) + ".data";
        writeSynced(path, childBytes);
        unlink(path.c_str());
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("child");
}

void report()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto nanoseconds
        = [](const timeval& time) { return time.tv_sec * 1'000'000'000L + time.tv_usec * 1000L; };
    std::cout << nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime) << ' '
              << nanoseconds(usage.ru_utime) << ' ' << usage.ru_nvcsw << ' ' << usage.ru_inblock * 512L << ' '
              << usage.ru_oublock * 512L << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string scratch = argv[1];
    bool work = std::strcmp(argv[2], "work") == 0;
    if (argc > 3)
        prctl(PR_SET_NAME, argv[3], 0, 0, 0);

    std::vector<std::thread> workers;
    std::thread writer;
    if (work) {
        writer = std::thread(worker, true, scratch);
        for (int i = 1; i < workerCount; ++i)
            workers.emplace_back(worker, false, scratch);
        std::unique_lock lock(mutex);
        changed.wait(lock, [] { return finishedWorkers == workerCount; });
    }
    std::cout << "ready" << std::endl;

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "end-thread" && writer.joinable()) {
            {
                std::lock_guard lock(mutex);
                writerMayEnd = true;
                changed.notify_all();
            }
            writer.join();
            std::cout << "ended" << std::endl;
        } else if (command == "child") {
            reapWritingChild(scratch);
            std::cout << "reaped" << std::endl;
        } else if (command == "report") {
            report();
        }
    }
    // The remaining workers wait for ever; the process ends without joining them.
    std::_Exit(0);
}
