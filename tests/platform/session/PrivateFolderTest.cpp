/*
 * Tests a private folder and the raise channel that lives in one. Every test works inside a fresh
 * scratch folder and judges results from outside: permission bits, file contents, returned
 * sentences, and whether a socket has something to read. The folder tests open, narrow, refuse and
 * write; the channel tests share a fixture that opens the folder first, because both the listener
 * and the request are handed it. Checks that need a second user run only as root, since only root
 * may give files away.
 */
#include "SessionFixtures.h"

#include "platform/session/PrivateFolder.h"
#include "platform/session/RaiseChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace jm::platform {
namespace {

using testing::modeOf;
using testing::ScratchFolder;

// Follows links, so it cannot tell a file from a link to one; modeOf, which does not follow,
// settles that. A missing file reads as an empty string.
std::string contentsOf(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(PrivateFolder, isCreatedPrivateAndAnOwnWiderOneIsNarrowed)
{
    ScratchFolder scratch;
    std::string path = scratch / "mine";
    auto created = PrivateFolder::open(path);
    ASSERT_TRUE(created.folder) << created.error;
    EXPECT_EQ(created.folder->path(), path);
    EXPECT_EQ(modeOf(path), 0700u);

    // The folder now exists, so the second open takes the path for a folder already there: 0755
    // has to come back as 0700.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_TRUE(PrivateFolder::open(path).folder);
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(PrivateFolder, refusesALinkAFileAndAMissingParent)
{
    ScratchFolder scratch;
    std::string real = scratch / "real";
    // The target is a proper 0700 folder, so the link itself is the only possible ground for
    // refusal.
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* reason;
    };
    std::string link = scratch / "link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    std::string file = scratch / "file";
    std::ofstream(file) << "x";
    // The first two paths exist but are the wrong kind of thing; the third has no parent. Each
    // sentence must match in full, path included.
    for (const auto& [path, reason] : {Case {link, "is a symbolic link"}, Case {file, "is not a folder"},
             Case {scratch / "missing/inner", "cannot be created"}}) {
        auto opened = PrivateFolder::open(path);
        EXPECT_FALSE(opened.folder) << path;
        EXPECT_EQ(
            opened.error, "The private folder " + path + " " + reason + ", so Joulemarks does not use it.");
    }
    // A refusal must leave no trace: the file keeps its text, and the missing parent is not
    // created on the way to "inner". modeOf gives nothing only for a path that does not exist.
    EXPECT_EQ(contentsOf(file), "x");
    EXPECT_FALSE(modeOf(scratch / "missing"));
}

TEST(PrivateFolder, refusesAnotherUsersFolderAndLeavesItAsItIs)
{
    if (!testing::runningAsRoot())
        GTEST_SKIP() << "skipped: handing a folder to another user needs root";
    ScratchFolder scratch;
    std::string planted = scratch / "planted";
    ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask (0777 under 022 becomes 0755), so chmod sets the
    // exact bits compared at the end.
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    ASSERT_EQ(::chown(planted.c_str(), testing::nobodyId, testing::nobodyId), 0);
    auto opened = PrivateFolder::open(planted);
    EXPECT_FALSE(opened.folder);
    EXPECT_EQ(opened.error,
        "The private folder " + planted + " belongs to another user, so Joulemarks does not use it.");
    // Root could narrow this folder, so the unchanged 0777 shows that ownership is judged before
    // the mode is touched.
    EXPECT_EQ(modeOf(planted), 0777u);
}

TEST(PrivateFolder, temporaryFolderIsInTheRuntimeFolderOnlyWhenThatIsPrivate)
{
    ScratchFolder scratch;
    std::string shared = scratch / "tmp";
    // The fallback sits in a folder shared by all users, so its name ends in the effective user
    // id, for example "-1000", to keep users apart.
    std::string fallback = shared + "/joulemarks-" + std::to_string(::geteuid());
    std::string runtime = scratch / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(privateTemporaryFolderPath(runtime, shared), runtime + "/joulemarks");
    EXPECT_EQ(privateTemporaryFolderPath(std::nullopt, shared), fallback);
    EXPECT_EQ(privateTemporaryFolderPath(scratch / "no-such-folder", shared), fallback);
    // Still the same folder and owner; the bits for others alone must turn the answer to the
    // fallback.
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    EXPECT_EQ(privateTemporaryFolderPath(runtime, shared), fallback);
    if (testing::runningAsRoot()) {
        // Back to 0700 first, so that the foreign owner is the only thing wrong in the next check.
        ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chown(runtime.c_str(), testing::nobodyId, testing::nobodyId), 0);
        EXPECT_EQ(privateTemporaryFolderPath(runtime, shared), fallback);
    }
}

TEST(PrivateFolder, atomicWriteReplacesWhatStandsThereAndNeverWritesThroughALink)
{
    ScratchFolder scratch;
    std::string path = scratch / "private";
    auto opened = PrivateFolder::open(path);
    ASSERT_TRUE(opened.folder);
    const auto& folder = *opened.folder;
    std::string report = path + "/report.txt";

    ASSERT_TRUE(folder.writeFileAtomically("report.txt", "PASS\tfirst"));
    EXPECT_EQ(contentsOf(report), "PASS\tfirst");
    EXPECT_EQ(modeOf(report), 0600u);
    // The name is already taken by the first report, so this write has to replace it whole.
    ASSERT_TRUE(folder.writeFileAtomically("report.txt", "FAIL\tsecond"));
    EXPECT_EQ(contentsOf(report), "FAIL\tsecond");

    std::string victim = scratch / "victim";
    std::ofstream(victim) << "untouched";
    // Puts a link where the report stood. A write that opened the name in place would follow it
    // and overwrite the victim.
    ASSERT_EQ(::unlink(report.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), report.c_str()), 0);
    ASSERT_TRUE(folder.writeFileAtomically("report.txt", "PASS\tthird"));
    EXPECT_EQ(contentsOf(victim), "untouched");
    EXPECT_EQ(contentsOf(report), "PASS\tthird");
    EXPECT_EQ(modeOf(report), 0600u); // a file now, no longer the link

