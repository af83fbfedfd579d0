// Writes a history file for trying the program on days or a month of use without waiting for them.
//
//   joulemarks-generate-history PATH --samples N [--end-now] [--apps N] [--battery]
//
// The history has a sample every 30 s, one recording gap (a 40-minute sleep two thirds of the way
// through), and N applications (20 unless given), some of them with very long, non-Latin, accented
// or markup-like names; each sample holds 20 of them in turn. With --battery the levels drain on
// battery and rise while charging, six hours each, and the newest sample lies three hours into a
// discharge; without it no battery is recorded. With --end-now the newest sample is the current
// second, with this boot's uptime; otherwise it is 2025-06-01 00:00:00 UTC, in a made-up boot.
// Whatever is at PATH is replaced; missing folders above it are made private (0700).
//
// Prints one line: the samples, the newest timestamp (Unix seconds) and the number of applications.

#include "HistoryGenerator.h"

#include "base/Text.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

constexpr double fixedNewestTimestamp = 1748736000;
constexpr double cycleSeconds = 43200;
constexpr double dischargeMidpoint = 10800;

int usage()
{
    std::fprintf(
        stderr, "usage: joulemarks-generate-history PATH --samples N [--end-now] [--apps N] [--battery]\n");
    return 2;
}

std::optional<int> positiveCount(const char* text)
{
    auto value = jm::parseInteger(text);
    if (!value || *value < 1 || *value > 10000000)
        return std::nullopt;
    return int(*value);
}

void makePrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty() || std::filesystem::exists(folder))
        return;
    makePrivateFolders(folder.parent_path());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + folder.string() + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    std::filesystem::path path = argv[1];
    jm::bench::HistoryShape shape;
    shape.variedNames = true;
    shape.battery = false;
    bool endsNow = false;
    for (int index = 2; index < argc; ++index) {
        std::string option = argv[index];
        if (option == "--end-now") {
            endsNow = true;
        } else if (option == "--battery") {
            shape.battery = true;
        } else if ((option == "--samples" || option == "--apps") && index + 1 < argc) {
            auto count = positiveCount(argv[++index]);
            if (!count)
                return usage();
            (option == "--samples" ? shape.samples : shape.applications) = *count;
        } else {
            return usage();
        }
    }
    if (shape.samples < 1)
        return usage();
    shape.gap = shape.samples >= 3;
    if (endsNow) {
        shape.newestUptime = double(jm::platform::boottimeNanoseconds()) / 1e9;
    } else {
        shape.newestTimestamp = fixedNewestTimestamp;
    }
    double lastOffset = std::fmod((shape.samples - 1) * 30.0, cycleSeconds);
    shape.cycleOffset = std::fmod(dischargeMidpoint - lastOffset + cycleSeconds, cycleSeconds);
    try {
        makePrivateFolders(path.parent_path());
        auto history = jm::bench::generateHistory(path, shape);
        std::printf("%d samples, newest %.0f, %d applications\n", history.samples, history.newestTimestamp,
            shape.applications);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "joulemarks-generate-history: %s\n", error.what());
        return 1;
    }
}
