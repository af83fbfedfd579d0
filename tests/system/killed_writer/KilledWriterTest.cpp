// A writer killed with SIGKILL at random moments, 200 times over, on one history file: after each
// kill the file passes SQLite's integrity check, holds every save the writer had reported as
// returned, and holds no part of a save that did not complete. The moments come from a seeded
// generator whose seed is printed; JOULEMARKS_KILL_SEED repeats a run.

#include "store/EnhancedPayload.h"
#include "store/StoreFixture.h"
#include "store/TelemetryStore.h"
#include "system/killed_writer/WriterCaptures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace jm::testing {
namespace {

using namespace std::chrono_literals;

constexpr int runs = 200;
// The kill moments reach at least this far, and three times as far as a writer took to report its
// first save, so that a slow build (a sanitizer's) or a busy machine still sees saves complete.
constexpr int shortestLongestLifeMilliseconds = 50;
constexpr std::int64_t numbersPerRun = 1'000'000;

// A running writer and the read end of its standard output.
struct Writer {
    pid_t pid = -1;
    int output = -1;
};

Writer startWriter(const std::filesystem::path& database, std::int64_t firstNumber)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::string first = std::to_string(firstNumber);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Never outlive the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(ends[1], STDOUT_FILENO);
        ::execl(
            JOULEMARKS_CAPTURE_WRITER, JOULEMARKS_CAPTURE_WRITER, database.c_str(), first.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(ends[1]);
    if (pid < 0)
        throw std::runtime_error("fork");
    return {pid, ends[0]};
}

void readAvailable(int descriptor, std::string& into, int timeoutMilliseconds)
{
    pollfd wait {descriptor, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMilliseconds) != 1)
        return;
    char buffer[4096];
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0)
        into.append(buffer, std::size_t(count));
}

struct Ending {
    std::vector<std::int64_t> reported;
    int status = 0;
};

// Lets the writer run for the given time, kills it, and gathers every number it reported. Only
// whole lines count: a number cut off by the kill was not reported.
Ending killAfter(Writer writer, std::chrono::milliseconds life)
{
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + life;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        readAvailable(writer.output, output, int(left.count()));
    }
    ::kill(writer.pid, SIGKILL);
    Ending ending;
    ::waitpid(writer.pid, &ending.status, 0);
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(writer.output, buffer, sizeof buffer)) > 0)
        output.append(buffer, std::size_t(count));
    ::close(writer.output);
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        ending.reported.push_back(std::stoll(output.substr(start, end - start)));
    return ending;
}

// How long a writer takes from its start until it reports its first save, on a history of its own.
std::chrono::milliseconds timeToFirstSave(const std::filesystem::path& database)
{
    auto started = std::chrono::steady_clock::now();
    Writer writer = startWriter(database, 0);
    std::string output;
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() - started < 30s)
        readAvailable(writer.output, output, 100);
    auto took
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ::kill(writer.pid, SIGKILL);
    ::waitpid(writer.pid, nullptr, 0);
    ::close(writer.output);
    return took;
}

// The middle of three such times: one start that met a moment's load elsewhere would otherwise let
// every writer run several times as long, and the history grow as many times as large.
std::chrono::milliseconds typicalTimeToFirstSave(const std::filesystem::path& folder)
{
    std::vector<std::chrono::milliseconds> times;
    for (int start = 0; start < 3; ++start)
        times.push_back(timeToFirstSave(folder / ("first-" + std::to_string(start) + ".sqlite")));
    std::sort(times.begin(), times.end());
    return times[1];
}

std::uint64_t chosenSeed()
{
    if (const char* given = std::getenv("JOULEMARKS_KILL_SEED"))
        return std::stoull(given);
    return std::random_device()();
}

// What the checks have already seen, so each check reads only what is new: the history grows with
// every run, and checks that read all of it each time would take as many times longer.
struct Progress {
    std::int64_t lastSampleID = 0;
    std::int64_t lastEventID = 0;
    std::int64_t lastApplicationRow = 0;
    std::int64_t lastProcessRow = 0;
    std::int64_t samples = 0;
    std::int64_t reported = 0;
};

void expectIntegrity(Database& database)
{
    auto check = database.prepare("PRAGMA integrity_check;", "check");
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.text(0), "ok");
    EXPECT_FALSE(check.next());
}

