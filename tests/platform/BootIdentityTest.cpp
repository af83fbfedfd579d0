// The boot identifier, read from a fixture root as from the live one.

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

// Gives a test its own empty root folder, in which the boot file sits at the same relative path as
// under the live root.
class BootIdentityTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "joulemarks-boot-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and root is set from the result.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    void writeBootFile(const std::string& text)
    {
        fs::create_directories(root / "proc/sys/kernel/random");
        // Opening truncates, so a case replaces the text of the one before. The temporary stream
        // closes at the end of the statement, before the reader opens the file.
        std::ofstream(root / "proc/sys/kernel/random/boot_id") << text;
    }
};

TEST_F(BootIdentityTest, readsTheKernelsTextAndRefusesAnythingElse)
{
    EXPECT_FALSE(readBootIdentity(root)) << "no file";
    struct Case {
        const char* text;
        const char* expected;
    };
    // A null expectation means refusal. The sixth text has a 0 where the first hyphen belongs, so
    // its length is still 36 and a length check alone would accept it.
    const Case cases[] = {
        {"3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f9012\n", "3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f9012"},
        {"3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f9012", "3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f9012"},
        {"", nullptr},
        {"3F2B6C1E-8D4A-4B7E-9C21-5A6D7E8F9012\n", nullptr},
        {"3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f901\n", nullptr},
        {"3f2b6c1e08d4a-4b7e-9c21-5a6d7e8f9012\n", nullptr},
        {"3f2b6c1e-8d4a-4b7e-9c21-5a6d7e8f9012 and more\n", nullptr},
    };
    for (const auto& testCase : cases) {
        writeBootFile(testCase.text);
        auto identity = readBootIdentity(root);
        if (testCase.expected)
            EXPECT_EQ(identity, testCase.expected) << testCase.text;
        else
            EXPECT_FALSE(identity) << testCase.text;
    }
}

TEST(BootIdentityLive, theRunningBootHasOneThatStaysPut)
{
    auto first = readBootIdentity("/");
    // Without this, two failed reads would compare equal below.
    ASSERT_TRUE(first) << "the kernel publishes the running boot's identifier";
    EXPECT_EQ(readBootIdentity("/"), first);
}

} // namespace
} // namespace jm::platform
