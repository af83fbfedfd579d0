// The sample document as the application's reader sees it: read back with the project's own
// property-list reader, with the kinds the reader takes, within its limits whatever the tasks.
#include "sampler/SampleDocument.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

namespace jm::sampler {
namespace {

using Kind = PropertyValue::Kind;

// Turns on each sampler and each extra column, so that a key missing from the document is due to
// the figures and not to the options.
SamplerOptions everything()
{
    SamplerOptions options;
    options.tasks = options.cpuPower = options.gpuPower = options.anePower = options.thermal = true;
    options.showCoalitions = options.showResponsiblePid = options.showEnergy = true;
    return options;
}

// Builds a task with every figure present except GPU time, which tests add themselves. Start times
// follow the pid, so tasks with different pids never share one.
TaskFigures task(std::int32_t pid, std::string name, std::optional<ControlGroup> group, double impact = 1)
{
    TaskFigures figures;
    figures.pid = pid;
    figures.name = std::move(name);
    figures.startTime = 1000 + static_cast<std::uint64_t>(pid);
    figures.group = std::move(group);
    // Reads the member, not the parameter, which has just been moved from. A task in a group is
    // made responsible for itself; one without a group has no responsible process.
    figures.responsiblePid = figures.group ? std::optional(pid) : std::nullopt;
    figures.cpuNanoseconds = 5'000'000;
    figures.wakeups = 12;
    figures.bytesRead = 4096;
    // A known 0, as opposed to an absent figure: the key must still appear in the document.
    figures.bytesWritten = 0;
    figures.networkBytesReceived = 10;
    figures.networkBytesSent = 20;
    // Four different values, in the order background, utility, user-initiated, user-interactive,
    // so that a swapped pair would show up under the wrong key.
    figures.priorityTimes = PriorityTimes {1, 2, 3, 4};
    figures.energyImpact = impact;
    return figures;
}

SampleFigures sample(std::vector<TaskFigures> tasks)
{
    SampleFigures figures;
    figures.timestamp = Date::fromUnixSeconds(1'800'000'000);
    // Deliberately not a whole second, so that rounding the window would be noticed.
    figures.elapsedNanoseconds = 1'000'421'000;
    figures.tasks = std::move(tasks);
    // The order is CPU, GPU, combined, as the checks on the processor dictionary confirm.
    figures.power = {1200.5, 320.0, 1700.25};
    figures.thermalPressure = "Nominal";
    return figures;
}

// Parses a document and records a failure if it is unreadable or its root is not a dictionary. The
// test then goes on with the value read, or with an empty one if there is none.
PropertyValue readBack(const std::string& text)
{
    auto read = readPropertyList(text);
    EXPECT_TRUE(read) << read.error;
    EXPECT_EQ(read.value.value_or(PropertyValue {}).kind(), Kind::dictionary);
    return read.value.value_or(PropertyValue {});
}

// Values as the application's reader counts them: every value, dictionary keys not counted.
std::size_t nodes(const PropertyValue& value)
{
    // Starts at 1 for the value itself. A dictionary holding one array of two integers counts 4:
    // the dictionary, the array and both integers.
    std::size_t count = 1;
    if (value.array())
        for (const auto& element : *value.array())
            count += nodes(element);
    if (value.dictionary())
        for (const auto& [key, member] : *value.dictionary())
            count += nodes(member);
    return count;
}

// Collects the root's loose tasks first, then those of each coalition, in document order. The
// pointers lead into the tree passed in, so the caller must keep that tree alive while using them.
// Each coalition is expected to have a task list.
std::vector<const PropertyValue*> allTasks(const PropertyValue& root)
{
    std::vector<const PropertyValue*> found;
    if (const auto* loose = root.find("tasks"))
        for (const auto& entry : *loose->array())
            found.push_back(&entry);
    if (const auto* coalitions = root.find("coalitions"))
        for (const auto& coalition : *coalitions->array())
            for (const auto& entry : *coalition.find("tasks")->array())
                found.push_back(&entry);
    return found;
}

TEST(SampleDocument, CarriesTheKeysTheReaderTakesInTheirKinds)
{
    ControlGroup group {77, "app-test-1.scope"};
    auto withoutGpu = task(11, "alpha", group, 2.5);
    auto withGpu = task(12, "beta", group);
    withGpu.gpuNanoseconds = 9;
    auto root = readBack(
        writeSampleDocument(sample({withoutGpu, withGpu, task(13, "loose", std::nullopt)}), everything()));

    EXPECT_EQ(*root.find("timestamp")->date(), Date::fromUnixSeconds(1'800'000'000))
        << "a whole second, kept whole";
    EXPECT_EQ(*root.find("elapsed_ns")->signedInteger(), 1'000'421'000);
    EXPECT_EQ(*root.find("thermal_pressure")->string(), "Nominal");
    const auto* processor = root.find("processor");
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(*processor->find("cpu_power")->real(), 1200.5);
    EXPECT_EQ(*processor->find("gpu_power")->real(), 320.0);
    EXPECT_EQ(*processor->find("combined_power")->real(), 1700.25);
    EXPECT_EQ(processor->find("ane_power"), nullptr) << "no Neural Engine: left out, never 0";

    const auto& coalitions = *root.find("coalitions")->array();
    ASSERT_EQ(coalitions.size(), 1u);
    const auto& coalition = coalitions[0];
    EXPECT_EQ(*coalition.find("id")->signedInteger(), 77);
    EXPECT_EQ(*coalition.find("name")->string(), "app-test-1.scope");
    // Two tasks of 5,000,000 ns each; the energy impact below is likewise the sum 2.5 + 1.
    EXPECT_EQ(*coalition.find("cputime_ns")->signedInteger(), 10'000'000);
    EXPECT_EQ(*coalition.find("energy_impact")->real(), 3.5);
    EXPECT_EQ(coalition.find("gputime_ns"), nullptr) << "a sum over some of the tasks is no sum";
    EXPECT_EQ(coalition.find("tasks")->array()->size(), 2u);
    ASSERT_EQ(root.find("tasks")->array()->size(), 1u) << "a task in no group sits in the root's list";

    // The first entry is alpha, the task given first, which has no GPU time.
    const auto& first = (*coalition.find("tasks")->array())[0];
    // The reader distinguishes integers from reals, so the kind is checked as well as the key's
    // presence.
    for (const char* key : {"pid", "started_abstime_ns", "responsible_pid", "cputime_ns", "wakeups",
             "diskio_bytesread", "diskio_byteswritten", "bytes_received", "bytes_sent", "qos_background_ns",
             "qos_utility_ns", "qos_user_initiated_ns", "qos_user_interactive_ns"})
        EXPECT_TRUE(first.find(key) && first.find(key)->isInteger()) << key;
    EXPECT_EQ(first.find("energy_impact")->kind(), Kind::real);
    EXPECT_EQ(*first.find("name")->string(), "alpha");
    EXPECT_EQ(first.find("gputime_ns"), nullptr);
    EXPECT_EQ(*(*coalition.find("tasks")->array())[1].find("gputime_ns")->signedInteger(), 9);
    EXPECT_EQ(*first.find("qos_user_interactive_ns")->signedInteger(), 4);
}

TEST(SampleDocument, LeavesOutWhatTheOptionsDoNotAskFor)
{
    // The figures passed in still contain a group, power and thermal pressure, so only the options
    // can keep those out of the document.
    SamplerOptions options;
    options.tasks = true;
    auto root = readBack(writeSampleDocument(sample({task(5, "solo", ControlGroup {3, "g"})}), options));
    EXPECT_EQ(root.find("coalitions"), nullptr);
    EXPECT_EQ(root.find("processor"), nullptr);
    EXPECT_EQ(root.find("thermal_pressure"), nullptr);
    // With coalitions switched off, the task still has to appear although it belongs to a group;
    // it then sits in the root's list.
    auto tasks = allTasks(root);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]->find("energy_impact"), nullptr);
    EXPECT_EQ(tasks[0]->find("responsible_pid"), nullptr);
}

TEST(SampleDocument, HostileNamesStillGiveADocumentThatReads)
{
    // The names mix bytes that are not valid UTF-8, control characters, markup, ready-made
    // entities, whitespace and an empty string.
    std::vector<std::string> names {"\xff\xfe", "a\x01\x02\x1b[0m", "]]></string><key>pid</key>", "&amp;&lt;",
        "\xed\xa0\x80", "\xef\xbf\xbe", "tab\tand\nline", ""};
    std::vector<TaskFigures> tasks;
    // Each name gets its own pid and group. The added letter keeps the group name from being empty
    // even where the task's name is.
    for (std::size_t index = 0; index < names.size(); ++index)
        tasks.push_back(task(static_cast<std::int32_t>(100 + index), names[index],
            ControlGroup {static_cast<std::uint64_t>(index + 1), names[index] + "x"}));
    auto root = readBack(writeSampleDocument(sample(tasks), everything()));

    auto found = allTasks(root);
    ASSERT_EQ(found.size(), names.size());
    for (const auto* entry : found) {
        // The pid, 100 plus the index, leads back to the original name, so the check does not
        // depend on the order of tasks in the document.
        auto index = static_cast<std::size_t>(*entry->find("pid")->signedInteger() - 100);
        const auto* name = entry->find("name");
        // The expected text is what xmlSafeText makes of the name, so this checks escaping and
        // reading back, not the cleaning rules themselves.
        if (names[index].empty())
            EXPECT_EQ(name, nullptr) << "an empty name is left out, so it reads as unknown";
        else
            EXPECT_EQ(*name->string(), xmlSafeText(names[index])) << index;
    }
}

TEST(SampleDocument, ManyTasksKeepWithinTheNodeLimitAndTheIdlestGoFirst)
{
    std::vector<TaskFigures> tasks;
    // Impacts rise in steps of 0.01 and are all different, which makes the cut-off unambiguous.
    // Every third task has no group, so the cut has to work across the root's list and the
    // coalitions together.
    for (int index = 0; index < 15000; ++index)
        tasks.push_back(task(index + 1, "t" + std::to_string(index),
            index % 3 ? std::optional(ControlGroup {static_cast<std::uint64_t>(index % 997), "g"})
                      : std::nullopt,
            index * 0.01));
    auto root = readBack(writeSampleDocument(sample(tasks), everything()));

    // All tasks could not fit: one in a group takes at least 16 values, its dictionary and 15
    // members, and a loose one 15. That is 10,000 x 16 + 5,000 x 15 = 235,000.
    EXPECT_LE(nodes(root), 200000u);
    auto kept = allTasks(root);
    // Guards against cutting far more than needed; at 16 values each, about 12,500 tasks would
    // fit.
    EXPECT_GT(kept.size(), 8000u);
    EXPECT_LT(kept.size(), tasks.size());
    // Starts above the highest impact given, 149.99, so the first task kept replaces it.
    double idlestKept = 1e9;
    for (const auto* entry : kept)
        idlestKept = std::min(idlestKept, *entry->find("energy_impact")->real());
    // Every task busier than the idlest one kept is in the document.
    auto busierThanThat = static_cast<std::size_t>(std::count_if(
        tasks.begin(), tasks.end(), [&](const auto& one) { return one.energyImpact >= idlestKept; }));
    // This also relies on impacts surviving the round trip: one read back higher than it was
    // written would drop the idlest kept task from the count.
    EXPECT_EQ(kept.size(), busierThanThat);

    const auto* scan = root.find("task_scan");
    ASSERT_NE(scan, nullptr) << "tasks were left out and nothing says so";
    EXPECT_EQ(*scan->find("complete")->boolean(), false);
    EXPECT_EQ(scan->find("tasks_left_out")->numberAsDouble(), double(tasks.size() - kept.size()));
    // Tasks dropped by the writer and tasks never read are counted separately, and here only the
    // first kind exists.
    EXPECT_EQ(scan->find("tasks_not_read")->numberAsDouble(), 0.0);
}

// The user the sample is for keeps their idle tasks however busy everyone else is, and tasks that
// no reading reached are counted.
TEST(SampleDocument, TheRequestersTasksAreKeptFirstAndMissingOnesAreCounted)
{
    std::vector<TaskFigures> tasks;
    for (int index = 0; index < 15000; ++index)
        tasks.push_back(task(index + 1, "busy", ControlGroup {7, "other.slice"}, 100 + index));
    // With impact 0 and the last place in the list, neither its figures nor its position can save
    // this task; only the requester flag can.
    auto idle = task(20001, "mine", ControlGroup {8, "mine.scope"}, 0);
    idle.ofRequester = true;
    tasks.push_back(idle);
    auto figures = sample(tasks);
    figures.coverage.tasksNotRead = 42;
    auto root = readBack(writeSampleDocument(figures, everything()));

    auto kept = allTasks(root);
    EXPECT_LT(kept.size(), tasks.size());
    // Exactly one, so the task is neither lost nor written twice.
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                  [](const auto* entry) { return *entry->find("pid")->signedInteger() == 20001; }),
        1);
    const auto* scan = root.find("task_scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->find("tasks_not_read")->numberAsDouble(), 42.0);
    EXPECT_EQ(scan->find("tasks_left_out")->numberAsDouble(), double(tasks.size() - kept.size()));

    // Nothing missing, nothing said: documents stay as they were.
    auto whole = readBack(writeSampleDocument(sample({idle}), everything()));
    EXPECT_EQ(whole.find("task_scan"), nullptr);
}

TEST(SampleDocument, ATextTooLongForTheByteLimitLosesTasksTooButStillReads)
{
    std::vector<TaskFigures> tasks;
    // Impact rises with the pid, so pid 400 is the busiest. Escaping turns each ampersand into at
    // least five bytes, so the 400 names alone take 30,000 bytes, half the limit, before any key
    // or figure.
    for (int index = 0; index < 400; ++index)
        tasks.push_back(
            task(index + 1, std::string(15, '&'), ControlGroup {1, std::string(255, '<')}, index));
    DocumentLimits limits;
    // 400 tasks are far below the node limit, so here only the byte limit can force tasks out.
    limits.maxBytes = 60000;
    auto text = writeSampleDocument(sample(tasks), everything(), limits);
    EXPECT_LE(text.size(), limits.maxBytes);
    auto root = readBack(text);
    auto kept = allTasks(root);
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), tasks.size());
    // The busiest task was given last and is expected last, so cutting must leave the remaining
    // tasks in their given order.
    EXPECT_EQ(*kept.back()->find("pid")->signedInteger(), 400) << "the busiest task is kept";
}

} // namespace
} // namespace jm::sampler
