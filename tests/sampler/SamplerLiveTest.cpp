// The sampler on the live machine, against a workload whose work is known.
#include "platform/plist/PropertyList.h"
#include "platform/processes/Workload.h"
#include "sampler/ControlGroupReader.h"
#include "sampler/SampleDocument.h"
#include "sampler/Sampler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace jm::sampler {
namespace {

// Every sampler, for this process's own user, as the helper samples for its caller: that user's
// processes are read first, so that another user's filling the machine with processes cannot push
// the workload past the reading's budget.
SamplerOptions everything()
{
    SamplerOptions options;
    options.tasks = options.cpuPower = options.gpuPower = options.anePower = options.thermal = true;
    options.showCoalitions = options.showResponsiblePid = options.showEnergy = true;
    options.requesterUid = ::geteuid();
    return options;
}

// The last component of this process's group in the unified hierarchy; the workload inherits it.
// None when the hierarchy is not mounted where the sampler looks (a chroot, say): /proc still names
// the group then, but no folder of it can be read.
std::optional<std::string> ownGroupName()
{
    if (!unifiedHierarchy("/sys"))
        return std::nullopt;
    std::ifstream file("/proc/self/cgroup");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("0::", 0) != 0)
            continue;
        auto path = line.substr(3);
        return path == "/" ? path : path.substr(path.rfind('/') + 1);
    }
    return std::nullopt;
}

const TaskFigures* taskOf(const SampleFigures& figures, std::int32_t pid)
{
    for (const auto& task : figures.tasks)
        if (task.pid == pid)
            return &task;
    return nullptr;
}

constexpr std::uint64_t millisecond = 1'000'000;

TEST(SamplerLive, MeasuresEachKindOfWorkOfAKnownWorkload)
{
    // The kernel keeps at most 15 bytes of a name: this one has a control character, markup and
    // a byte that is not UTF-8.
    std::string hostileName = "jm\x01<&>\xff]]>w";
    testing::Workload workload({SAMPLER_WORKLOAD, SAMPLER_SCRATCH_FOLDER, hostileName});
    ASSERT_EQ(workload.readLine(), "ready");

    Sampler sampler(SamplerSources {}, everything());
    sampler.begin();
    ASSERT_EQ(workload.ask("work"), "done");
    auto figures = sampler.finish(Date::now());

    const auto* task = taskOf(figures, workload.pid());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->name, hostileName);
    EXPECT_GE(task->cpuNanoseconds, 295 * millisecond);
    EXPECT_LT(task->cpuNanoseconds, figures.elapsedNanoseconds * 2);
    EXPECT_GE(task->wakeups, 100u);
    ASSERT_TRUE(task->bytesWritten.has_value()) << "the test runs as the workload's own user";
    EXPECT_GE(*task->bytesWritten, 1u << 20);
    ASSERT_TRUE(task->networkBytesSent && task->networkBytesReceived);
    EXPECT_GE(*task->networkBytesSent, 256u << 10);
    EXPECT_GE(*task->networkBytesReceived, 256u << 10);
    EXPECT_LT(*task->networkBytesSent, 1u << 20);

    ASSERT_TRUE(task->priorityTimes.has_value());
    const auto& times = *task->priorityTimes;
    EXPECT_GE(times[std::size_t(WorkPriority::background)], 95 * millisecond);
    EXPECT_GE(times[std::size_t(WorkPriority::userInitiated)], 195 * millisecond);
    EXPECT_EQ(times[std::size_t(WorkPriority::userInteractive)], 0u);
    EXPECT_GT(task->energyImpact, 0);

    if (auto group = ownGroupName()) {
        ASSERT_TRUE(task->group.has_value());
        EXPECT_EQ(task->group->name, *group);
        ASSERT_TRUE(task->responsiblePid.has_value());
        EXPECT_NE(taskOf(figures, *task->responsiblePid), nullptr);
    } else {
        GTEST_SKIP() << "no unified control-group hierarchy on this machine: coalitions not checked";
    }
}

TEST(SamplerLive, AnIdleTaskDidNothingAndAnEndedOneIsLeftOut)
{
    testing::Workload idle({SAMPLER_WORKLOAD, SAMPLER_SCRATCH_FOLDER, "idle"});
    ASSERT_EQ(idle.readLine(), "ready");
    auto ending = std::make_unique<testing::Workload>(
        std::vector<std::string> {SAMPLER_WORKLOAD, SAMPLER_SCRATCH_FOLDER, "ending"});
    ASSERT_EQ(ending->readLine(), "ready");
    auto endingPid = ending->pid();

    Sampler sampler(SamplerSources {}, everything());
    sampler.begin();
    ending.reset();
    auto figures = sampler.finish(Date::now());

    EXPECT_EQ(taskOf(figures, endingPid), nullptr);
    const auto* task = taskOf(figures, idle.pid());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->cpuNanoseconds, 0u);
    EXPECT_EQ(task->wakeups, 0u);
    EXPECT_EQ(task->networkBytesSent, 0u);
    EXPECT_EQ(task->priorityTimes, PriorityTimes {});
}

