// On a full disk a save fails with its sentence, loses nothing that was saved before, and works again
// once there is room. Runs on a small private disk of its own, which run-on-small-disk mounts and
// names as the last argument.
//
//   full_disk_test [GOOGLETEST-OPTIONS] FOLDER

#include "store/TelemetryStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace jm::testing {
namespace {

std::filesystem::path smallDisk;

constexpr int applicationsPerCapture = 40;
constexpr int processesPerApplication = 4;
// More than enough saves to outgrow a full disk's last free pages.
constexpr int longestFillingRun = 500;

// A capture of many rows, so that a few of them need fresh pages; numbered through the battery's
// minutes remaining.
SystemInterval bulkyCapture(std::int64_t number)
{
    SystemInterval interval;
    interval.timestamp = Date::fromUnixSeconds(1'750'000'000 + 30.0 * double(number));
    interval.uptime = 1000 + 30.0 * double(number);
    interval.duration = 30;
    interval.battery.powerSource = "AC Power";
    interval.battery.systemMinutesRemaining = number;
    interval.readableProcessCount = 100;
    interval.totalProcessCount = 100;
    for (int application = 0; application < applicationsPerCapture; ++application) {
        AppInterval app;
        app.key = "org.example.application-" + std::to_string(application);
        app.name = std::string(200, 'a') + std::to_string(application);
        app.modelVersion = 7;
        app.attributedShare = 0.01;
        for (int index = 0; index < processesPerApplication; ++index) {
            ProcessInterval process;
            process.key = {application * 10 + index + 1, std::uint64_t(number)};
            process.name = std::string(200, 'p') + std::to_string(index);
            process.cpuSeconds = 0.5;
            process.activeSeconds = 0.5;
            app.cpuSeconds += 0.5;
            app.processes.push_back(process);
        }
        app.processCount = processesPerApplication;
        interval.apps.push_back(app);
        interval.attributedShare += app.attributedShare;
    }
    interval.unallocatedShare = 1 - interval.attributedShare;
    interval.event = SessionEvent {SessionEventType::wake, interval.timestamp, interval.uptime, "wake"};
    return interval;
}

// Takes every free byte of the disk into one file.
void fillDisk(const std::filesystem::path& filler)
{
    int descriptor = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    std::vector<char> block(4096, 'x');
    while (true) {
        ssize_t written = ::write(descriptor, block.data(), block.size());
        if (written <= 0) {
            EXPECT_EQ(errno, ENOSPC);
            break;
        }
    }
    ::close(descriptor);
}

std::int64_t integerOf(Database& database, const std::string& sql)
{
    auto query = database.prepare(sql, "check");
    return query.next() ? query.integer(0) : -1;
}

// Every listed capture is stored whole, nothing else is, and the file is sound.
void expectExactly(Database& database, const std::vector<std::int64_t>& saved)
{
    auto check = database.prepare("PRAGMA integrity_check;", "check");
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.text(0), "ok");
    EXPECT_EQ(integerOf(database, "SELECT COUNT(*) FROM system_samples;"), std::int64_t(saved.size()));
    EXPECT_EQ(integerOf(database, "SELECT COUNT(*) FROM session_events;"), std::int64_t(saved.size()));
    for (std::int64_t number : saved) {
        auto rows = database.query("SELECT (SELECT COUNT(*) FROM app_samples WHERE sample_id = s.id), "
                                   "(SELECT COUNT(*) FROM process_samples WHERE sample_id = s.id) "
                                   "FROM system_samples s WHERE system_minutes_remaining = ?;",
            "check", number);
        ASSERT_TRUE(rows.next()) << "capture " << number << " is missing";
        EXPECT_EQ(rows.integer(0), applicationsPerCapture) << "capture " << number;
        EXPECT_EQ(rows.integer(1), applicationsPerCapture * processesPerApplication) << "capture " << number;
    }
}

TEST(FullDisk, aSaveFailsWithItsSentenceLosesNothingAndWorksAgainWithRoom)
{
    auto path = smallDisk / "Joulemarks.sqlite";
    auto filler = smallDisk / "filler";
    std::vector<std::int64_t> saved;
    std::int64_t number = 0;
    auto store = std::make_unique<TelemetryStore>(path);
    for (; number < 5; ++number) {
        store->save(bulkyCapture(number));
        saved.push_back(number);
    }

    fillDisk(filler);
    std::optional<TelemetryStoreError> failure;
    for (int attempt = 0; attempt < longestFillingRun && !failure; ++attempt, ++number) {
        try {
            store->save(bulkyCapture(number));
            saved.push_back(number);
        } catch (const TelemetryStoreError& error) {
            failure = error;
        }
    }
    ASSERT_TRUE(failure) << "no save failed on the full disk";
    std::cout << "the save failed after " << saved.size() << " saves: " << failure->errorDescription()
              << "\n";
    EXPECT_EQ(failure->errorDescription(),
        "Joulemarks could not update its private history. Your existing history is unchanged.");
    expectExactly(store->database(), saved);

    // The same store goes on once there is room; so does one opened afresh.
    std::filesystem::remove(filler);
    ++number;
    EXPECT_TRUE(store->save(bulkyCapture(number)));
    saved.push_back(number);
    expectExactly(store->database(), saved);
    store.reset();
    store = std::make_unique<TelemetryStore>(path);
    expectExactly(store->database(), saved);
}

} // namespace
} // namespace jm::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: full_disk_test [GOOGLETEST-OPTIONS] FOLDER-ON-A-SMALL-DISK\n";
        return 2;
    }
    jm::testing::smallDisk = argv[1];
    return RUN_ALL_TESTS();
}
