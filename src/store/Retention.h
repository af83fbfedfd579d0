#pragma once

// Keeping 30 days of history, judged by what the machine knows about when each sample was taken.
//
// Within one boot the uptime clock dates every sample exactly against the others, whatever the
// wall clock did. So the history is a row of boots, and only each boot's true start is uncertain.
// A boot with a sample taken while the kernel held the wall clock synchronized starts exactly
// where that sample says. The others are bounded by their order: a boot starts after the previous
// boot's last sample and ends before the next boot's first, and the present comes after everything
// saved. A sample goes only when the latest its true time can be lies more than 30 days before the
// earliest the present can be.
//
// Where no sample was ever synchronized, each boot's own wall clock counts as the user's setting,
// but no boot is dated before the one it followed. Where the history cannot tell whether two runs
// of the program were one boot (no boot identifier, an uptime that ran on, a wall clock that moved
// between them), both readings stay open and a sample goes only when both prove it old.

#include "store/Database.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace jm {

inline constexpr double retentionSeconds = 30 * 86400.0;
inline constexpr int pruneBatchSize = 250;
inline constexpr std::chrono::milliseconds pruneTimeBudget {250};

// What the history keeps of one sample's timing.
struct StoredSampleTime {
    std::int64_t id = 0;
    double timestamp = 0; // wall clock, seconds since 1970
    double uptime = 0;
    std::optional<std::uint32_t> boot; // the fingerprint of its boot's identifier, when known
    bool synchronized = false; // the kernel held the wall clock synchronized
    bool continuesRun = false; // saved by the program run that saved the sample before it
};

// A run of consecutive samples of one boot, with how much earlier than the newest sample's boot it
// started: at least `leastLead` seconds, and at most `greatestLead` as far as the earliest each of
// the two can have started tells (the least, where nothing bounds its start from below). Both are
// 0 for the newest sample's own boot.
struct DatedBoot {
    std::int64_t firstID = 0; // of its first sample
    std::int64_t lastID = 0; // and of its last
    double firstUptime = 0;
    double leastLead = 0;
    double greatestLead = 0;
    // The earliest its start (wall time less uptime) can be; minus infinity when nothing tells.
    double earliestStart = 0;
};

// The boots of `samples`, which are in id order, oldest first.
std::vector<DatedBoot> dateBoots(const std::vector<StoredSampleTime>& samples);

struct PruneOutcome {
    // The time budget ran out while rows were still being deleted.
    bool incomplete = false;
    // A sample is kept that may be older than 30 days (and the hour between prunes), because
    // nothing yet proves its age: a boot that never reached network time lies between it and the
    // present.
    bool heldBack = false;
};

// Deletes, in its own immediate transaction, every sample proven older than 30 days before the
// newest one, and the session events saved with them. Deletes run in batches of 250 rows and stop
// after the batch in which `budget` (on the clock that counts through suspend) ran out. What was
// deleted is committed; any failure rolls the whole prune back and raises. A passive checkpoint
// follows the commit.
PruneOutcome pruneOldHistory(Database& database, std::chrono::nanoseconds budget = pruneTimeBudget);

} // namespace jm
