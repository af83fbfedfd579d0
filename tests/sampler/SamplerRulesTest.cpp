// The sampler's own rules: its command line, control-group lines, work priorities and energy impact score.
#include "sampler/ControlGroupReader.h"
#include "sampler/EnergyImpact.h"
#include "sampler/SamplerOptions.h"
#include "sampler/WorkPriority.h"

#include <gtest/gtest.h>

namespace jm::sampler {
namespace {

TEST(SamplerOptions, TheHelpersCommandLineTurnsEverythingOn)
{
    // Covers every switch the sampler is expected to accept from its caller, apart from the
    // requester's uid, which is tested separately below.
    auto parsed = parseSamplerOptions({"--sample-rate", "1000", "--sample-count", "1", "--format", "plist",
        "--samplers", "tasks,cpu_power,gpu_power,ane_power,thermal", "--show-process-coalition",
        "--show-responsible-pid", "--show-process-energy", "--handle-invalid-values"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& options = *parsed.options;
    EXPECT_EQ(options.sampleIntervalMilliseconds, 1000u);
    EXPECT_EQ(options.sampleCount, 1u);
    EXPECT_TRUE(options.tasks && options.cpuPower && options.gpuPower && options.anePower && options.thermal);
    EXPECT_TRUE(options.showCoalitions && options.showResponsiblePid && options.showEnergy);

    // Without the switch there is no requester, which differs from uid 0, a real user.
    EXPECT_EQ(options.requesterUid, std::nullopt);
    auto forUser = parseSamplerOptions({"--requester-uid", "1001"});
    ASSERT_TRUE(forUser.options) << forUser.error;
    EXPECT_EQ(forUser.options->requesterUid, 1001u);

    // The list replaces the choice of samplers as a whole: naming only tasks leaves the others
    // off, and coalitions need their own switch.
    auto tasksOnly = parseSamplerOptions({"--samplers", "tasks"});
    ASSERT_TRUE(tasksOnly.options);
    EXPECT_FALSE(
        tasksOnly.options->cpuPower || tasksOnly.options->thermal || tasksOnly.options->showCoalitions);
}

TEST(SamplerOptions, RefusesWhatItCannotDo)
{
    // The cases cover missing values, numbers just outside a range, unknown words, an empty list
    // and a repeated switch. 4294967295 is the largest 32-bit value, (uid_t)-1, which system calls
    // reserve and which therefore names no user.
    for (const auto& arguments : std::vector<std::vector<std::string>> {
             {"--sample-rate"},
             {"--sample-rate", "0"},
             {"--sample-rate", "-5"},
             {"--sample-rate", "3600001"},
             {"--sample-count", "0"},
             {"--sample-count", "1001"},
             {"--format", "text"},
             {"--samplers", "tasks,battery"},
             {"--samplers", ""},
             {"--show-process-energy", "--show-process-energy"},
             {"--verbose"},
             {"--requester-uid"},
             {"--requester-uid", "4294967295"},
             {"--requester-uid", "alice"},
         }) {
        auto parsed = parseSamplerOptions(arguments);
        // The message shows the first argument, so every case must have at least one.
        EXPECT_FALSE(parsed.options) << arguments[0];
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(ControlGroups, TheUnifiedLineNamesTheGroupAndOnlyFromWithinTheView)
{
    struct Case {
        // The text of a whole cgroup file, not a path to one.
        const char* file;
        std::optional<std::string> path;
    };
    // The line starting with 0:: counts wherever it stands among the older hierarchies' lines. "/"
    // is a valid answer, the root group; a path that climbs out with ".." or does not start with a
    // slash gives none.
    for (const auto& [file, path] :
        std::vector<Case> {
            {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/a.scope\n",
                "/user.slice/user-1000.slice/user@1000.service/app.slice/a.scope"},
            {"12:cpu,cpuacct:/x\n1:name=systemd:/y\n0::/system.slice/b.service\n", "/system.slice/b.service"},
            {"0::/\n", "/"},
            {"0::/../../outside\n", std::nullopt},
            {"0::relative\n", std::nullopt},
            {"1:name=systemd:/only-legacy\n", std::nullopt},
            {"", std::nullopt},
        })
        EXPECT_EQ(unifiedGroupPath(file), path) << file;
}

TEST(WorkPriority, FromPolicyAndNice)
{
    struct Case {
        // Linux scheduling policy numbers: 0 is normal, 1 FIFO, 2 round-robin, 3 batch, 5 idle and
        // 6 deadline.
        std::uint32_t policy;
        std::int64_t nice;
        WorkPriority expected;
    };
    // Under the normal policy a negative nice is interactive, 0 user-initiated, 1 to 9 utility and
    // 10 or more background. Batch lowers nice 0 to utility, idle is background even at -20, and
    // the real-time policies are interactive.
    for (const auto& [policy, nice, expected] : std::vector<Case> {
             {0, 0, WorkPriority::userInitiated},
             {0, -5, WorkPriority::userInteractive},
             {0, 1, WorkPriority::utility},
             {0, 9, WorkPriority::utility},
             {0, 10, WorkPriority::background},
             {0, 19, WorkPriority::background},
             {3, 0, WorkPriority::utility},
             {3, 12, WorkPriority::background},
             {5, -20, WorkPriority::background},
             {1, 0, WorkPriority::userInteractive},
             {2, 0, WorkPriority::userInteractive},
             {6, 0, WorkPriority::userInteractive},
         })
        EXPECT_EQ(workPriorityOf(policy, nice), expected) << policy << " " << nice;
}

TEST(WorkPriority, TimesBetweenReadingsGoToEachThreadsLevelNow)
{
    // Maps a thread id to its accumulated time and level. The earlier levels are left empty
    // because only the later ones decide where time goes: thread 1 adds 400 - 100 = 300 to
    // user-initiated.
    ThreadReadings before {{1, {100, std::nullopt}}, {2, {500, std::nullopt}}};
    ThreadReadings after {{1, {400, WorkPriority::userInitiated}}, {2, {450, WorkPriority::background}},
        {3, {70, WorkPriority::utility}}, {4, {999, std::nullopt}}};
    // Thread 2's time fell (its id names a newer thread): nothing; thread 3 is new: all of it;
    // thread 4's level is unknown: left out.
    EXPECT_EQ(priorityTimesBetween(&before, after), (PriorityTimes {0, 70, 300, 0}));
    // Without an earlier reading every thread counts from 0, so thread 2 now adds its full 450 to
    // background; thread 4 still has no level and is left out.
    EXPECT_EQ(priorityTimesBetween(nullptr, after), (PriorityTimes {450, 70, 400, 0}));
}

TEST(EnergyImpact, OneBusyCoreScoresAHundredPerSecondOfWindow)
{
    constexpr std::uint64_t second = 1'000'000'000;
    // The inputs are CPU time, GPU time, wakeups, disk bytes and network bytes. Absent figures add
    // nothing to the score.
    EXPECT_DOUBLE_EQ(energyImpactScore({second, std::nullopt, 0, std::nullopt, std::nullopt}, second), 100);
    EXPECT_DOUBLE_EQ(
        energyImpactScore({second, std::nullopt, 0, std::nullopt, std::nullopt}, 2 * second), 50);
    // A GPU second weighs 0.55 / 0.35 of a CPU second; 1000 wakeups 0.02 / 0.35 of one; a MiB of
    // disk traffic 0.004 / 0.35 and of network traffic 0.003 / 0.35.
    EXPECT_DOUBLE_EQ(energyImpactScore({0, second, 1000, 1 << 20, 1 << 20}, second),
        100 / 0.35 * (0.55 + 0.02 + 0.004 + 0.003));
    // An empty window scores 0 instead of dividing by zero, even when there was work.
    EXPECT_EQ(energyImpactScore({second, second, 5, 1, 1}, 0), 0);
    EXPECT_EQ(energyImpactScore({}, second), 0);
}

} // namespace
} // namespace jm::sampler
