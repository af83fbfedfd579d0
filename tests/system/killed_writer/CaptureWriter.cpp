// Saves numbered captures into a history file as fast as it can and writes each number to standard
// output once its save has returned, until it is killed.
//
//   capture_writer DATABASE FIRST-NUMBER

#include "store/TelemetryStore.h"
#include "system/killed_writer/WriterCaptures.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

namespace {

// The parent kills the writer long before this; the limit only stops a writer left behind.
constexpr auto longestRun = std::chrono::seconds(20);

bool report(std::int64_t number)
{
    std::string line = std::to_string(number) + "\n";
    const char* bytes = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        left -= std::size_t(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_writer DATABASE FIRST-NUMBER\n");
        return 2;
    }
    try {
        jm::TelemetryStore store(argv[1]);
        std::int64_t number = std::stoll(argv[2]);
        auto stop = std::chrono::steady_clock::now() + longestRun;
        while (std::chrono::steady_clock::now() < stop) {
            store.save(jm::testing::writerCapture(number));
            if (!report(number))
                return 1;
            ++number;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "capture_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
