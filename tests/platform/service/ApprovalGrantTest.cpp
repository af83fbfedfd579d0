/*
 * Grants and revokes approvals in a scratch folder and checks the records both through
 * isUserApproved and directly on disk. The fixture makes a root-owned base folder for each test
 * but leaves the approval folder below it unmade, so the first grant has to create it. Without
 * root, or under a build folder that users can change, the tests are skipped.
 */
#include "platform/service/ApprovalGrant.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;

// Granting writes as root into a root-owned chain, so these checks need root and a folder in the
// build folder (the usual temporary folders are writable by everyone).
class Granting : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "skipped: needs root to write root-owned approval records";
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/grant-XXXXXX";
        // mkdtemp fills in the X characters in place. The name goes into base only after success,
        // so TearDown removes nothing that SetUp did not make.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        base = pattern;
        ::chmod(base.c_str(), 0755);
        if (!isProtectedFromUsers(base))
            GTEST_SKIP() << "skipped: " << base << " is not protected from users on this machine";
        // Two levels that do not exist yet, as on a machine that never approved anyone.
        folder = base + "/joulemarks/approved-users";
    }
    void TearDown() override
    {
        // TearDown also runs after a skip, when base may still be empty.
        if (!base.empty())
            fs::remove_all(base);
    }
    static std::string contents(const std::string& path)
    {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    std::string base;
    std::string folder;
};

TEST_F(Granting, GrantMakesAProtectedRecordAndRevokeTakesItAway)
{
    mode_t previous = ::umask(0077); // a strict umask must not make the record unreadable
    auto granted = grantApproval(1000, folder);
    ::umask(previous);
    // The umask is already restored here, so a failed assertion cannot leave the strict one to
    // later tests.
    ASSERT_TRUE(granted) << granted.failure;
    EXPECT_TRUE(isUserApproved(1000, folder));
    EXPECT_FALSE(isUserApproved(1001, folder));
    struct stat record { };
    ASSERT_EQ(::lstat(approvalRecordPath(1000, folder).c_str(), &record), 0);
    // Under umask 0077 a plain create would leave 0600 here and 0700 on the folder. lstat is used
    // so that a link would not pass for the record.
    EXPECT_EQ(record.st_mode & 07777, 0644u);
    EXPECT_EQ(record.st_uid, 0u);
    struct stat made { };
    ASSERT_EQ(::stat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    EXPECT_TRUE(grantApproval(1000, folder)) << "granting twice is no error";
    EXPECT_TRUE(isUserApproved(1000, folder));

    ASSERT_TRUE(revokeApproval(1000, folder));
    EXPECT_FALSE(isUserApproved(1000, folder));
    EXPECT_TRUE(revokeApproval(1000, folder)) << "a record that is gone is revoked already";
    EXPECT_TRUE(revokeApproval(1000, base + "/nowhere")) << "so is one whose folder was never made";
}

TEST_F(Granting, ALinkInTheRecordsPlaceIsReplacedNotWrittenThrough)
{
    // Granting another user first creates the folder, which the link needs.
    ASSERT_TRUE(grantApproval(1, folder));
    std::string target = base + "/target";
    std::ofstream(target) << "unchanged\n";
    fs::create_symlink(target, approvalRecordPath(1000, folder));
    ASSERT_TRUE(grantApproval(1000, folder));
    EXPECT_EQ(contents(target), "unchanged\n");
    EXPECT_FALSE(fs::is_symlink(approvalRecordPath(1000, folder)));
    EXPECT_TRUE(isUserApproved(1000, folder));
}

TEST_F(Granting, AFolderAUserCanChangeGetsNoRecord)
{
    // The folder starts out acceptable, so the group write bit added next is the only reason for
    // the refusal.
    ASSERT_TRUE(grantApproval(1, folder));
    ::chmod(folder.c_str(), 0775);
    auto granted = grantApproval(1000, folder);
    EXPECT_FALSE(granted);
    EXPECT_NE(granted.failure.find("can be changed by a user other than root"), std::string::npos)
        << granted.failure;
    // The refusal must come before anything is written under the record's name.
    EXPECT_FALSE(fs::exists(approvalRecordPath(1000, folder)));

    EXPECT_FALSE(grantApproval(1000, "relative/folder"));
}

} // namespace
} // namespace jm::platform