    // Only a plain name inside the folder is accepted: empty, the two dot names and anything with
    // a slash are refused. "../escape" would otherwise land beside the folder, which the next
    // check rules out.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"})
        EXPECT_FALSE(folder.writeFileAtomically(bad, "x")) << bad;
    EXPECT_FALSE(modeOf(scratch / "escape"));
    // Nothing but the report is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path))
        ++entries;
    // A temporary file left by one of the three writes, or a file made for a refused name, would
    // raise the count above 1.
    EXPECT_EQ(entries, 1);
}

// A private folder the tests listen in.
class RaiseChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
        // folder_ without asking again.
        auto opened = PrivateFolder::open(scratch_ / "private");
        ASSERT_TRUE(opened.folder) << opened.error;
        folder_.emplace(std::move(*opened.folder));
    }

    // A zero timeout makes poll return at once, so this tells what is waiting now without delaying
    // the test.
    static bool readable(int fd)
    {
        pollfd watched {fd, POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1;
    }

    // Declared before folder_, so it is destroyed after it and the files go only once the folder
    // object is gone.
    ScratchFolder scratch_;
    std::optional<PrivateFolder> folder_;
};

TEST_F(RaiseChannel, aRequestOfTheSameUserReachesTheListener)
{
    auto listener = RaiseListener::listen(*folder_);
    ASSERT_TRUE(listener);
    EXPECT_FALSE(readable(listener->descriptor()));
    // Draining an empty channel must return false at once rather than wait for a message.
    EXPECT_FALSE(listener->drainRequests());

    EXPECT_TRUE(requestRaise(*folder_));
    EXPECT_TRUE(requestRaise(*folder_));
    EXPECT_TRUE(readable(listener->descriptor()));
    EXPECT_TRUE(listener->drainRequests());
    // Both requests were taken by the one drain.
    EXPECT_FALSE(readable(listener->descriptor()));
    EXPECT_FALSE(listener->drainRequests());

    // A copy that starts after a crash takes over the socket left behind.
    auto successor = RaiseListener::listen(*folder_);
    ASSERT_TRUE(successor);
    // The first listener still holds its old socket, so the test can show that the request reaches
    // the successor alone.
    EXPECT_TRUE(requestRaise(*folder_));
    EXPECT_TRUE(successor->drainRequests());
    EXPECT_FALSE(listener->drainRequests());
}

TEST_F(RaiseChannel, withNobodyListeningTheRequestGivesUpAfterItsPatience)
{
    auto started = std::chrono::steady_clock::now();
    // No socket was ever made in this folder. The lower bound shows that the request keeps trying
    // for its full 200 ms; the upper one that it then stops.
    EXPECT_FALSE(requestRaise(*folder_, std::chrono::milliseconds(200)));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(RaiseChannel, otherMessagesAndOtherUsersAreIgnored)
{
    auto listener = RaiseListener::listen(*folder_);
    ASSERT_TRUE(listener);
    std::string path = folder_->path() + "/" + raiseChannelName;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the copy stops one byte short of the array, so the path keeps its
    // terminating null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    auto send = [&](const char* text) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        return ::sendto(socket.get(), text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address)
            == static_cast<ssize_t>(std::strlen(text));
    };
    // One text starts with the "raise" sent further down and the other is its first four letters,
    // so a comparison of prefixes in either direction would fail here.
    ASSERT_TRUE(send("raise now"));
    ASSERT_TRUE(send("rais"));
    EXPECT_FALSE(listener->drainRequests());

    if (!testing::runningAsRoot())
        GTEST_SKIP() << "skipped: sending as another user needs root";
    // Open the way for another user, as a careless setup might, and send as that user.
    ASSERT_EQ(::chmod(scratch_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder_->path().c_str(), 0711), 0);
    // Sending to a Unix socket needs write permission on its file as well as passage through the
    // folders above it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs none of the test's destructors and does not
    // delete the scratch folder the parent still uses.
    if (child == 0) {
        // The group has to change first: once setuid has given up root, setgid would be refused.
        bool sent = ::setgid(testing::nobodyId) == 0 && ::setuid(testing::nobodyId) == 0 && send("raise");
        ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Without proof that the message was sent, the refusal below would pass even if nothing had
    // arrived.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user could not send";
    // The message is in the queue and its text is right, so the sender's identity is what makes
    // the drain return false.
    EXPECT_TRUE(readable(listener->descriptor()));
    EXPECT_FALSE(listener->drainRequests());
}

TEST_F(RaiseChannel, aRequestGoesOnlyToASocketOfThisUser)
{
    if (!testing::runningAsRoot())
        GTEST_SKIP() << "skipped: handing the socket to another user needs root";
    // The listener is alive and root may write to its socket, so nothing but the owner of the
    // socket file stands in the way of the request.
    auto listener = RaiseListener::listen(*folder_);
    ASSERT_TRUE(listener);
    std::string path = folder_->path() + "/" + raiseChannelName;
    // Changes the owner of the socket file itself; the folder still belongs to this user.
    ASSERT_EQ(::lchown(path.c_str(), testing::nobodyId, testing::nobodyId), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(requestRaise(*folder_));
    // A foreign owner has to be turned down within 500 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_FALSE(listener->drainRequests());
}

} // namespace
} // namespace jm::platform