// Every sample saved since the last check has every row its number calls for. Gathers the numbers
// of those samples.
void expectWholeSamples(Database& database, Progress& progress, std::vector<std::int64_t>& numbers)
{
    auto samples
        = database.query("SELECT id, system_minutes_remaining, enhanced_payload, "
                         "(SELECT COUNT(*) FROM app_samples WHERE sample_id = s.id), "
                         "(SELECT COUNT(*) FROM process_samples WHERE sample_id = s.id), "
                         "(SELECT COUNT(*) FROM session_events WHERE id > ? AND detail = 'capture ' || "
                         "s.system_minutes_remaining) FROM system_samples s WHERE id > ? ORDER BY id;",
            "check", progress.lastEventID, progress.lastSampleID);
    while (samples.next()) {
        std::int64_t number = samples.integer(1);
        numbers.push_back(number);
        SCOPED_TRACE("capture " + std::to_string(number));
        EXPECT_EQ(samples.integer(3), applicationCount(number));
        EXPECT_EQ(samples.integer(4), processRowCount(number));
        EXPECT_EQ(samples.integer(5), hasEvent(number) ? 1 : 0);
        if (hasEnhancedSnapshot(number)) {
            auto snapshot = decodeEnhancedPayload(samples.blob(2));
            ASSERT_EQ(snapshot.processes.size(), 1u);
            EXPECT_EQ(snapshot.processes[0].name, taskName(number));
        } else {
            EXPECT_TRUE(samples.isNull(2));
        }
        progress.lastSampleID = samples.integer(0);
        ++progress.samples;
    }
}

// The rows of the table added since the last check (rows only ever get added here, each above the
// highest before it) whose sample is not stored; moves `lastRow` on to the highest.
std::int64_t orphanedRows(Database& database, const std::string& table, std::int64_t& lastRow)
{
    auto query = database.query("SELECT COUNT(*), MAX(rowid) FROM " + table
            + " r WHERE rowid > ? AND NOT EXISTS (SELECT 1 FROM system_samples WHERE id = r.sample_id);",
        "check", lastRow);
    EXPECT_TRUE(query.next());
    auto latest = database.query("SELECT MAX(rowid) FROM " + table + ";", "check");
    if (latest.next() && !latest.isNull(0))
        lastRow = latest.integer(0);
    return query.integer(0);
}

// No row outlives or precedes its sample: no application, process or event row of a save that did
// not complete. A run's numbers are its own, so its events can match only the samples it saved,
// those after `samplesBefore`.
void expectNoPartialSaves(Database& database, Progress& progress, std::int64_t samplesBefore)
{
    EXPECT_EQ(orphanedRows(database, "app_samples", progress.lastApplicationRow), 0);
    EXPECT_EQ(orphanedRows(database, "process_samples", progress.lastProcessRow), 0);
    auto events = database.query("SELECT id, detail, (SELECT COUNT(*) FROM system_samples WHERE id > ? AND "
                                 "'capture ' || system_minutes_remaining = e.detail) FROM session_events e "
                                 "WHERE id > ? ORDER BY id;",
        "check", samplesBefore, progress.lastEventID);
    while (events.next()) {
        EXPECT_EQ(events.integer(2), 1) << events.text(1);
        progress.lastEventID = events.integer(0);
    }
}

// Each save the writer reported is stored once. Its numbers are its run's alone, so only the
// samples saved since the last check can hold them; reading just those keeps each check as short
// as the run it checks, however long the history has grown.
void expectReported(
    std::vector<std::int64_t> stored, const std::vector<std::int64_t>& reported, Progress& progress)
{
    std::sort(stored.begin(), stored.end());
    for (std::int64_t number : reported) {
        auto [first, last] = std::equal_range(stored.begin(), stored.end(), number);
        EXPECT_EQ(last - first, 1) << "reported capture " << number;
    }
    progress.reported += std::int64_t(reported.size());
}

TEST(KilledWriter, theHistoryKeepsEveryReturnedSaveAndNoPartOfAnother)
{
    TemporaryFolder folder;
    auto path = folder / "Joulemarks.sqlite";
    auto seed = chosenSeed();
    std::cout << "kill moments from seed " << seed << " (JOULEMARKS_KILL_SEED=" << seed << " repeats them)"
              << std::endl;
    std::mt19937_64 generator(seed);
    int longest
        = std::max(shortestLongestLifeMilliseconds, 3 * int(typicalTimeToFirstSave(folder.path()).count()));
    std::cout << "kill moments up to " << longest << " ms" << std::endl;
    std::uniform_int_distribution<int> life(0, longest);
    Progress progress;
    int runsWithoutSave = 0;
    for (int run = 0; run < runs && !::testing::Test::HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of seed " + std::to_string(seed));
        auto ending
            = killAfter(startWriter(path, run * numbersPerRun), std::chrono::milliseconds(life(generator)));
        ASSERT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGKILL)
            << "the writer ended by itself, status " << ending.status;
        if (ending.reported.empty())
            ++runsWithoutSave;
        TelemetryStore store(path);
        auto& database = store.database();
        expectIntegrity(database);
        std::vector<std::int64_t> stored;
        std::int64_t samplesBefore = progress.lastSampleID;
        expectWholeSamples(database, progress, stored);
        expectNoPartialSaves(database, progress, samplesBefore);
        expectReported(std::move(stored), ending.reported, progress);
    }
    std::cout << runs << " kills; " << progress.reported << " saves reported, " << progress.samples
              << " samples stored, " << runsWithoutSave
              << " writers killed before their first save returned\n";
    EXPECT_GT(progress.reported, 0);
}

} // namespace
} // namespace jm::testing
