#pragma once

// Machines whose clocks and boots misbehave the way laptops' do, each run for weeks through the
// real sampling engine and save path into a real history file: dual-boot machines whose hardware
// clock keeps local time, so every boot starts hours off until network time steps it right, a
// minute or most of an hour later, or after the lid was shut; the clock set forward or back while
// the application runs or is closed, and set right again later in the boot or by the next boot;
// restarts with a correct clock; a clock change in the same capture as plugging in or unplugging;
// and a boot that cannot read the kernel's boot identifier, as in a sandbox.
//
// Ages here are true time, which the simulated machine knows and the history does not. Where the
// clocks leave two readings open, the history may keep a sample longer than 30 days, by at most
// the machine's largest single clock error, but never delete a younger one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace jm::bench {

// The prune runs once an hour of boot clock, and a restart or a clock change holds it back for
// another hour.
inline constexpr double keptPastMargin = 2 * 3600.0;

// Something that happens to the machine, at a true time measured from the start of the run.
struct ClockHappening {
    enum class Kind {
        // The application quits, the machine is off for `offSeconds` and boots with its clock
        // `seconds` behind (negative: ahead; 0: right); network time sets it right
        // `networkTimeAfter` seconds after boot.
        restart,
        // The application quits, the clock moves by `seconds`, and the application opens again ten
        // minutes later in the same boot.
        closedJump,
        // The clock moves by `seconds` between two captures while the application runs.
        runningJump,
        // The charger is plugged in or pulled out and the clock moves by `seconds` between the same
        // two captures.
        plugAndJump,
        // The lid is shut for `seconds`; the boot clock counts on.
        sleep,
    };
    double atDays;
    Kind kind;
    double seconds;
    double offSeconds = 600;
    double networkTimeAfter = 60;
    // The boot this restart starts cannot read its boot identifier.
    bool identifierUnreadable = false;
};

struct ClockScenario {
    std::string name;
    int days;
    std::vector<ClockHappening> happenings;

    // The largest amount by which the clock was ever off or moved at once.
    double largestClockError() const;
};

// What a scenario ended with, and what its checks saw.
struct ClockScenarioResult {
    std::int64_t samples = 0; // kept at the end
    double oldestKeptDays = 0; // true age of the oldest sample kept at the end
    double newestKeptDays = 0; // true age of the newest
    double youngestDeletedDays = -1; // true age of the youngest sample deleted, -1 when none was
    std::int64_t lost = 0; // samples deleted under 30 days old
    std::int64_t keptPast = 0; // samples seen kept past 30 days and the margin, at some check
    std::int64_t keptPastBound = 0; // those kept past 30 days, the margin and the largest clock error
    double heldBackHours = 0; // time during which saves answered that readings were held back
    double longestHeldBackHours = 0; // the longest such stretch
    bool heldBackAtEnd = false;
};

// The machines above, each with its own history of boots and clock changes.
std::vector<ClockScenario> clockScenarios();

// Runs one scenario on a new history file at `databasePath` (replaced), a capture every `spacing`
// seconds; with `identifierReadable` false no boot of it can read its boot identifier. Throws on a
// failed save or query.
ClockScenarioResult runClockScenario(const ClockScenario& scenario, const std::filesystem::path& databasePath,
    double spacing = 900, bool identifierReadable = true);

} // namespace jm::bench
