#pragma once

// Machines whose clocks and boots misbehave the way laptops' do, each run for weeks through the
// real sampling engine and save path into a real history file: a dual-boot machine whose hardware
// clock keeps local time, so every boot starts hours behind until network time steps it right; the
// clock set forward or back while the application is closed; restarts with a correct clock; and a
// clock change in the same capture as plugging in or unplugging.
//
// Ages here are true time, which the simulated machine knows and the history does not: a sample
// under 30 days of true age must be kept, and one more than 30 days and `keptPastMargin` old must
// be gone.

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
        // The application quits, the machine is off for ten minutes and boots with its clock
        // `seconds` behind (0: right); network time sets it right a minute after boot.
        restart,
        // The application quits, the clock moves by `seconds`, and the application opens again ten
        // minutes later in the same boot.
        closedJump,
        // The charger is plugged in or pulled out and the clock moves by `seconds` between the same
        // two captures.
        plugAndJump,
    };
    double atDays;
    Kind kind;
    double seconds;
};

struct ClockScenario {
    std::string name;
    int days;
    std::vector<ClockHappening> happenings;
};

// What a scenario ended with, and what its daily checks saw.
struct ClockScenarioResult {
    std::int64_t samples = 0; // kept at the end
    double oldestKeptDays = 0; // true age of the oldest sample kept at the end
    double newestKeptDays = 0; // true age of the newest
    std::int64_t lost = 0; // samples under 30 days old found gone, over every check
    std::int64_t keptPast = 0; // samples past 30 days and the margin found kept, over every check
    double heldBackHours = 0; // time during which saves answered that readings were held back
    double longestHeldBackHours = 0; // the longest such stretch
    bool heldBackAtEnd = false;
};

// The machines above, each with its own history of boots and clock changes.
std::vector<ClockScenario> clockScenarios();

// Runs one scenario on a new history file at `databasePath` (replaced), a capture every `spacing`
// seconds. Throws on a failed save or query.
ClockScenarioResult runClockScenario(
    const ClockScenario& scenario, const std::filesystem::path& databasePath, double spacing = 900);

} // namespace jm::bench
