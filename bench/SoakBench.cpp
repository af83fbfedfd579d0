// Over five weeks of use on a clock of the soak's own (bench/SoakRun.h), at the product's own sampling
// schedule. Prints each day's figures, then the machines whose clocks and boots misbehave
// (bench/ClockScenarios.h), then whether memory, descriptors and the history level off once 30 days
// are kept, and whether any sample was lost or kept too long, in the soak or in those machines.

#include "BenchSupport.h"
#include "ClockScenarios.h"
#include "SoakRun.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using jm::bench::SoakDay;

// Runs as runSoak's callback once a day is measured and before its night is simulated, so figures
// appear while the soak goes on. The exit below skips the destructors of the soak's open store;
// the next soak removes the history file with its -wal and -shm files before it starts.
void printDay(const SoakDay& day)
{
    std::printf(
        "day %2d  %5lld captures  rss %6.1f MiB  private %6.1f MiB  anonymous %5.1f MiB  heap %5.1f MiB  "
        "fds %2d  history %6.1f MiB  samples %6lld  oldest %5.2f d  lost %lld  stale %lld  unknown %lld%s\n",
        day.day, static_cast<long long>(day.captures), day.residentMiB, day.privateMiB, day.anonymousMiB,
        day.heapMiB, day.descriptors, day.historyMiB, static_cast<long long>(day.samples), day.oldestAgeDays,
        static_cast<long long>(day.lost), static_cast<long long>(day.stale),
        static_cast<long long>(day.unexpected), day.protectionPending ? "  held back" : "");
    // A day's line that never reached its reader ends the run.
    if (std::fflush(stdout) != 0)
        std::exit(2);
}

// Growth as a factor: 110 MiB after 100 MiB gives 1.10. A zero baseline cannot divide, so growth
// from zero becomes 1e9, far above the limits used here, and zero after zero counts as unchanged,
// 1.
double ratio(double later, double earlier)
{
    return earlier > 0 ? later / earlier : later > 0 ? 1e9 : 1;
}

} // namespace

