#pragma once

// Writes a history file of a chosen shape straight through SQL, far faster than saving interval by
// interval: a sample every 30 s, each with its application and process rows, an enhanced capture
// every ten minutes, battery levels that drain on battery and rise while charging, and optionally
// one recording gap (a sleep) and applications with very long, non-Latin or markup-like names.
// The benchmarks and the whole-program tests use it to stand in for days or a month of real use.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jm::bench {

struct HistoryShape {
    int samples = 0;
    // Distinct applications over the whole history. Each sample holds `applicationsPerSample` of
    // them, taken in turn, so that a large count still appears in any window of a few hours.
    int applications = 20;
    int applicationsPerSample = 20;
    int processesPerApplication = 3;
    // Unix time of the newest sample; none: the current second.
    std::optional<double> newestTimestamp;
    // Uptime of the newest sample; none: a made-up uptime, so the history looks as if recorded in
    // another boot.
    std::optional<double> newestUptime;
    // Without a battery every sample reads "Unavailable" with no level.
    bool battery = true;
    // Seconds into the twelve-hour cycle (six on battery, six charging) at the oldest sample.
    double cycleOffset = 0;
    // One sleep of `gapSeconds` two thirds of the way through, marked by its sleep and wake events.
    bool gap = false;
    double gapSeconds = 2400;
    // Gives some applications very long, non-Latin, accented and markup-like names.
    bool variedNames = false;
};

// What the generator wrote.
struct GeneratedHistory {
    std::filesystem::path path;
    int samples = 0;
    double newestTimestamp = 0;
    double newestUptime = 0;
    std::int64_t newestSampleID = 0;
};

// Replaces whatever is at `path` (and its -wal and -shm files) by a new history of that shape.
// Throws std::runtime_error when the file cannot be written.
GeneratedHistory generateHistory(const std::filesystem::path& path, const HistoryShape& shape);

// The shape the store benchmark has always measured: `samples` samples ending now, 20
// applications of three processes each, on battery and charging in turn, no gap.
GeneratedHistory generateHistory(const std::filesystem::path& path, int samples);

// The names the varied shape gives its applications, in the order it gives them.
const std::vector<std::string>& variedApplicationNames();

// One SQLite connection that fails loudly: every error throws std::runtime_error.
class SqlConnection {
public:
    explicit SqlConnection(const std::filesystem::path& path);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    void execute(const std::string& sql);
    sqlite3_stmt* prepare(const char* sql);
    void runAndReset(sqlite3_stmt* statement);

private:
    sqlite3* handle_ = nullptr;
};

} // namespace jm::bench
