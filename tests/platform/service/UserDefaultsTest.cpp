/*
 * Runs UserDefaults against real list files and checks the result from outside, with stat,
 * directory listings and plain streams. The fixture gives its tests a fresh scratch folder and
 * removes it afterwards; values go in through one instance and come back through the same one or a
 * second one on the same path. Several tests plant something unusable at that path first, such as
 * cut-off text, a link or a pipe. The last test works without the fixture: it changes
 * XDG_CONFIG_HOME for the whole process and has to put it back.
 */
#include "platform/service/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

class Defaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's in place, so the template must be a
        // writable string, and it holds the real path afterwards.
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/defaults-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string folder;
};

TEST_F(Defaults, KeepsEachKeyOfItsKindAcrossInstances)
{
    // The Joulemarks folder does not exist yet, so the first set has to create it along with the
    // list.
    std::string path = folder + "/Joulemarks/com.example.plist";
    UserDefaults writer(path);
    EXPECT_FALSE(writer.boolean("flag"));
    ASSERT_TRUE(writer.set("flag", PropertyValue(true)));
    ASSERT_TRUE(writer.set("when", PropertyValue(Date::fromReferenceSeconds(800'000'000))));
    ASSERT_TRUE(writer.set("count", PropertyValue(1)));

    UserDefaults reader(path);
    EXPECT_EQ(reader.boolean("flag"), true);
    EXPECT_EQ(reader.date("when")->secondsSinceReference(), 800'000'000);
    // A number is never read as a Boolean, nor a Boolean as a date.
    EXPECT_FALSE(reader.boolean("count"));
    EXPECT_FALSE(reader.date("flag"));

    ASSERT_TRUE(reader.remove("flag"));
    // This instance wrote true itself, so the answer here shows that it sees the other instance's
    // removal and does not answer from a value it remembers.
    EXPECT_FALSE(writer.boolean("flag"));
    EXPECT_TRUE(writer.date("when"));
}

TEST_F(Defaults, WritesPrivatelyAndLeavesNoTemporaryFile)
{
    std::string path = folder + "/Joulemarks/com.example.plist";
    ASSERT_TRUE(UserDefaults(path).set("flag", PropertyValue(false)));
    struct stat status { };
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder + "/Joulemarks").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder + "/Joulemarks"))
        ++entries;
    // The list itself is the one entry; a temporary file left behind would make it two.
    EXPECT_EQ(entries, 1);
}

TEST_F(Defaults, ReadsAMalformedListAsEmptyAndReplacesALinkInsteadOfWritingThroughIt)
{
    std::string path = folder + "/list.plist";
    // The text breaks off after a complete pair, so a reader that kept what it had parsed so far
    // would answer true. The unnamed stream closes at the end of the statement, which puts the
    // text on disk before it is read.
    std::ofstream(path) << "<plist><dict><key>flag</key><true/>";
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.boolean("flag"));

    std::string target = folder + "/elsewhere";
    std::ofstream(target) << "untouched";
    fs::remove(path);
    fs::create_symlink(target, path);
    // The same instance now finds a link where the list was. The change must put a regular file at
    // the path, leaving the link's target with its old text.
    ASSERT_TRUE(defaults.set("flag", PropertyValue(true)));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(defaults.boolean("flag"), true);
    std::ifstream kept(target);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "untouched");
}

TEST_F(Defaults, KeepsAMalformedListAsideBeforeAChangeReplacesIt)
{
    std::string path = folder + "/list.plist";
    // The key x is not closed, which spoils the list although the pair before it is whole.
    const std::string damaged = "<plist><dict><key>automaticallyChecksForUpdates</key><false/><key>x</dict>";
    std::ofstream(path) << damaged;
    UserDefaults defaults(path);
    ASSERT_TRUE(defaults.set("hasSeenJoulemarksWelcome", PropertyValue(true)));
    EXPECT_EQ(defaults.boolean("hasSeenJoulemarksWelcome"), true);

    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The test fixes the prefix and leaves the ending of the name open.
        if (entry.path().filename().string().starts_with("list.plist.damaged-"))
            kept.push_back(entry.path());
    }
    // Must stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream aside(kept.front());
    EXPECT_EQ(
        std::string((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>()), damaged);
}

TEST_F(Defaults, ANamedPipeInTheListsPlaceReadsAsEmptyWithoutWaiting)
{
    std::string path = folder + "/list.plist";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.boolean("flag")); // returns at once although nobody writes to the pipe
    ASSERT_TRUE(defaults.set("flag", PropertyValue(true)));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(defaults.boolean("flag"), true);
}

TEST(StandardDefaults, LiveUnderTheConfigurationHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may invalidate the text getenv pointed to. Below, saved tells
    // whether the variable was set at all, which keeps unset apart from empty.
    std::string before = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/home/someone/.settings", 1);
    auto path = UserDefaults::standardPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(
        *path, std::string("/home/someone/.settings/Joulemarks/") + JOULEMARKS_BUNDLE_IDENTIFIER + ".plist");

    // A settings folder another user could write into is refused, as the history's is.
    std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/shared-XXXXXX";
    // mkdtemp creates the folder with mode 0700, so it has to be opened up to 0777 separately.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    ::chmod(pattern.c_str(), 0777);
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    EXPECT_EQ(UserDefaults::standardPath(), std::nullopt);
    fs::remove_all(pattern);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace jm::platform