// Exit status: 0 when every limit is met, 1 when one is missed, 2 for a bad command line or output
// that could not be written.
int main(int argc, char** argv)
{
    if (argc < 2) {
        (void)std::fprintf(stderr, "usage: %s FOLDER [DAYS]\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    jm::bench::SoakOptions options;
    options.databasePath = folder / "soak.sqlite";
    // Text that is no number becomes 0 here, which the minimum below turns away.
    if (argc > 2)
        options.days = std::atoi(argv[2]);
    using jm::bench::settledDay;
    // With the current allowance settledDay is 31 + int(136799 / 86400) = 32, so 33 days is the
    // shortest run. This check also keeps the index into `days` below in range and leaves at least
    // one later day to compare.
    if (options.days <= settledDay) {
        (void)std::fprintf(
            stderr, "the soak needs more than %d days to see the history level off\n", settledDay);
        return 2;
    }
    auto days = jm::bench::runSoak(options, printDay);
    const SoakDay& first = days.front();
    // Days count from 1 and the vector from 0, so day 32 sits at index 31.
    const SoakDay& settled = days[settledDay - 1];
    const SoakDay& last = days.back();

    // These add up day ends, not distinct samples: a stale sample counts again on each day it is
    // still kept. `lost` and `heldBack` go on to take in the clock machines too.
    long long lost = 0, stale = 0, unexpected = 0, heldBack = 0, pastBound = 0, oldestPastBound = 0;
    for (const auto& day : days) {
        lost += day.lost;
        stale += day.stale;
        unexpected += day.unexpected;
        heldBack += day.protectionPending ? 1 : 0;
    }
    std::printf("%-92s %9s %8s %8s %6s %8s %8s %8s %9s %s\n", "machine", "youngest", "oldest", "bound",
        "lost", "past bnd", "samples", "most", "history", "held back");
    // Each machine runs twice, with its boot identifier readable and without, and both runs count
    // towards the same totals.
    for (bool identifierReadable : {true, false}) {
        for (const auto& scenario : jm::bench::clockScenarios()) {
            auto result = jm::bench::runClockScenario(
                scenario, folder / "clock-scenario.sqlite", 900, identifierReadable);
            double bound = result.boundDays();
            std::string name = scenario.name + (identifierReadable ? "" : " (no boot identifier)");
            std::printf("%-92s %7.2f d %6.2f d %6.2f d %6lld %8lld %8lld %8lld %5.1f MiB %5.1f h%s\n",
                name.c_str(), result.youngestDeletedDays, result.oldestKeptDays, bound,
                static_cast<long long>(result.lost), static_cast<long long>(result.keptPastBound),
                static_cast<long long>(result.samples), static_cast<long long>(result.mostSamples),
                result.historyMiB, result.longestHeldBackHours, result.heldBackAtEnd ? "  at the end" : "");
            lost += result.lost;
            pastBound += result.keptPastBound;
            heldBack += result.heldBackAtEnd ? 1 : 0;
            // Written as "not within the bound", so an age that is not a number counts as past it.
            oldestPastBound += result.oldestKeptDays <= bound ? 0 : 1;
        }
    }
    // The started counts are running totals, so the last day's hold the whole soak's.
    std::printf("%lld processes and %lld short-lived applications started; day %d to day %d compared\n",
        static_cast<long long>(last.processesStarted), static_cast<long long>(last.applicationsStarted),
        settled.day, last.day);
    bool met = true;
    // `&=` does not short-circuit, so every report still runs after one has missed its limit.
    met &= jm::bench::report(
        "resident memory, last day / settled day", ratio(last.residentMiB, settled.residentMiB), 1.10);
    met &= jm::bench::report(
        "private memory, last day / settled day", ratio(last.privateMiB, settled.privateMiB), 1.10);
    // The history is mapped into memory and counts towards resident pages; anonymous pages leave
    // it out, so growth of the process itself shows here.
    met &= jm::bench::report(
        "anonymous memory, last day / settled day", ratio(last.anonymousMiB, settled.anonymousMiB), 1.10);
    met &= jm::bench::report(
        "heap in use, last day / settled day", ratio(last.heapMiB, settled.heapMiB), 1.10);
    met &= jm::bench::report(
        "open descriptors, last day - first day", last.descriptors - first.descriptors, 0, "fd");
    met &= jm::bench::report(
        "history with WAL, last day / settled day", ratio(last.historyMiB, settled.historyMiB), 1.10);
    // Samples may outlive 30 days by 2 + 14 hours, so the count may grow in proportion: 1 + 57600
    // / 2592000, about 1.022.
    met &= jm::bench::report("samples kept, last day / settled day",
        ratio(double(last.samples), double(settled.samples)),
        1 + (jm::bench::staleAfterSeconds - 30 * 86400.0) / (30 * 86400.0));
    // 2649600 s / 86400 is about 30.67 days, the same age at which a sample counts as stale.
    met &= jm::bench::report(
        "oldest sample kept, last day", last.oldestAgeDays, jm::bench::staleAfterSeconds / 86400, "d");
    // In the soak this also includes application and process rows missing from samples that were
    // kept.
    met &= jm::bench::report("samples under 30 days old lost, all days and machines", double(lost), 0, "");
    met &= jm::bench::report(
        "samples kept past 30 days, 2 hours and the clocks' errors, all days", double(stale), 0, "");
    met &= jm::bench::report(
        "samples kept past 30 days, 2 hours and the time off no fact tells, all machines", double(pastBound),
        0, "");
    met &= jm::bench::report("machines ending with a sample older than that", double(oldestPastBound), 0, "");
    met &= jm::bench::report("samples kept that were never saved, all days", double(unexpected), 0, "");
    met &= jm::bench::report("days and machines ending with readings held back", double(heldBack), 0, "");
    return met ? 0 : 1;
}
