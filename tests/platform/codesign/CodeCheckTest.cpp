/*
 * Checks that a program file, a bundle or a running process is accepted only when its identity
 * note, its file permissions and its tracing state satisfy a requirement text. The CODESIGN_ paths
 * name sample programs that differ in their notes. Tests of reading notes and of refusals run as
 * any user. Those that expect a pass use the ProtectedFolder fixture, which needs root and
 * installs copies whose owner and mode it controls. RunningFixture keeps one such copy alive while
 * its process is checked.
 */
#include "platform/codesign/CodeCheck.h"
#include "platform/codesign/IdentityNote.h"

#include "base/UniqueFd.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

// The identifier and team match the note in CODESIGN_RELEASE, and the last clause turns away debug
// builds. A sample with a different note therefore fails on a known clause.
const std::string appRequirement
    = "identifier \"com.velm.joulemarks\" and anchor apple generic and certificate "
      "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate "
      "leaf[subject.OU] = \"K9QZ4WD7LM\" and "
      "!(entitlement[\"com.apple.security.get-task-allow\"] exists)";

// Gives nullopt both for a file that cannot be opened and for one without a readable note. The
// descriptor closes on return.
std::optional<IdentityNote> noteOf(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd ? readIdentityNote(fd.get()) : std::nullopt;
}

TEST(IdentityNoteFile, TheBuildWritesWhatTheReaderReads)
{
    EXPECT_EQ(noteOf(CODESIGN_RELEASE), (IdentityNote {"com.velm.joulemarks", "K9QZ4WD7LM", false}));
    EXPECT_EQ(noteOf(CODESIGN_DEBUG), (IdentityNote {"com.velm.joulemarks", "K9QZ4WD7LM", true}));
    EXPECT_EQ(noteOf(CODESIGN_OTHER_TEAM), (IdentityNote {"com.velm.joulemarks", "ZZZZZZZZZZ", false}));
    EXPECT_EQ(noteOf(CODESIGN_WITHOUT_NOTE), std::nullopt);
}

TEST(IdentityNoteFile, BrokenFilesHaveNoNote)
{
    auto bytes = readSmallFile(CODESIGN_RELEASE, 64 << 20);
    ASSERT_TRUE(bytes);
    std::string folder = fs::temp_directory_path().string() + "/broken-notes-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder.data()));
    // Cut inside the headers, a text file, and an ELF header that claims a huge table.
    std::string wideTable = bytes->substr(0, 64);
    // In a 64-bit ELF header, bytes 56 and 57 hold the number of program headers. Both set to 0xff
    // claim 65535 entries, about 3.6 MB of table, in a file of 64 bytes.
    wideTable[56] = '\xff';
    wideTable[57] = '\xff';
    // The text file contains an identifier line, so a reader that merely searched the bytes for
    // one would be caught here.
    const std::pair<const char*, std::string> files[] = {
        {"cut", bytes->substr(0, 100)},
        {"text", "#!/bin/sh\necho identifier=com.velm.joulemarks\n"},
        {"empty", ""},
        {"wide-table", wideTable},
    };
    for (const auto& [name, content] : files) {
        std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(noteOf(path), std::nullopt) << name;
    }
    fs::remove_all(folder);
}

TEST(TracerStatus, ReadsTheTracerLine)
{
    // The result has three states: untraced, traced and unknown. A missing or unreadable line must
    // give unknown, because false would claim that nobody is tracing.
    EXPECT_EQ(tracedFromStatus("Name:\tx\nTracerPid:\t0\nUid:\t0\n"), false);
    EXPECT_EQ(tracedFromStatus("Name:\tx\nTracerPid:\t4711\n"), true);
    EXPECT_EQ(tracedFromStatus("Name:\tx\nUid:\t0\n"), std::nullopt);
    EXPECT_EQ(tracedFromStatus("TracerPid:\tmany\n"), std::nullopt);
    // This holds only while the test itself is not run under a debugger or another tracer.
    EXPECT_EQ(isProcessTraced(::getpid()), false);
    EXPECT_EQ(isProcessTraced(0), std::nullopt);
}

