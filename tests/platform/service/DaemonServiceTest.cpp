/*
 * Drives DaemonService through registration, approval and removal in a scratch folder that holds a
 * bundle, a registration folder and an approval folder. The status depends on three files: the
 * bundle's property list, the user's registration record and the root-owned approval record. Tests
 * change one of them and read the status again. A shell script takes the place of pkexec, so no
 * real prompt appears. The last tests cover finding the bundle path and saving defaults from
 * several threads.
 */
#include "platform/service/DaemonService.h"

#include "platform/Files.h"
#include "platform/plist/PropertyList.h"
#include "platform/service/ApprovalRecords.h"
#include "platform/service/MainBundle.h"
#include "platform/service/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace jm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* plistName = "com.velm.joulemarks.telemetry.plist";

// A bundle with the daemon's property list, a user's configuration folder and an approval folder,
// all in the build folder (the usual temporary folders are writable by everyone, and approval is
// about who can write).
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/service-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        settings.bundlePath = folder + "/Joulemarks.app";
        settings.plistName = plistName;
        // This folder is not created here, so registering has to make it.
        settings.registrationFolder = folder + "/config/Joulemarks/LaunchDaemons";
        settings.approvalFolder = folder + "/approved-users";
        settings.user = 1000;
        // The script writes its arguments, one a line, to "prompt.arguments" and exits with the
        // number in "prompt.status", or with 0 when that file is missing.
        settings.pkexecPath = folder + "/prompt";
        fs::create_directories(settings.bundlePath + "/Contents/Library/LaunchDaemons");
        fs::create_directories(settings.approvalFolder);
        ::chmod(settings.approvalFolder.c_str(), 0755);
        writeDaemonPropertyList();
        // The prompt stands in for pkexec: it notes its arguments and ends as told.
        std::ofstream(settings.pkexecPath) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.arguments\"\nexit "
                                           << "$(cat \"$0.status\" 2>/dev/null || echo 0)\n";
        ::chmod(settings.pkexecPath.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(folder); }

    void writeDaemonPropertyList()
    {
        PropertyDictionary daemon {{"Label", "com.velm.joulemarks.telemetry"},
            {"BundleProgram", "Contents/Library/HelperTools/JoulemarksTelemetryHelper"}};
        std::ofstream(settings.bundlePath + "/Contents/Library/LaunchDaemons/" + plistName)
            << writeXmlPropertyList(daemon);
    }

    // Approval is a root-owned record that only root can write.
    bool approve()
    {
        // Callers skip the rest of their test on false, since a record written without root would
        // not count.
        if (::geteuid() != 0 || !isProtectedFromUsers(settings.approvalFolder))
            return false;
        auto path = approvalRecordPath(settings.user, settings.approvalFolder);
        std::ofstream(path) << "approved\n";
        ::chmod(path.c_str(), 0644);
        return true;
    }

    // The script creates this file on its first run, so its absence shows that no prompt was
    // started.
    bool prompted() const { return fs::exists(settings.pkexecPath + ".arguments"); }

    std::string folder;
    DaemonService::Settings settings;
};