// With no time for descriptor tables, the workload's traffic cannot be matched: its network figures
// are absent, never 0, and the document says what was left out.
TEST(SamplerLive, TrafficNotMatchedInTimeIsLeftOutAndSaidSo)
{
    testing::Workload workload({SAMPLER_WORKLOAD, SAMPLER_SCRATCH_FOLDER, "talker"});
    ASSERT_EQ(workload.readLine(), "ready");
    SamplerSources sources;
    sources.descriptorBudgetNanoseconds = 0;
    auto options = everything();
    Sampler sampler(sources, options);
    sampler.begin();
    ASSERT_EQ(workload.ask("work"), "done");
    auto figures = sampler.finish(Date::now());

    const auto* task = taskOf(figures, workload.pid());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->networkBytesSent, std::nullopt);
    EXPECT_EQ(task->networkBytesReceived, std::nullopt);
    EXPECT_GT(task->cpuNanoseconds, 0u) << "what needs no table is still measured";
    const auto& left = figures.descriptors;
    EXPECT_FALSE(left.complete);
    EXPECT_GE(left.unmatchedSockets, 1u);
    EXPECT_GE(left.unmatchedBytesSent, 256u << 10);
    EXPECT_GE(left.tasksWithoutNetwork, 1u);

    auto read = readPropertyList(writeSampleDocument(figures, options));
    ASSERT_TRUE(read) << read.error;
    const auto* scan = read.value->find("descriptor_scan");
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(scan->find("complete")->boolean(), nullptr);
    EXPECT_FALSE(*scan->find("complete")->boolean());
    EXPECT_EQ(scan->find("unmatched_sockets")->numberAsDouble(), double(left.unmatchedSockets));
}

// A reading whose budget is gone before any process's turn: no task is taken for idle, and the
// document counts the tasks it has no figures for.
TEST(SamplerLive, ProcessesNotReachedInTimeAreCountedNotTakenForIdle)
{
    SamplerSources sources;
    sources.processBudgetNanoseconds = 0;
    auto options = everything();
    Sampler sampler(sources, options);
    sampler.begin();
    auto figures = sampler.finish(Date::now());
    EXPECT_TRUE(figures.tasks.empty());
    EXPECT_GE(figures.coverage.tasksNotRead, 2u) << "this process and its parent, at least";

    auto read = readPropertyList(writeSampleDocument(figures, options));
    ASSERT_TRUE(read) << read.error;
    const auto* scan = read.value->find("task_scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->find("tasks_not_read")->numberAsDouble(), double(figures.coverage.tasksNotRead));
    EXPECT_EQ(scan->find("tasks_left_out")->numberAsDouble(), 0.0);
}

TEST(SamplerLive, TheWholeDocumentReadsBackWithTheWorkloadInIt)
{
    std::string hostileName = "a\x1b[31m\xc3(\x7f";
    testing::Workload workload({SAMPLER_WORKLOAD, SAMPLER_SCRATCH_FOLDER, hostileName});
    ASSERT_EQ(workload.readLine(), "ready");
    auto options = everything();
    Sampler sampler(SamplerSources {}, options);
    sampler.begin();
    ASSERT_EQ(workload.ask("work"), "done");
    auto text = writeSampleDocument(sampler.finish(Date::now()), options);

    auto read = readPropertyList(text);
    ASSERT_TRUE(read) << read.error;
    // Tasks sit under their coalition, or in the root's own list when no group was found.
    std::vector<const PropertyValue*> lists {read.value->find("tasks")};
    for (const auto& coalition : *read.value->find("coalitions")->array())
        lists.push_back(coalition.find("tasks"));
    int found = 0;
    for (const auto* list : lists) {
        for (const auto& task : list ? *list->array() : PropertyArray {}) {
            if (*task.find("pid")->signedInteger() == workload.pid()) {
                ++found;
                EXPECT_EQ(*task.find("name")->string(), xmlSafeText(hostileName));
            }
        }
    }
    EXPECT_EQ(found, 1);
}

} // namespace
} // namespace jm::sampler
