// The sampler program run with the telemetry helper's command line: what it writes, how it ends.
#include "base/Text.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

extern char** environ;

namespace jm {
namespace {

struct Run {
    std::string output;
    std::string errors;
    int status = -1;
};

std::string drain(int fd)
{
    std::string bytes;
    char chunk[65536];
    for (ssize_t count; (count = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(count));
    ::close(fd);
    return bytes;
}

Run runSampler(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), SAMPLER_PROGRAM);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int output[2];
    int errors[2];
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(errors[1]);
    Run run;
    // The error output is small; the document is drained first so the child never blocks on it.
    run.output = drain(output[0]);
    run.errors = drain(errors[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::vector<std::string> helperArguments {"--sample-rate", "1000", "--sample-count", "1", "--format",
    "plist", "--samplers", "tasks,cpu_power,gpu_power,ane_power,thermal", "--show-process-coalition",
    "--show-responsible-pid", "--show-process-energy", "--handle-invalid-values"};

// As the helper runs it for a caller: that user's processes are read first, so the budget of a
// slow reading (a sanitizer build on a loaded machine) leaves out others' processes, not ours.
std::vector<std::string> argumentsFor(uid_t requester)
{
    auto arguments = helperArguments;
    arguments.insert(arguments.end(), {"--requester-uid", std::to_string(requester)});
    return arguments;
}

bool listsProcess(const PropertyValue& root, std::int64_t pid)
{
    auto inList = [&](const PropertyValue* list) {
        if (!list || !list->array())
            return false;
        for (const auto& task : *list->array())
            if (const auto* found = task.find("pid");
                found && found->signedInteger() && *found->signedInteger() == pid)
                return true;
        return false;
    };
    if (inList(root.find("tasks")))
        return true;
    for (const auto& coalition : *root.find("coalitions")->array())
        if (inList(coalition.find("tasks")))
            return true;
    return false;
}

TEST(SamplerProgram, WritesOneDocumentAndANulStampedAtTheEndOfItsWindow)
{
    auto started = Date::now();
    auto run = runSampler(argumentsFor(::getuid()));
    auto ended = Date::now();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.errors.empty());
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.back(), '\0');
    EXPECT_EQ(run.output.find('\0'), run.output.size() - 1) << "one document, one NUL";

    auto read = readPropertyList(untilNul(run.output));
    ASSERT_TRUE(read) << read.error;
    const auto& root = *read.value;
    auto stamp = *root.find("timestamp")->date();
    double seconds = stamp.secondsSince1970();
    EXPECT_EQ(seconds, std::floor(seconds));
    EXPECT_GE(stamp - started, 1.0) << "the window lasts the sample rate before it is stamped";
    EXPECT_LE(stamp, ended) << "the stamp never lies after the document";
    EXPECT_GE(*root.find("elapsed_ns")->signedInteger(), 1'000'000'000);
    ASSERT_NE(root.find("coalitions"), nullptr);
    // Our own process is read unless the reading ran out of time first (a sanitizer build on a
    // loaded machine), and then the document says how many it did not read.
    if (!listsProcess(root, ::getpid())) {
        const auto* scan = root.find("task_scan");
        ASSERT_NE(scan, nullptr) << "our process is missing and the document does not say so";
        const auto* notRead = scan->find("tasks_not_read");
        ASSERT_TRUE(notRead && notRead->isInteger());
        EXPECT_TRUE(notRead->unsignedIntegerValue() || *notRead->signedInteger() > 0);
    }
}

TEST(SamplerProgram, EachSampleIsADocumentOfItsOwn)
{
    auto run = runSampler({"--sample-rate", "200", "--sample-count", "2", "--samplers", "tasks"});
    ASSERT_EQ(run.status, 0) << run.errors;
    auto end = run.output.find('\0');
    ASSERT_NE(end, std::string::npos);
    auto first = readPropertyList(std::string_view(run.output).substr(0, end));
    auto second = readPropertyList(untilNul(std::string_view(run.output).substr(end + 1)));
    ASSERT_TRUE(first && second);
    EXPECT_GT(*second.value->find("timestamp")->date(), *first.value->find("timestamp")->date());
    EXPECT_EQ(first.value->find("coalitions"), nullptr);
    EXPECT_NE(first.value->find("tasks"), nullptr);
}

TEST(SamplerProgram, AWrongCommandLineIsAUsageErrorWithNothingWritten)
{
    auto run = runSampler({"--sample-rate", "1000", "--format", "text"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(run.output.empty());
    EXPECT_NE(run.errors.find("--format"), std::string::npos);
}

} // namespace
} // namespace jm