TEST(StaticCheck, AFileEveryoneCanReplaceNeverPasses)
{
    // The usual temporary folder is writable by everyone, so no note there can vouch for anything.
    std::string pattern = fs::temp_directory_path().string() + "/codesign-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    std::string copy = pattern + "/Joulemarks";
    // The copy carries the right note, so its location is the reason for the refusal.
    fs::copy_file(CODESIGN_RELEASE, copy);
    auto check = checkStaticCode(copy, appRequirement);
    EXPECT_FALSE(check);
    EXPECT_NE(check.failure.find("can be changed by a user"), std::string::npos) << check.failure;
    EXPECT_FALSE(checkStaticCode("relative/Joulemarks", appRequirement));
    fs::remove_all(pattern);
}

TEST(StaticCheck, AnUnknownClauseFailsBeforeAnyFileIsRead)
{
    auto check = checkStaticCode(CODESIGN_RELEASE, appRequirement + " or anchor apple generic");
    EXPECT_FALSE(check);
    // The message must blame the requirement's text; the file named is a release build whose note
    // would match.
    EXPECT_NE(check.failure.find("does not know"), std::string::npos) << check.failure;
}

// The checks that pass need a folder chain that only root can write.
class ProtectedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: needs root to make root-owned files that no user can change";
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/codesign-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        // Set as soon as the folder exists, so that TearDown removes it even if the check below
        // skips the test.
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        if (!isProtectedFromUsers(folder))
            GTEST_SKIP() << "skipped: " << folder << " lies below a folder that users can write";
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, and folder is still empty when SetUp stopped before
        // creating one.
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Copies a sample to a path below the folder, creating parents, so a name such as
    // "open/Joulemarks" works. The mode is set afterwards with chmod, which the umask does not
    // affect.
    std::string install(const char* source, const std::string& name, mode_t mode = 0755)
    {
        std::string path = folder + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A bundle whose Info.plist names `executable`.
    std::string makeBundle(const std::string& executable)
    {
        std::string bundle = folder + "/Joulemarks.app";
        // Comes first because it creates Contents, without which the plist could not be written.
        // The program is always called Joulemarks, so any other name in the plist points at
        // nothing.
        install(CODESIGN_RELEASE, "Joulemarks.app/Contents/Linux/Joulemarks");
        std::ofstream(bundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>"
            << executable << "</string></dict></plist>\n";
        return bundle;
    }

    std::string folder;
};

TEST_F(ProtectedFolder, OnlyAProtectedReleaseBuildWithTheRightNotePasses)
{
    std::string good = install(CODESIGN_RELEASE, "good");
    auto check = checkStaticCode(good, appRequirement);
    EXPECT_TRUE(check) << check.failure;

    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    std::string userOwned = install(CODESIGN_RELEASE, "user-owned");
    ASSERT_EQ(::chown(userOwned.c_str(), 1000, 1000), 0);
    // The file itself keeps mode 0755. Its folder is the problem: whoever can write there can swap
    // the file for another.
    std::string open = install(CODESIGN_RELEASE, "open/Joulemarks");
    ::chmod((folder + "/open").c_str(), 0777);
    std::string link = folder + "/link";
    fs::create_symlink(good, link);
    const char* changeable = "can be changed by a user";
    // The reason is a piece of the expected failure text. Checking it shows that a case was
    // refused for its own defect and not for some other one.
    const Case cases[] = {
        {"writable by everyone", install(CODESIGN_RELEASE, "writable", 0757), changeable},
        {"writable by its group", install(CODESIGN_RELEASE, "group-writable", 0775), changeable},
        {"owned by a user", userOwned, changeable},
        {"in a folder everyone can write", open, changeable},
        {"a symbolic link to a good file", link, "no regular file"},
        {"a debug build", install(CODESIGN_DEBUG, "debug"), "debug build"},
        {"another identifier", install(CODESIGN_OTHER_IDENTIFIER, "other-identifier"),
            "\"com.example.other\""},
        {"another team", install(CODESIGN_OTHER_TEAM, "other-team"), "\"ZZZZZZZZZZ\""},
        {"no note", install(CODESIGN_WITHOUT_NOTE, "without-note"), "no identity note"},
        {"missing", folder + "/missing", "does not exist"},
    };
    for (const auto& c : cases) {
        auto refused = checkStaticCode(c.path, appRequirement);
        EXPECT_FALSE(refused) << c.what;
        EXPECT_NE(refused.failure.find(c.reason), std::string::npos) << c.what << ": " << refused.failure;
    }
}

TEST_F(ProtectedFolder, ABundleStandsForItsMainExecutable)
{
    std::string bundle = makeBundle("Joulemarks");
    auto check = checkStaticCode(bundle, appRequirement);
    EXPECT_TRUE(check) << check.failure;

    ::chmod((bundle + "/Contents/Info.plist").c_str(), 0666);
    // The program is unchanged, but whoever edits the plist chooses which file the bundle stands
    // for.
    EXPECT_FALSE(checkStaticCode(bundle, appRequirement)) << "an Info.plist a user can change";

    // Writing over the old plist would keep its mode 0666, and the next refusal could come from
    // that instead of from the name.
    fs::remove_all(bundle);
    // Seen from Contents/Linux, this path leads back to the good program, so the refusal is about
    // the form of the name.
    EXPECT_FALSE(checkStaticCode(makeBundle("../Linux/Joulemarks"), appRequirement)) << "a path, not a name";
    fs::remove_all(bundle);
    EXPECT_FALSE(checkStaticCode(makeBundle("Missing"), appRequirement));
    fs::remove(bundle + "/Contents/Info.plist");
    EXPECT_FALSE(checkStaticCode(bundle, appRequirement)) << "no Info.plist";

    fs::create_directories(folder + "/Plain/Contents/Linux");
    EXPECT_FALSE(checkStaticCode(folder + "/Plain", appRequirement)) << "a folder that is no bundle";
}

// A program of the fixture's that runs until the test closes its standard input.
class RunningFixture {
public:
    explicit RunningFixture(const std::string& path)
    {
        int ends[2];
        // Close-on-exec keeps the child from inheriting the write end. If it held a copy, it would
        // never see its input end. The dup2 action below leaves the child's standard input open.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        input_.reset(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is put back to -1 for the destructor and for callers.
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
    }
    ~RunningFixture()
    {
        // Closing the pipe is what tells the program to finish, so it must precede the wait, which
        // would otherwise never return. The wait also reaps the child and starts again when a
        // signal interrupts it.
        input_.reset();
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        }
    }
    pid_t pid() const { return pid_; }

private:
    UniqueFd input_;
    pid_t pid_ = -1;
};

