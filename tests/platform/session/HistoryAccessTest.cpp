/*
 * Checks how the history's folder and lock file are secured, first by calling the functions in
 * this process and then by running real copies of a program. The in-process tests prepare a
 * scratch support folder, sometimes with an obstacle in it, and compare the outcome, the failure
 * sentence and the modes on disk. A lock lasts as long as the descriptor in the returned access
 * object, so that object must stay alive while exclusion is being checked. Environment changes
 * affect the whole process and are undone by scope, whereas the copies get their folders through
 * an environment list of their own.
 */
#include "SessionFixtures.h"

#include "platform/session/HistoryAccess.h"

#include "base/Paths.h"
#include "platform/UserHome.h"
#include "platform/session/UserFolders.h"

#include <pwd.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace jm::platform {
namespace {

using testing::modeOf;
using testing::ScratchFolder;

// Probes the lock by opening the file anew and trying flock without waiting. flock ties a lock to
// the open file description, so the probe competes even with a holder in this process. A probe
// that succeeds gives the lock up again when its descriptor closes on return. False can also mean
// that the file could not be opened.
bool lockIsFree(const std::string& path)
{
    UniqueFd other(openExclusiveLockFile(path));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(HistoryAccess, firstStartCreatesAPrivateFolderAndHoldsTheLock)
{
    ScratchFolder scratch;
    // Neither data nor share exists yet, so both have to be created on the way to the Joulemarks
    // folder.
    std::string support = scratch / "data/share";
    auto access = secureHistoryAccess(support);
    ASSERT_EQ(access.outcome, HistoryAccess::Outcome::locked);
    EXPECT_FALSE(access.failureMessage);
    EXPECT_EQ(modeOf(scratch / "data"), 0700u);
    EXPECT_EQ(modeOf(support + "/Joulemarks"), 0700u);
    std::string lock = support + "/Joulemarks/Joulemarks.lock";
    EXPECT_EQ(modeOf(lock), 0600u);

    // A second descriptor of the same file, even in this process, cannot take the lock.
    UniqueFd second(openExclusiveLockFile(lock));
    // Opening succeeds while the lock is held: the opener hands out a descriptor, and flock
    // decides who has the lock.
    ASSERT_TRUE(second);
    // Without LOCK_NB this would hang, because the holder is this very test.
    EXPECT_NE(::flock(second.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(secureHistoryAccess(support).outcome, HistoryAccess::Outcome::heldElsewhere);

    access.lock.reset();
    EXPECT_TRUE(lockIsFree(lock));
}

TEST(HistoryAccess, modesOfAnEarlierRunAreNarrowedWhereTheRulesSaySo)
{
    ScratchFolder scratch;
    std::string folder = scratch / "Joulemarks";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask; with 077 the folder would start at 0700 and show no
    // narrowing. chmod sets 0755 exactly.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::string lock = folder + "/Joulemarks.lock";
    // A marker byte: an open that truncated the file would lose it, and the read at the end would
    // give end of file.
    std::ofstream(lock).put('x');
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);

    auto access = secureHistoryAccess(scratch.path().string());
    ASSERT_EQ(access.outcome, HistoryAccess::Outcome::locked);
    EXPECT_EQ(modeOf(lock), 0600u);
    // The lock keeps the folder as it found it; opening the history narrows it.
    EXPECT_EQ(modeOf(folder), 0755u);
    // Besides building the path, this call narrows the folder from 0755 to 0700, so the folder's
    // old mode has to be checked before it.
    EXPECT_EQ(historyDatabasePath(scratch.path().string()), folder + "/Joulemarks.sqlite");
    EXPECT_EQ(modeOf(folder), 0700u);
    // The lock file's contents are never touched.
    std::ifstream in(lock);
    EXPECT_EQ(in.get(), 'x');
}

TEST(HistoryAccess, aFolderThatCannotBeHadGivesTheFolderSentence)
{
    ScratchFolder scratch;
    auto none = secureHistoryAccess(std::nullopt);
    EXPECT_EQ(none.outcome, HistoryAccess::Outcome::failed);
    EXPECT_EQ(none.failureMessage, historyFolderFailure);
    // The same missing folder is reported in two ways: as an outcome with a sentence by the lock,
    // as an exception here.
    EXPECT_THROW(historyDatabasePath(std::nullopt), std::system_error);

    // A regular file already has the name, so the folder can be neither created nor used.
    std::ofstream(scratch / "Joulemarks") << "a file where the folder belongs";
    auto blocked = secureHistoryAccess(scratch.path().string());
    EXPECT_EQ(blocked.failureMessage, historyFolderFailure);
    EXPECT_THROW(historyDatabasePath(scratch.path().string()), std::system_error);
}

// Sets (or, for none, removes) an environment variable for the scope, and puts it back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : name_(name)
    {
        // The old text is copied, since the setenv below may invalidate what getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Keeps the pointer without copying the text, so the name must outlive the object, as a string
    // literal does.
    const char* name_;
    // Empty if the variable was unset, which makes the destructor remove it instead of leaving it
    // set to an empty text.
    std::optional<std::string> old_;
};

TEST(HistoryAccess, aDataFolderAnotherUserCanWriteIsRefusedAndNoHomeMeansTheUserDatabases)
{
    ScratchFolder scratch;
    std::string shared = scratch / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    {
        ScopedVariable dataHome("XDG_DATA_HOME", shared);
        EXPECT_EQ(applicationSupportFolder(), shared);
        ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
        // The path is the same as two lines up and the variable has not changed; the new mode
        // alone turns the answer into none.
        EXPECT_EQ(applicationSupportFolder(), std::nullopt);
        EXPECT_EQ(secureHistoryAccess(applicationSupportFolder()).failureMessage, historyFolderFailure);
        // The refusal comes before anything is created inside the shared folder.
        EXPECT_FALSE(modeOf(shared + "/Joulemarks"));
    }
    passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir);
    // An unset HOME and a relative one must both fall back to the home folder in the user
    // database.
    for (const std::optional<std::string>& home :
        {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        ScopedVariable unsetHome("HOME", home);
        ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(homeFolder(), standardizePath(entry->pw_dir));
    }
}

// Whatever stands in the lock's place, the opener refuses it, never follows a link and never waits
// on a pipe.
TEST(HistoryAccess, onlyAPlainOwnFileWithOneLinkServesAsTheLock)
{
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. They return void,
        // as ASSERT_EQ requires of the function it stands in.
        void (*plant)(const std::string& lock, const std::string& other);
    };
    const Case cases[] = {
        {"link to a file",
            [](const std::string& lock, const std::string& other) {
                std::ofstream(other) << "precious";
                ASSERT_EQ(::symlink(other.c_str(), lock.c_str()), 0);
            }},
        {"dangling link",
            [](const std::string& lock, const std::string& other) {
                // The target is not created here, so an open that followed the link with O_CREAT
                // would bring it into being.
                ASSERT_EQ(::symlink(other.c_str(), lock.c_str()), 0);
            }},
        {"second hard link",
            [](const std::string& lock, const std::string& other) {
                std::ofstream(other) << "precious";
                // A hard link looks like a plain file of the same user; its link count of 2 is
                // what gives it away.
                ASSERT_EQ(::link(other.c_str(), lock.c_str()), 0);
            }},
        {"named pipe",
            [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"folder",
            [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
    };
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        ScratchFolder scratch;
        std::string folder = scratch / "Joulemarks";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::string lock = folder + "/Joulemarks.lock";
        std::string other = scratch / "other";
        plant(lock, other);
        // Holds no mode where the plant made no other file, so the one comparison at the end
        // catches a target that was created as well as one whose mode changed.
        auto before = modeOf(other);

        EXPECT_EQ(openExclusiveLockFile(lock), -1);
        auto access = secureHistoryAccess(scratch.path().string());
        EXPECT_EQ(access.outcome, HistoryAccess::Outcome::failed);
        EXPECT_EQ(access.failureMessage, historyLockFileFailure);
        // A link's target is neither created nor changed.
        EXPECT_EQ(modeOf(other), before);
    }
}

TEST(HistoryAccess, aLockFileOfAnotherUserIsRefused)
{
    if (!testing::runningAsRoot())
        GTEST_SKIP() << "skipped: handing the lock file to another user needs root";
    ScratchFolder scratch;
    std::string folder = scratch / "Joulemarks";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string lock = folder + "/Joulemarks.lock";
    std::ofstream(lock).flush();
    ASSERT_EQ(::chown(lock.c_str(), testing::nobodyId, testing::nobodyId), 0);
    // Root can open the file whatever its mode, so the refusal has to come from the check of its
    // owner.
    EXPECT_EQ(openExclusiveLockFile(lock), -1);
    EXPECT_EQ(secureHistoryAccess(scratch.path().string()).failureMessage, historyLockFileFailure);
}

// Real copies of the program's start, with their own data and runtime folders.
class Copies : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the runtime folder is made in advance; the data folder is left to the copy or to
        // the test that needs something planted in it.
        ASSERT_EQ(::mkdir((scratch_ / "run").c_str(), 0700), 0);
        // The slash binds tighter than the plus, so the path is joined first and then appended to
        // the variable's name.
        environment_ = {"XDG_DATA_HOME=" + scratch_ / "data", "XDG_RUNTIME_DIR=" + scratch_ / "run"};
    }

    // The patience is passed on as the copy's last argument. The test with two copies keeps the
    // default of 10, and those that run a lone copy pass 0.
    bool start(testing::RunningProgram& copy, int patienceSeconds = 10)
    {
        return copy.start({JOULEMARKS_INSTANCE_COPY, std::to_string(patienceSeconds)}, environment_);
    }

    ScratchFolder scratch_;
    std::vector<std::string> environment_;
};

TEST_F(Copies, twoStartedTogetherOneRunsAndTheOtherRaisesItAndExits)
{
    // Several rounds, since which copy wins, and how far the winner has got, varies.
    for (int round = 0; round < 5; ++round) {
        // The rounds share one scratch folder, so later ones start on whatever the earlier copies
        // left there.
        SCOPED_TRACE(round);
        testing::RunningProgram one;
        testing::RunningProgram two;
        ASSERT_TRUE(start(one));
        ASSERT_TRUE(start(two));
        auto [firstStatus, firstOutput] = one.finish();
        auto [secondStatus, secondOutput] = two.finish();
        EXPECT_EQ(firstStatus, 0);
        EXPECT_EQ(secondStatus, 0);
        std::string outputs[] = {firstOutput, secondOutput};
        // Sorting removes the question of who won: the winner's text starts with f and comes
        // before the loser's s.
        std::sort(std::begin(outputs), std::end(outputs));
        // The winner's second line shows that the other copy's request reached it before it
        // exited.
        EXPECT_EQ(outputs[0], "first\nraised\n");
        EXPECT_EQ(outputs[1], "second\n");
    }
    // The folder and the channel are still there after the copies have exited, and both are closed
    // to other users.
    EXPECT_EQ(modeOf(scratch_ / "run/joulemarks"), 0700u);
    EXPECT_EQ(modeOf(scratch_ / "run/joulemarks/raise-channel"), 0600u);
}

TEST_F(Copies, aLinkOrPipeInTheLocksPlaceOpensTheWindowWithTheSentence)
{
    // Both folders are made here because the link must be in place before the copy starts.
    ASSERT_EQ(::mkdir((scratch_ / "data").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((scratch_ / "data/Joulemarks").c_str(), 0700), 0);
    std::string lock = scratch_ / "data/Joulemarks/Joulemarks.lock";
    std::string expected = std::string("unavailable\t") + historyLockFileFailure + "\n";

    ASSERT_EQ(::symlink((scratch_ / "elsewhere").c_str(), lock.c_str()), 0);
    testing::RunningProgram linked;
    ASSERT_TRUE(start(linked, 0));
    // The copy still exits with 0 and prints the sentence, so an unusable lock does not end it
    // with an error.
    EXPECT_EQ(linked.finish(), std::make_pair(0, expected));
    EXPECT_FALSE(modeOf(scratch_ / "elsewhere"));

    // The link has to go first, as mkfifo fails on a name that is already taken.
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    auto started = std::chrono::steady_clock::now();
    testing::RunningProgram piped;
    ASSERT_TRUE(start(piped, 0));
    EXPECT_EQ(piped.finish(), std::make_pair(0, expected));
    // Nobody writes to the pipe: a blocking open would never have returned.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
} // namespace jm::platform
