/*
 * Checks which records count as an approval by writing them directly, without the granting code,
 * and changing one property at a time: mode, owner, file type or the folder's mode. The path check
 * underneath is also tested alone on fixed paths, which needs neither root nor the fixture.
 */
#include "platform/service/ApprovalRecords.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

// Approval is about who can write the record, so these checks need a folder chain owned by root.
class Approval : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: needs root to make root-owned, user-protected folders";
        // In the build folder: the usual temporary folders are writable by everyone.
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/approval-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        if (!isProtectedFromUsers(folder))
            GTEST_SKIP() << "skipped: " << folder << " is not protected from users on this machine";
    }
    void TearDown() override
    {
        if (!folder.empty())
            fs::remove_all(folder);
    }
    void write(uid_t user, mode_t mode)
    {
        // The mode is set after the file is written, so the umask has no say in it.
        auto path = approvalRecordPath(user, folder);
        std::ofstream(path) << "approved\n";
        ::chmod(path.c_str(), mode);
    }

    std::string folder;
};

TEST_F(Approval, OnlyARootOwnedProtectedRecordApproves)
{
    EXPECT_FALSE(isUserApproved(1000, folder));
    write(1000, 0644);
    EXPECT_TRUE(isUserApproved(1000, folder));
    EXPECT_FALSE(isUserApproved(1001, folder));

    write(1002, 0666);
    EXPECT_FALSE(isUserApproved(1002, folder)) << "a record anyone can write approves nobody";
    write(1003, 0644);
    // The mode stays at the accepted 0644, so only the owner can be the reason for the refusal.
    ASSERT_EQ(::chown(approvalRecordPath(1003, folder).c_str(), 1003, 1003), 0);
    EXPECT_FALSE(isUserApproved(1003, folder)) << "a record the user owns approves nobody";

    // The link leads to a record that does approve user 1000, so following it would wrongly
    // approve user 1004.
    fs::create_symlink(approvalRecordPath(1000, folder), approvalRecordPath(1004, folder));
    EXPECT_FALSE(isUserApproved(1004, folder));

    ::chmod(folder.c_str(), 0777);
    // The record of user 1000 is untouched since it was accepted above; only its folder has
    // changed.
    EXPECT_FALSE(isUserApproved(1000, folder)) << "a folder anyone can write approves nobody";
}

TEST(ProtectedPaths, RelativeAndDotPathsAreNeverProtected)
{
    EXPECT_FALSE(isProtectedFromUsers(""));
    EXPECT_FALSE(isProtectedFromUsers("usr/bin"));
    // The path is refused as written, not resolved to /tmp first.
    EXPECT_FALSE(isProtectedFromUsers("/usr/../tmp"));
    EXPECT_FALSE(isProtectedFromUsers("/tmp")); // writable by everyone
    EXPECT_FALSE(isProtectedFromUsers("/nonexistent/file"));
}

} // namespace
} // namespace jm::platform