TEST_F(ProtectedFolder, ARunningProcessPassesOnlyAsTheVeryFileUntraced)
{
    std::string good = install(CODESIGN_RELEASE, "running");
    {
        RunningFixture process(good);
        ASSERT_GT(process.pid(), 0);
        auto check = checkRunningCode(process.pid(), appRequirement);
        EXPECT_TRUE(check) << check.failure;

        // PTRACE_SEIZE attaches without stopping the process, so it can still notice its input
        // closing and exit when the block ends.
        ASSERT_EQ(::ptrace(PTRACE_SEIZE, process.pid(), nullptr, nullptr), 0) << "cannot trace the fixture";
        auto traced = checkRunningCode(process.pid(), appRequirement);
        EXPECT_FALSE(traced);
        EXPECT_NE(traced.failure.find("traced"), std::string::npos) << traced.failure;
    }
    {
        RunningFixture process(good);
        ASSERT_GT(process.pid(), 0);
        // Replaced while it runs: the path now names another file than the one running.
        fs::remove(good);
        // Same path and same bytes, but a new file, so the refusal shows that file identity
        // counts. The old one is removed first because Linux refuses to write to a program that is
        // running.
        install(CODESIGN_RELEASE, "running");
        EXPECT_FALSE(checkRunningCode(process.pid(), appRequirement));
    }
    {
        std::string debug = install(CODESIGN_DEBUG, "running-debug");
        RunningFixture process(debug);
        ASSERT_GT(process.pid(), 0);
        EXPECT_FALSE(checkRunningCode(process.pid(), appRequirement));
    }
    // Neither value names a single process, and a failed spawn leaves -1 in RunningFixture.
    EXPECT_FALSE(checkRunningCode(0, appRequirement));
    EXPECT_FALSE(checkRunningCode(-1, appRequirement));
}

} // namespace
} // namespace jm::platform
