// A process with a known amount of work in each kind the sampler measures, driven by the
// sampler's tests:
//
//   sampler_workload SCRATCH_FOLDER NAME
//
// It names its main thread NAME (any bytes), opens a loopback TCP connection to itself, prints
// "ready" and then answers one command a line on standard input:
//   work   the main thread burns 200 ms of CPU at nice 0 and a second thread 100 ms at nice 15;
//          it sleeps 100 times for 1 ms, writes 1 MiB with fsync into SCRATCH_FOLDER, and sends
//          256 KiB over the connection and reads them back ("done")
// It exits at the end of its input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t networkBytes = 256 << 10;
constexpr std::size_t diskBytes = 1 << 20;

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    std::exit(2);
}

long threadCpuNanoseconds()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return time.tv_sec * 1'000'000'000L + time.tv_nsec;
}

void burn(long nanoseconds)
{
    long end = threadCpuNanoseconds() + nanoseconds;
    volatile unsigned long sink = 0;
    while (threadCpuNanoseconds() < end)
        for (int i = 0; i < 1000; ++i)
            sink = sink + static_cast<unsigned long>(i);
}

struct Connection {
    int client = -1;
    int server = -1;
};

Connection connectToSelf()
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("listen");
    Connection connection;
    connection.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(connection.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
    connection.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection.server < 0)
        fail("accept");
    close(listener);
    return connection;
}

void exchange(const Connection& connection)
{
    std::thread sender([&] {
        std::vector<char> block(networkBytes, 'n');
        for (std::size_t sent = 0; sent < block.size();) {
            auto count = send(connection.client, block.data() + sent, block.size() - sent, 0);
            if (count <= 0)
                fail("send");
            sent += static_cast<std::size_t>(count);
        }
    });
    std::vector<char> block(networkBytes);
    for (std::size_t received = 0; received < block.size();) {
        auto count = recv(connection.server, block.data() + received, block.size() - received, 0);
        if (count <= 0)
            fail("recv");
        received += static_cast<std::size_t>(count);
    }
    sender.join();
}

void writeSynced(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> block(diskBytes, 'd');
    if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())
        || fsync(fd) != 0)
        fail("write");
    close(fd);
    unlink(path.c_str());
}

// A thread at nice 15 that lives as long as the process, so that its time is still listed when
// the sampler reads the threads after the work.
class BackgroundThread {
public:
    BackgroundThread()
        : thread_([this] { run(); })
    { }
    ~BackgroundThread() { thread_.detach(); }

    void burnOnce()
    {
        std::unique_lock lock(mutex_);
        ++requested_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return finished_ == requested_; });
    }

private:
    void run()
    {
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 15);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return requested_ > finished_; });
            lock.unlock();
            burn(100'000'000);
            lock.lock();
            ++finished_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int requested_ = 0;
    int finished_ = 0;
    std::thread thread_;
};

void work(const std::string& scratch, const Connection& connection, BackgroundThread& background)
{
    std::thread niceBurn([&] { background.burnOnce(); });
    burn(200'000'000);
    niceBurn.join();
    for (int i = 0; i < 100; ++i) {
        timespec pause {0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    writeSynced(scratch + "/sampler-workload-" + std::to_string(getpid()));
    exchange(connection);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    auto connection = connectToSelf();
    BackgroundThread background;
    std::cout << "ready" << std::endl;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "work") {
            work(argv[1], connection, background);
            std::cout << "done" << std::endl;
        }
    }
    std::_Exit(0);
}
