#pragma once

// Weeks of use in a few minutes, on a clock of the soak's own. A simulated machine (wall clock,
// boot clock, a battery that drains and charges, processes that come and go and reuse their PIDs)
// feeds the real sampling engine, and every interval goes through the real save path into a real
// history file, with the prune scheduled on the simulated boot clock. Each night the machine
// sleeps; every week it restarts, and the application opens the same file afresh, and one day it
// restarts four times; every boot starts with its clock hours behind, as a hardware clock kept in
// local time does, until network time sets it right and synchronized a minute later, and one starts
// two hours ahead until network time 40 minutes in. Now and then the wall clock is set forward or
// back by hand, which leaves it unsynchronized until the next boot's network time: while the
// application runs, in the same capture as unplugging or plugging in, and while it is closed (an
// hour back; two days forward, more than the boot's age, and back).
//
// After each simulated day the soak measures the process and the file, and checks the history
// against its own ledger of every saved sample: a sample whose age is under 30 days must still be
// there, with its application and process rows, and one whose age is well past 30 days must be
// gone. Age is true time, which the simulated machine knows and the history does not.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace jm::bench {

// How long past 30 days a sample may be kept at a day's end: the prune runs once an hour of boot
// clock, and may wait an hour awake for network time. Every boot reaches network time, so every
// boot is dated exactly, unless the clock is set by hand before the boot's first synchronized
// capture, as on day 19 when captures are half an hour apart: then nothing tells how long the two
// nights around that boot were, and its samples may be kept longer by both, seven hours each.
inline constexpr double overRetentionAllowance = 2 * 7 * 3600.0;
inline constexpr double staleAfterSeconds = 30 * 86400.0 + 2 * 3600.0 + overRetentionAllowance;
// The first day whose prunes remove a whole day even of the samples kept longest, and so read the
// oldest pages of the mapped file: from then on nothing should grow.
inline constexpr int settledDay = 31 + int((overRetentionAllowance + 86399) / 86400);

// The size of a history file with its write-ahead log.
double historyFileMiB(const std::filesystem::path& path);

struct SoakOptions {
    // The history file; it is replaced.
    std::filesystem::path databasePath;
    int days = settledDay + 4;
    // Seconds between captures; none follows the product's own schedule (30 s to 240 s).
    std::optional<double> spacing;
};

// What one simulated day ended with.
struct SoakDay {
    int day = 0;
    std::int64_t captures = 0; // saved during the day
    double residentMiB = 0; // resident set of the process
    double privateMiB = 0; // private clean and dirty pages of the process
    double anonymousMiB = 0; // of them, those backed by no file (the history is mapped)
    double heapMiB = 0; // bytes the allocator has handed out
    int descriptors = 0; // open file descriptors of the process
    double historyMiB = 0; // the history file with its write-ahead log
    std::int64_t samples = 0; // samples kept
    std::int64_t applicationRows = 0; // application rows kept
    std::int64_t processRows = 0; // process rows kept
    double oldestAgeDays = 0; // true age of the oldest sample kept
    std::int64_t lost = 0; // samples under 30 days old that are gone, or lost rows of kept ones
    std::int64_t stale = 0; // samples long past 30 days that are still kept
    std::int64_t unexpected = 0; // kept samples the soak never saved
    bool protectionPending = false; // older readings held back at the day's end
    std::int64_t processesStarted = 0; // over the whole soak so far
    std::int64_t applicationsStarted = 0; // transient applications, over the whole soak so far
};

// Runs the soak, calling `onDay` after each simulated day. Throws on a failed save or query.
std::vector<SoakDay> runSoak(
    const SoakOptions& options, const std::function<void(const SoakDay&)>& onDay = {});

} // namespace jm::bench
