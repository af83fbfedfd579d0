// A history that cannot be opened or written: the model says so in its own sentences, changes no
// saved data, and collects again once the cause is gone.

#include "model/collection/CollectionFixture.h"

#include <fstream>
#include <iterator>

namespace jm::testing {
namespace {

// Each test spoils the history file in a different way, starts a model through the shared fixture
// and compares what the model publishes with the fixed sentences below. The fake clock drives it:
// `awaitSleeps` waits until the sampling loop has gone to sleep that many times, and
// `clock->wake()` releases it for another sample. Cases that stop the history from opening compare
// the folder byte for byte, while cases that break a later save compare sample counts and recorded
// events. Nearly every test then removes the cause and expects the same model to go on.
constexpr const char* openFailure = "Joulemarks could not open private history. No saved data was changed.";
constexpr const char* saveFailure = "The latest sample could not be saved. Existing history is unchanged.";

// A path that cannot be opened gives an empty string, so a missing file and an empty one look
// alike here.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool execute(const std::filesystem::path& path, const std::string& sql)
{
    sqlite3* database = nullptr;
    // The second call runs only if the open succeeded. SQLite normally hands back a connection
    // even when opening fails, so the close below is needed on both paths.
    bool done = sqlite3_open(path.c_str(), &database) == SQLITE_OK
        && sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(database);
    return done;
}

// Every file of the history folder with its bytes.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    // Directory order is unspecified; the map sorts by name, so two snapshots can be compared with
    // ==. A subfolder is recorded by name alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_directory() ? "(folder)" : contents(entry.path());
    return files;
}

class HistoryFailures : public CollectionTest {
protected:
    // Runs one model to one saved sample, leaving a real history behind.
    void saveOneSample()
    {
        makeModel().startCollection();
        ASSERT_TRUE(awaitSleeps(1));
        releaseModel();
        // Sleep requests are counted from the start of this list. Without the reset, the old
        // model's sleep would break the empty check in `expectOpenFailure` and satisfy the next
        // `awaitSleeps(1)` too early.
        clock->requests.clear();
    }

    // A start that cannot open the history ends in the sentence, which names the file and the
    // cause, and the unavailable state.
    void expectOpenFailure(const std::string& cause)
    {
        // The outcome arrives while the event loop turns, so wait for the message before checking
        // the rest.
        ASSERT_TRUE(spinUntil([&] { return shown().dashboardMessage.has_value(); }));
        std::string sentence = cause.empty() ? openFailure : std::string(openFailure) + " " + cause;
        EXPECT_EQ(shown().dashboardMessage, sentence);
        EXPECT_EQ(shown().bannerMessage, sentence);
        EXPECT_EQ(
            shown().collectionState, CollectionState::unavailable("Private history could not be opened"));
        EXPECT_FALSE(shown().dashboardLoading);
        // No sleep was requested, so the sampling loop never got as far as its first wait.
        EXPECT_TRUE(clock->requests.empty());
    }
};

TEST_F(HistoryFailures, aHistoryThatCannotBeOpenedIsLeftAsItIs)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::function<void()> mend; // none: it stays unusable
        std::string cause;
    };
    const std::string file = "The file " + historyPath.string();
    // The bytes of the corrupt case lack SQLite's file header, while the newer case is a valid
    // database that differs only in its version number.
    const Case cases[] = {
        {"corrupt", [&] { write(historyPath, std::string(8192, '\x5a')); },
            [&] { std::filesystem::remove(historyPath); },
            "SQLite reports the file " + historyPath.string()
                + " as damaged. To keep it and start afresh, quit Joulemarks, move that file and the files "
                  "beside it whose names begin the same way into another folder, and open Joulemarks again."},
        {"newer",
            [&] {
                std::filesystem::create_directories(historyPath.parent_path());
                ASSERT_TRUE(execute(historyPath, "CREATE TABLE t(x); PRAGMA user_version = 11;"));
            },
            nullptr, file + " was written by a newer Joulemarks version."},
        {"a folder in its place", [&] { std::filesystem::create_directories(historyPath); },
            [&] { std::filesystem::remove(historyPath); }, file + " is a folder."},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        std::error_code ignored;
        // Each case starts with no history folder, so nothing from the previous one can affect its
        // snapshot.
        std::filesystem::remove_all(historyPath.parent_path(), ignored);
        clock->requests.clear();
        item.spoil();
        // Taken after the spoiling, so the damage itself is part of what must survive. A journal
        // left beside the file would also show up as a difference.
        auto before = folderContents(historyPath.parent_path());

        auto& failing = makeModel();
        failing.startCollection();
        expectOpenFailure(item.cause);
        EXPECT_EQ(folderContents(historyPath.parent_path()), before);

        // Starting again opens the history anew.
        if (item.mend)
            item.mend();
        failing.startCollection();
        if (item.mend) {
            ASSERT_TRUE(awaitSleeps(1));
            EXPECT_EQ(shown().collectionState, CollectionState::starting());
            EXPECT_EQ(shown().bannerMessage, std::nullopt);
            EXPECT_EQ(history().sampleCount(), 1);
        } else {
            // A failed retry ends in the state the first attempt already left, so there is no new
            // value to wait for. Let loading end, then run the event loop a little longer before
            // comparing.
            spinUntil([&] { return !failing.published().dashboardLoading; });
            spinFor(0.2);
            EXPECT_EQ(
                shown().collectionState, CollectionState::unavailable("Private history could not be opened"));
            EXPECT_EQ(folderContents(historyPath.parent_path()), before);
        }
        releaseModel();
    }
}

