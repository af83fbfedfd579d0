// A steady, known workload for the capture test: every 10 ms it spends 2 ms of CPU, writes 16 KiB
// to a file and flushes it, sends 32 KiB to itself over a loopback TCP connection and receives them,
// and sleeps. On SIGUSR1 it prints what it has done so far, by its own count:
//
//   counters wall=NS cpu=NS wakeups=N written=N sent=N received=N
//
//   enhanced_system_workload FOLDER       (FOLDER on a disk, so that its writes reach the block layer)
//
// Runs until it is terminated.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t reportWanted = 0;

std::uint64_t nanoseconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

void spin(std::uint64_t cpuNanoseconds)
{
    std::uint64_t end = nanoseconds(CLOCK_THREAD_CPUTIME_ID) + cpuNanoseconds;
    while (nanoseconds(CLOCK_THREAD_CPUTIME_ID) < end) { }
}

bool loopbackPair(int& sender, int& receiver)
{
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    sender = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return false;
    receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return receiver >= 0;
}

bool sendAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, bytes, size, 0);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool receiveAll(int fd, char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t received = ::recv(fd, bytes, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        bytes += received;
        size -= std::size_t(received);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    struct sigaction report { };
    report.sa_handler = [](int) { reportWanted = 1; };
    sigaction(SIGUSR1, &report, nullptr);

    std::string path = std::string(argv[1]) + "/workload.data";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int sender = -1, receiver = -1;
    if (file < 0 || !loopbackPair(sender, receiver)) {
        std::perror("workload");
        return 1;
    }
    constexpr std::size_t writeSize = 16 << 10;
    constexpr std::size_t sendSize = 32 << 10;
    std::vector<char> block(sendSize, 'j');
    std::uint64_t written = 0, sent = 0, received = 0;
    std::uint64_t start = nanoseconds(CLOCK_MONOTONIC);
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        spin(2000000);
        // Rewriting the same flushed pages dirties them again, so each write reaches the disk.
        if (::pwrite(file, block.data(), writeSize, 0) != ssize_t(writeSize) || ::fdatasync(file) != 0)
            return 1;
        written += writeSize;
        if (!sendAll(sender, block.data(), sendSize) || !receiveAll(receiver, block.data(), sendSize))
            return 1;
        sent += sendSize;
        received += sendSize;
        if (reportWanted) {
            reportWanted = 0;
            rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("counters wall=%llu cpu=%llu wakeups=%ld written=%llu sent=%llu received=%llu\n",
                static_cast<unsigned long long>(nanoseconds(CLOCK_MONOTONIC) - start),
                static_cast<unsigned long long>(nanoseconds(CLOCK_PROCESS_CPUTIME_ID)), usage.ru_nvcsw,
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received));
            std::fflush(stdout);
        }
        next.tv_nsec += 10000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) { }
    }
}
