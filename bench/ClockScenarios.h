#pragma once

// Machines whose clocks and boots misbehave the way laptops' do, each run for weeks through the
// real sampling engine and save path into a real history file: dual-boot machines whose hardware
// clock keeps local time, so every boot starts hours off until network time steps it right; a dead
// clock battery, so every boot starts in 2000; a clock that starts each boot where the last one
// stopped; boots that never reach network time; the clock set forward or back by hand while the
// application runs or is closed; restarts with a correct clock; very short boots; a lid shut before
// network time; and boots that cannot read the kernel's boot identifier, as in a sandbox.
//
// The kernel's synchronized status is modelled as a network-time client gives it: a boot starts
// unsynchronized, network time sets the clock right and synchronized, and a clock set by hand is no
// longer synchronized for the rest of its boot (network time was turned off to set it).
//
// Ages here are true time, which the simulated machine knows and the history does not. Where no
// fact tells how long the machine was off around a boot that never reached network time, the
// history may keep a sample longer than 30 days by that much, but never delete a younger one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jm::bench {

// The prune runs once an hour of boot clock, and may wait an hour awake for network time.
inline constexpr double keptPastMargin = 2 * 3600.0;

// Something that happens to the machine, at a true time measured from the start of the run.
struct ClockHappening {
    enum class Kind {
        // The application quits, the machine is off for `offSeconds` and boots with its clock as
        // `bootClock` says; network time sets it right `networkTimeAfter` seconds after boot, never
        // when that is negative.
        restart,
        // The application quits, the clock moves by `seconds`, and the application opens again
        // `offSeconds` later in the same boot.
        closedJump,
        // The clock moves by `seconds` between two captures while the application runs.
        runningJump,
        // The clock moves by `seconds`, one capture is taken, and `offSeconds` later it is put back.
        mistypedClock,
        // The charger is plugged in or pulled out and the clock moves by `seconds` between the same
        // two captures.
        plugAndJump,
        // The lid is shut for `seconds`; the boot clock counts on, the time awake does not.
        sleep,
    };
    enum class BootClock {
        behind, // `seconds` behind true time (negative: ahead; 0: right)
        lastShutdown, // where the wall clock stood when the machine went off
        year2000, // 2000-01-01, as with a dead clock battery
    };
    double atDays;
    Kind kind;
    double seconds = 0;
    double offSeconds = 600;
    double networkTimeAfter = 60;
    BootClock bootClock = BootClock::behind;
    // The boot this restart starts cannot read its boot identifier.
    bool identifierUnreadable = false;
};

struct ClockScenario {
    std::string name;
    int days;
    std::vector<ClockHappening> happenings;
    // Seconds between captures when the scenario needs its own; otherwise the run's.
    std::optional<double> spacing = std::nullopt;
};

// What a scenario ended with, and what its checks saw.
struct ClockScenarioResult {
    std::int64_t samples = 0; // kept at the end
    std::int64_t mostSamples = 0; // the most kept at any check
    double historyMiB = 0; // the file with its write-ahead log at the end
    double oldestKeptDays = 0; // true age of the oldest sample kept at the end
    double newestKeptDays = 0; // true age of the newest
    double youngestDeletedDays = -1; // true age of the youngest sample deleted, -1 when none was
    std::int64_t lost = 0; // samples deleted under 30 days (less a minute) old
    double unknownStretchDays = 0; // the longest time off around boots never synchronized
    std::int64_t keptPastBound = 0; // samples seen kept past 30 days, the margin and that stretch
    double heldBackHours = 0; // time during which saves answered that readings were held back
    double longestHeldBackHours = 0; // the longest such stretch
    bool heldBackAtEnd = false;

    // How long a sample may be kept: 30 days, the margin and the unknown stretch.
    double boundDays() const;
};

// The machines above, each with its own history of boots and clock changes.
std::vector<ClockScenario> clockScenarios();

// Runs one scenario on a new history file at `databasePath` (replaced), a capture every `spacing`
// seconds unless the scenario has its own; with `identifierReadable` false no boot of it can read
// its boot identifier. Throws on a failed save or query.
ClockScenarioResult runClockScenario(const ClockScenario& scenario, const std::filesystem::path& databasePath,
    double spacing = 900, bool identifierReadable = true);

} // namespace jm::bench