TEST_F(ServiceFixture, GoesFromNotRegisteredToApprovalToEnabledAndBack)
{
    DaemonService service(settings);
    EXPECT_EQ(service.status(), DaemonServiceStatus::notRegistered);
    service.registerService();
    EXPECT_EQ(service.status(), DaemonServiceStatus::requiresApproval);
    EXPECT_FALSE(prompted()) << "registering never prompts";

    struct stat status { };
    // The assertion also guards the reads below, which dereference the file's contents without a
    // check.
    ASSERT_EQ(::stat(service.registrationRecordPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto record = readPropertyList(*readSmallFile(service.registrationRecordPath()));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record.value->find("BundlePath")->string(), settings.bundlePath);
    EXPECT_EQ(*record.value->find("Daemon")->find("Label")->string(), "com.velm.joulemarks.telemetry");

    if (!approve())
        GTEST_SKIP() << "skipped from here: approving needs root and a folder only root can write";
    EXPECT_EQ(service.status(), DaemonServiceStatus::enabled);
    service.unregisterService();
    EXPECT_EQ(service.status(), DaemonServiceStatus::notRegistered);
    EXPECT_TRUE(isUserApproved(settings.user, settings.approvalFolder)) << "removing keeps the approval";
    // Removing a registration that is already gone must not throw.
    service.unregisterService();
    service.registerService();
    EXPECT_EQ(service.status(), DaemonServiceStatus::enabled) << "the approval outlives re-registration";
}

TEST_F(ServiceFixture, ABundleWithoutThePropertyListHasNoServiceToRegister)
{
    fs::remove(settings.bundlePath + "/Contents/Library/LaunchDaemons/" + plistName);
    DaemonService service(settings);
    EXPECT_EQ(service.status(), DaemonServiceStatus::notFound);
    // EXPECT_THROW would check only the type of the error; the catch block also checks its reason.
    try {
        service.registerService();
        ADD_FAILURE() << "registered without a property list";
    } catch (const DaemonServiceError& error) {
        EXPECT_EQ(error.reason(), DaemonServiceError::Reason::notFound);
    }
    EXPECT_FALSE(fs::exists(service.registrationRecordPath()));

    // Now the file exists but cannot be parsed. Registering must fail before it writes a record.
    std::ofstream(settings.bundlePath + "/Contents/Library/LaunchDaemons/" + plistName)
        << "not a property list";
    EXPECT_THROW(service.registerService(), DaemonServiceError);
    EXPECT_FALSE(fs::exists(service.registrationRecordPath()));
}

TEST_F(ServiceFixture, OnlyThisBundlesReadableRecordCountsAsRegistered)
{
    DaemonService service(settings);
    service.registerService();
    // The copy shares the registration folder, the approval folder and the user, so only the
    // bundle path stored in the record can tell the two apart.
    auto elsewhere = settings;
    elsewhere.bundlePath = folder + "/Other.app";
    fs::create_directories(elsewhere.bundlePath + "/Contents/Library/LaunchDaemons");
    // Without its own property list the copy would report notFound, and the record would not be
    // put to the test.
    fs::copy_file(service.propertyListPath(), DaemonService(elsewhere).propertyListPath());
    EXPECT_EQ(DaemonService(elsewhere).status(), DaemonServiceStatus::notRegistered)
        << "another copy's registration is not this copy's";

    fs::remove(service.registrationRecordPath());
    // A folder in the record's place makes reading fail even for root, whom file permissions would
    // not stop. The status must then be undetermined, not notRegistered, and neither call may go
    // ahead.
    fs::create_directory(service.registrationRecordPath());
    EXPECT_EQ(service.status(), DaemonServiceStatus::undetermined);
    EXPECT_THROW(service.registerService(), DaemonServiceError);
    EXPECT_THROW(service.unregisterService(), DaemonServiceError);
}

TEST_F(ServiceFixture, TheApprovalPromptRunsTheApprovalProgramAndADeclineChangesNothing)
{
    DaemonService service(settings);
    service.registerService();
    // The result arrives through a callback, so a promise hands it back to the test, which waits
    // up to 10 seconds for it.
    auto promptOnce = [&] {
        std::promise<DaemonService::ApprovalPromptResult> ended;
        service.openApprovalSettings(
            [&](DaemonService::ApprovalPromptResult result) { ended.set_value(result); });
        auto future = ended.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    };
    // There is no status file yet, so the script exits with 0.
    auto granted = promptOnce();
    EXPECT_TRUE(granted.started);
    EXPECT_EQ(granted.exitStatus, 0);
    EXPECT_EQ(*readSmallFile(settings.pkexecPath + ".arguments"),
        settings.bundlePath + "/Contents/Library/HelperTools/JoulemarksApproval\ngrant\n");

    // The script reads this file on each run, so the same service now sees a decline. pkexec
    // itself exits with 126 when the user dismisses its dialog.
    std::ofstream(settings.pkexecPath + ".status") << "126\n";
    auto before = *readSmallFile(service.registrationRecordPath());
    auto declined = promptOnce();
    EXPECT_EQ(declined.exitStatus, 126);
    // The earlier exit status of 0 did not approve anyone either: the script writes no approval
    // record, and the status goes by the record.
    EXPECT_EQ(service.status(), DaemonServiceStatus::requiresApproval);
    EXPECT_EQ(*readSmallFile(service.registrationRecordPath()), before);

    // A program that cannot be started must still lead to the callback, with started false, or a
    // caller would wait for ever.
    settings.pkexecPath = folder + "/no-such-prompt";
    DaemonService missing(settings);
    std::promise<DaemonService::ApprovalPromptResult> ended;
    missing.openApprovalSettings(
        [&](DaemonService::ApprovalPromptResult result) { ended.set_value(result); });
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get().started);
}

TEST(MainBundle, IsTheAppFolderAroundTheExecutable)
{
    EXPECT_EQ(
        bundlePathForExecutable("/opt/Joulemarks.app/Contents/Linux/Joulemarks"), "/opt/Joulemarks.app");
    // The "." part and the doubled slash are dropped before the folder names are compared.
    EXPECT_EQ(
        bundlePathForExecutable("/opt/./Joulemarks.app//Contents/Linux/Joulemarks"), "/opt/Joulemarks.app");
    // Outside an app folder the result is the folder that holds the executable. The next case gets
    // the same treatment because its folder is "Other" and not "Linux".
    EXPECT_EQ(bundlePathForExecutable("/usr/bin/joulemarks"), "/usr/bin");
    EXPECT_EQ(bundlePathForExecutable("/opt/Joulemarks.app/Contents/Other/Joulemarks"),
        "/opt/Joulemarks.app/Contents/Other");
}

// Eight threads set ten keys each through one object, and all 80 must be there afterwards. If two
// calls each read and rewrote the whole file without waiting for the other, the later write would
// drop the earlier key.
TEST(UserDefaultsChanges, FromManyThreadsAtOnceNoneIsLost)
{
    std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/defaults-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    UserDefaults defaults(pattern + "/Joulemarks/defaults.plist");
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 8; ++writer) {
        // The writer number is captured by value because the loop changes it while the threads
        // run.
        writers.emplace_back([&defaults, writer] {
            for (int key = 0; key < 10; ++key)
                defaults.set("key-" + std::to_string(writer) + "-" + std::to_string(key), true);
        });
    }
    // The threads use defaults by reference, so they must end before it is read back and goes out
    // of scope.
    for (auto& writer : writers)
        writer.join();
    for (int writer = 0; writer < 8; ++writer) {
        for (int key = 0; key < 10; ++key)
            EXPECT_EQ(defaults.boolean("key-" + std::to_string(writer) + "-" + std::to_string(key)), true);
    }
    // The folder did not exist before the first set, so its mode shows how UserDefaults creates
    // it: open to its owner only.
    struct stat status { };
    ASSERT_EQ(::stat((pattern + "/Joulemarks").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    fs::remove_all(pattern);
}

} // namespace
} // namespace jm::platform