TEST_F(HistoryFailures, aReadOnlyHistoryIsNotOpenedAndOpensOnceWritable)
{
    if (!hasPrivateMounts())
        GTEST_SKIP() << "skipped: needs a private mount namespace to make the history read-only";
    saveOneSample();
    auto folder = historyPath.parent_path().string();
    auto before = folderContents(folder);
    ScopedMount readOnly;
    // Binds the folder over itself read-only, which leaves the path and the saved bytes as they
    // were.
    ASSERT_TRUE(readOnly.bind(folder, folder, true));

    auto& failing = makeModel();
    failing.startCollection();
    // The folder itself cannot be made private on a read-only mount, before the file is reached.
    expectOpenFailure({});
    EXPECT_EQ(folderContents(folder), before);

    readOnly.undo();
    failing.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    // One sample from `saveOneSample` and one from the restarted model, which shows the old
    // history was continued and not replaced.
    EXPECT_EQ(history().sampleCount(), 2);
}

// Another writer holds the history: the save waits its time out without holding up this thread,
// fails, keeps what was saved, and the next sample saves with the gap recorded.
TEST_F(HistoryFailures, aLockedHistoryFailsTheSaveAndTheNextOneRecordsTheGap)
{
    auto& collecting = makeModel();
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(historyPath.c_str(), &writer), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    clock->wake();
    int turnsWhileLocked = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            ++turnsWhileLocked;
            return shown().collectionState == CollectionState::unavailable("History could not be updated");
        },
        30));
    // The event loop kept turning through the store's wait for the lock.
    EXPECT_GT(turnsWhileLocked, 50);
    EXPECT_EQ(shown().bannerMessage, saveFailure);
    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // The loop goes back to sleep after a failed save too, so this second sleep belongs to the
    // sample that was lost.
    ASSERT_TRUE(awaitSleeps(2));
    EXPECT_EQ(history().sampleCount(), 1);

    clock->wake();
    // Wait for the sleep as well as the row, since the row can be visible before the model has
    // published its new state.
    ASSERT_TRUE(spinUntil([&] { return history().sampleCount() == 2 && clock->isSleeping(); }));
    EXPECT_EQ(shown().collectionState, CollectionState::collecting());
    EXPECT_EQ(shown().bannerMessage, std::nullopt);
    auto events = history().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, "telemetryGap");
    EXPECT_EQ(events.back().detail, "A measured interval could not be saved");
    // The sample after the failure carries no duration: the lost interval is marked by the gap
    // event and not added to this sample.
    EXPECT_EQ(history().samples().back().duration, 0);
}

TEST_F(HistoryFailures, aFullDiskFailsTheSaveAndSavingResumesOnceThereIsRoom)
{
    if (!hasPrivateMounts())
        GTEST_SKIP() << "skipped: needs a private mount namespace for a small disk";
    ScopedMount smallDisk;
    // A small file system of its own makes the disk really run full without touching the
    // machine's.
    ASSERT_TRUE(smallDisk.tmpfs(dataFolder.string(), "size=3m,mode=0700"));
    auto& collecting = makeModel();
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    auto first = history().samples().front();

    // Take every free byte, then sample until a save needs one.
    auto filler = dataFolder / "filler";
    {
        std::ofstream fill(filler, std::ios::binary);
        std::string block(4096, 'x');
        // Writes blocks until the stream fails, which happens when the disk has no room left.
        while (fill.write(block.data(), std::streamsize(block.size())))
            ;
    }
    const auto failed = CollectionState::unavailable("History could not be updated");
    // Saves may still succeed in space the history files already hold, so the failing pass is not
    // known beforehand; 400 passes is the limit.
    for (int pass = 0; pass < 400 && shown().collectionState != failed; ++pass) {
        // `awaitSleeps` takes a running total, so the count is read before the wake: with 3 sleeps
        // so far, it waits for the 4th.
        std::size_t sleeps = clock->requests.size();
        clock->wake();
        ASSERT_TRUE(awaitSleeps(sleeps + 1));
    }
    ASSERT_EQ(shown().collectionState, failed);
    EXPECT_EQ(shown().bannerMessage, saveFailure);
    // Read only after the failure, because the number of saves that fitted varies. The sample
    // taken once there is room must add exactly one.
    std::int64_t kept = history().sampleCount();
    EXPECT_EQ(history().samples().front().timestamp, first.timestamp);

    std::filesystem::remove(filler);
    std::size_t sleeps = clock->requests.size();
    clock->wake();
    ASSERT_TRUE(awaitSleeps(sleeps + 1));
    EXPECT_EQ(shown().collectionState, CollectionState::collecting());
    EXPECT_EQ(shown().bannerMessage, std::nullopt);
    EXPECT_EQ(history().sampleCount(), kept + 1);
    EXPECT_EQ(history().events().back().detail, "A measured interval could not be saved");
}

} // namespace
} // namespace jm::testing
