/*
 * Checks where an app counts as installed, when its recorded build is out of date, what status a
 * service state gives, and how registration of the helper is retried after a removal. The first
 * tests call free functions with tables or with a small bundle on disk. The Reregistration tests
 * drive a real HelperRegistration through a scripted service, a hand-moved clock and a
 * hand-drained main queue, so waits of many seconds pass at once and each attempt has an exact
 * time. Results reach a test only when it drains the queue, so every wait alternates between
 * moving time or polling and draining.
 */
#include "enhanced/HelperRegistration.h"

#include "ManualScheduler.h"
#include "base/Cancellation.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <future>

namespace jm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DaemonServiceStatus;

// The path is judged as a whole: dot segments are resolved first, folder names must match as
// complete components in exact case, and the extension must be exactly .app. So
// "/Applications/../opt/Joulemarks.app" counts as lying in /opt, while "/optional" and
// "/ApplicationsOld" fail although they begin with an accepted name. A relative path is refused,
// and so is the folder itself.
TEST(HelperLocation, OnlyAnAppInTheApplicationsFolderCounts)
{
    struct Case {
        const char* path;
        bool installed;
    };
    const Case cases[] = {
        {"/Applications/Joulemarks.app", true},
        {"/opt/Joulemarks.app", true},
        {"/opt/Vendor/Joulemarks.app", true},
        {"/Applications/../opt/Joulemarks.app", true},
        {"/Applications/Joulemarks.app/", true},
        {"/home/user/Downloads/Joulemarks.app", false},
        {"/ApplicationsOld/Joulemarks.app", false},
        {"/Applications Beside/Joulemarks.app", false},
        {"/applications/Joulemarks.app", false},
        {"/OPT/Joulemarks.app", false},
        {"/optional/Joulemarks.app", false},
        {"/Applications/Joulemarks.APP", false},
        {"/Applications/Joulemarks", false},
        {"/Applications/Joulemarks.app.zip", false},
        {"/Applications/../home/Joulemarks.app", false},
        {"Applications/Joulemarks.app", false},
        {"/Applications/", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(isInstalledApplicationLocation(each.path), each.installed) << each.path;
}

TEST(RegisteredBuild, IsOutdatedUnlessExactlyTheRunningBuild)
{
    // With no recorded build there is nothing to match, so the registration counts as outdated.
    EXPECT_TRUE(isRegisteredBuildOutdated(std::nullopt, "42"));
    EXPECT_FALSE(isRegisteredBuildOutdated("42", "42"));
    EXPECT_TRUE(isRegisteredBuildOutdated("41", "42"));
    // The comparison is of exact text: a trailing space is enough to make "42 " a different build
    // from "42", and an empty record matches nothing here.
    EXPECT_TRUE(isRegisteredBuildOutdated("42 ", "42"));
    EXPECT_TRUE(isRegisteredBuildOutdated("", "42"));
}

TEST(HelperStatus, FollowsTheServiceInTheInstalledLocationOnly)
{
    // Holds the static factory function, not a status, so the table rows can call it with just a
    // reason.
    auto unavailable = EnhancedTelemetryStatus::unavailable;
    struct Case {
        bool installed;
        DaemonServiceStatus service;
        bool files;
        EnhancedTelemetryStatus expected;
    };
    // The first row has an enabled service and all files, yet is unavailable: the location is
    // decided before the service is looked at. The two notFound rows differ only in the files,
    // which turn the same service answer from a missing helper into a merely disabled one.
    const Case cases[] = {
        {false, DaemonServiceStatus::enabled, true, unavailable(notInstalledReason)},
        {true, DaemonServiceStatus::notRegistered, true, EnhancedTelemetryStatus::disabled()},
        {true, DaemonServiceStatus::enabled, true, EnhancedTelemetryStatus::ready()},
        {true, DaemonServiceStatus::requiresApproval, true, EnhancedTelemetryStatus::approvalRequired()},
        {true, DaemonServiceStatus::notFound, true, EnhancedTelemetryStatus::disabled()},
        {true, DaemonServiceStatus::notFound, false, unavailable(helperMissingReason)},
        {true, DaemonServiceStatus::undetermined, true, unavailable(undeterminedReason)},
    };
    for (const auto& each : cases)
        EXPECT_EQ(statusForService(each.installed, each.service, each.files), each.expected)
            << static_cast<int>(each.service) << " installed " << each.installed;
    // Equality has to take in the reason. Otherwise the three unavailable rows above would pass
    // with each other's reasons.
    EXPECT_NE(unavailable("one reason"), unavailable("another reason"));
}

// A bundle laid out in a folder of the test's.
class BundleFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters in place, so it needs a writable
        // string of its own, which afterwards holds the real path.
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/bundle-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        bundle = folder + "/Joulemarks.app";
        // Both folders are made up front because write() opens files without creating their parent
        // folders.
        fs::create_directories(bundle + "/Contents/Library/LaunchDaemons");
        fs::create_directories(bundle + "/Contents/Library/HelperTools");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes a file of the bundle, replacing its contents, and gives it exactly `mode`. The mode
    // is set separately because opening an existing file keeps its old permissions and a new one
    // is subject to the umask.
    void write(const std::string& relative, const std::string& text, mode_t mode = 0644)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the mode is set and before a test reads it.
        std::ofstream(bundle + "/" + relative) << text;
        ::chmod((bundle + "/" + relative).c_str(), mode);
    }

    std::string folder;
    std::string bundle;
};

TEST_F(BundleFiles, HelperFilesArePresentOnlyWithThePropertyListAndAnExecutableHelper)
{
    // Only the empty folders exist at this point. The steps below add one piece at a time, so each
    // answer depends on the last change alone.
    EXPECT_FALSE(enhancedHelperFilesPresent(bundle));
    write("Contents/Library/HelperTools/JoulemarksTelemetryHelper", "#!/bin/sh\n", 0755);
    EXPECT_FALSE(enhancedHelperFilesPresent(bundle)) << "no property list";
    write(std::string("Contents/Library/LaunchDaemons/") + telemetryDaemonPlistName, "<plist/>");
    EXPECT_TRUE(enhancedHelperFilesPresent(bundle));
    if (::geteuid() != 0) {
        // Root may run any file with an execute bit, so only a user sees a mode without one fail.
        write("Contents/Library/HelperTools/JoulemarksTelemetryHelper", "#!/bin/sh\n", 0644);
        EXPECT_FALSE(enhancedHelperFilesPresent(bundle)) << "the helper is not executable";
    }
    // A folder normally carries execute bits too, meaning it may be searched, so a check of the
    // permission alone would accept it. The property list is still in place, which leaves the kind
    // of file as the only cause of the refusal.
    fs::remove(bundle + "/Contents/Library/HelperTools/JoulemarksTelemetryHelper");
    fs::create_directory(bundle + "/Contents/Library/HelperTools/JoulemarksTelemetryHelper");
    EXPECT_FALSE(enhancedHelperFilesPresent(bundle)) << "a folder is no executable";
}

// Every way of not finding a textual version ends in "unknown" instead of an error: no file, a
// value of another type, or a file that cannot be parsed.
TEST_F(BundleFiles, BuildVersionIsTheTextualBundleVersion)
{
    EXPECT_EQ(bundleBuildVersion(bundle), "unknown") << "no Info.plist";
    write("Contents/Info.plist", writeXmlPropertyList(PropertyDictionary {{"CFBundleVersion", "314"}}));
    EXPECT_EQ(bundleBuildVersion(bundle), "314");
    write("Contents/Info.plist", writeXmlPropertyList(PropertyDictionary {{"CFBundleVersion", 314}}));
    EXPECT_EQ(bundleBuildVersion(bundle), "unknown") << "a number is not the text";
    write("Contents/Info.plist", "not a property list");
    EXPECT_EQ(bundleBuildVersion(bundle), "unknown");
}

// Service management whose answers the test scripts, and which records when it was asked, on the
// test's clock.
class ScriptedService final : public platform::DaemonServiceControl {
public:
    explicit ScriptedService(const testing::ManualScheduler& clock)
        : clock_(clock)
    { }
    DaemonServiceStatus status() const override { return status_; }
    // Notes the attempt before it can fail, so failed attempts are counted as well. The status
    // changes before the throw, which lets a test script a registration that reports failure and
    // yet leaves the service waiting for approval or enabled.
    void registerService() override
    {
        attempts.push_back(clock_.now());
        status_ = statusAfterRegistering;
        if (registrationFails)
            throw platform::DaemonServiceError(
                platform::DaemonServiceError::Reason::recordFailed, "scripted failure");
    }
    void unregisterService() override { status_ = DaemonServiceStatus::notRegistered; }
    void withdrawApproval() override { }

    // The current answer. It changes on registering and unregistering and is not reset by clearing
    // `attempts`, so it carries over between the cases of one test.
    DaemonServiceStatus status_ = DaemonServiceStatus::notRegistered;
    DaemonServiceStatus statusAfterRegistering = DaemonServiceStatus::notRegistered;
    bool registrationFails = true;
    std::vector<std::chrono::nanoseconds> attempts;

private:
    // A reference, so the clock has to outlive the service.
    const testing::ManualScheduler& clock_;
};

// The main thread, as a queue the test runs.
class MainQueue {
public:
    // The returned function may be called from another thread, as it takes the lock, but the work
    // itself runs only in drain(). It captures this queue by address, so the queue must outlive
    // whoever holds it.
    MainActor actor()
    {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        };
    }
    // Runs what is queued, and what that queues, until nothing is left.
    void drain()
    {
        for (;;) {
            std::function<void()> next;
            {
                // The lock covers only taking the entry and is released before the work runs. Work
                // that queues more work would otherwise lock the same non-recursive mutex again
                // and hang.
                std::lock_guard lock(mutex_);
                if (work_.empty())
                    return;
                next = std::move(work_.front());
                work_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
};

// Turns either side of the result, a status or an exception, into one line of text, so the tests
// can compare all outcomes with a plain string.
std::string describe(const HelperRegistration::RegistrationResult& result)
{
    if (auto* status = std::get_if<EnhancedTelemetryStatus>(&result)) {
        switch (status->kind()) {
        case EnhancedTelemetryStatus::Kind::unavailable:
            return "unavailable: " + status->reason();
        case EnhancedTelemetryStatus::Kind::disabled:
            return "disabled";
        case EnhancedTelemetryStatus::Kind::approvalRequired:
            return "approvalRequired";
        case EnhancedTelemetryStatus::Kind::ready:
            return "ready";
        }
    }
    try {
        // Rethrowing is the way to learn the type behind an exception pointer. Cancellation is
        // caught first so that it reads as "cancelled" and not as an ordinary error.
        std::rethrow_exception(std::get<std::exception_ptr>(result));
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
    return "?";
}

// The rules need an installed location, which the test cannot make; so the bundle path is one
// there, and its files (the build version) are absent: "unknown".
class Reregistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::string(JOULEMARKS_TEST_BINARY_DIR) + "/defaults-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        defaults.emplace(folder + "/defaults.plist");
        // The request is on by default, because a run with it off ends without any attempt.
        defaults->set(enhancedTelemetryRequestedKey, true);
        service = std::make_shared<ScriptedService>(clock);
        // The path lies under /opt and ends in .app, so it passes the location rule although
        // nothing exists there.
        registration = std::make_unique<HelperRegistration>(
            "/opt/Joulemarks-test-absent.app", service, *defaults, main.actor(), clock);
    }
    void TearDown() override
    {
        // The registration was given the defaults, the queue and the clock, so it goes first,
        // while all of them still exist.
        registration.reset();
        fs::remove_all(folder);
    }

    // Starts the run and drives the clock a second at a time until it reports, at most a minute.
    std::string run(std::exception_ptr removalError = nullptr, std::stop_token stop = {},
        std::function<void(std::chrono::nanoseconds)> eachSecond = {})
    {
        // Stays empty until the callback runs, which is how the loop below knows when to end. The
        // callback writes to this local by reference, so it must not be called after run()
        // returns.
        std::optional<std::string> reported;
        registration->registerAfterRemoval(removalError, stop,
            [&](HelperRegistration::RegistrationResult result) { reported = describe(result); });
        // Lets anything due without a wait happen at second 0, before the clock first moves.
        main.drain();
        // One-second steps let `eachSecond` act between two attempts. Sixty of them leave room
        // after the last attempt, which falls at 30 seconds.
        for (int second = 0; !reported && second < 60; ++second) {
            clock.advance(1s);
            main.drain();
            if (eachSecond)
                eachSecond(clock.now());
            // Delivers what `eachSecond` has just caused, such as a cancellation, before the next
            // second can start another attempt.
            main.drain();
        }
        return reported.value_or("nothing reported");
    }

    std::vector<std::chrono::nanoseconds> seconds(std::initializer_list<int> values)
    {
        std::vector<std::chrono::nanoseconds> result;
        for (int value : values)
            result.push_back(std::chrono::seconds(value));
        return result;
    }

    testing::ManualScheduler clock;
    MainQueue main;
    std::string folder;
    std::optional<platform::UserDefaults> defaults;
    std::shared_ptr<ScriptedService> service;
    std::unique_ptr<HelperRegistration> registration;
};

TEST_F(Reregistration, TriesSixTimesWhileTheHelperStaysDisabled)
{
    EXPECT_EQ(run(), "error: scripted failure");
    // The gaps are 1, 2, 4, 8 and 15 seconds: the wait doubles until the last one. The service
    // stays notRegistered after each failure, which is what keeps the retries going.
    EXPECT_EQ(service->attempts, seconds({0, 1, 3, 7, 15, 30}));
    EXPECT_FALSE(defaults->string(registeredEnhancedTelemetryBuildKey))
        << "no build is recorded for a failure";
}

TEST_F(Reregistration, TurningTheRequestOffEndsItAtTheNextAttempt)
{
    auto result = run(nullptr, {}, [&](std::chrono::nanoseconds now) {
        // Second 5 lies inside the wait between the attempts at 3 and 7. The change is noticed
        // when the attempt at 7 falls due, which then reports the status without calling the
        // service.
        if (now == 5s)
            defaults->set(enhancedTelemetryRequestedKey, false);
    });
    EXPECT_EQ(result, "disabled");
    EXPECT_EQ(service->attempts, seconds({0, 1, 3}));
}

TEST_F(Reregistration, AStopDuringAWaitEndsItCancelled)
{
    std::stop_source stop;
    auto result = run(nullptr, stop.get_token(), [&](std::chrono::nanoseconds now) {
        // Second 2 lies inside the wait from 1 to 3, so the attempt at 3 must not happen.
        if (now == 2s)
            stop.request_stop();
    });
    EXPECT_EQ(result, "cancelled");
    EXPECT_EQ(service->attempts, seconds({0, 1}));
    // The waiting attempt has also been taken off the clock, so no later advance can run it.
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST_F(Reregistration, EndsAtOnceForARemovalErrorOrARequestThatIsOff)
{
    auto removal = std::make_exception_ptr(std::runtime_error("removal failed"));
    // The request is still on here, so the removal error is passed on and nothing is registered.
    EXPECT_EQ(run(removal), "error: removal failed");
    defaults->set(enhancedTelemetryRequestedKey, false);
    EXPECT_EQ(run(removal), "disabled") << "without the request, the current status comes first";
    EXPECT_TRUE(service->attempts.empty());
}

TEST_F(Reregistration, RecordsTheBuildOnlyForReadyOrApprovalRequired)
{
    struct Case {
        bool fails;
        DaemonServiceStatus after;
        std::string expected;
        bool recorded;
    };
    // Each row ends after one attempt, since no row leaves the service disabled, the state that is
    // retried. A failed call that leaves the service waiting for approval is reported as that
    // status, and the build is recorded. A failed call that leaves it enabled or undetermined is
    // reported as the error, and nothing is recorded.
    const Case cases[] = {
        {false, DaemonServiceStatus::enabled, "ready", true},
        {false, DaemonServiceStatus::requiresApproval, "approvalRequired", false},
        {true, DaemonServiceStatus::requiresApproval, "approvalRequired", true},
        {true, DaemonServiceStatus::enabled, "error: scripted failure", false},
        {true, DaemonServiceStatus::undetermined, "error: scripted failure", false},
    };
    for (const auto& each : cases) {
        // The record and the attempts are cleared for each row, but the service keeps the status
        // of the row before. A fresh attempt is still expected each time, so an earlier enabled
        // status does not stand in for registering.
        defaults->remove(registeredEnhancedTelemetryBuildKey);
        service->attempts.clear();
        service->registrationFails = each.fails;
        service->statusAfterRegistering = each.after;
        EXPECT_EQ(run(), each.expected) << static_cast<int>(each.after);
        EXPECT_EQ(service->attempts.size(), 1u);
        // The bundle has no version, so what is recorded is "unknown".
        EXPECT_EQ(defaults->string(registeredEnhancedTelemetryBuildKey),
            each.recorded ? std::optional<std::string>("unknown") : std::nullopt)
            << static_cast<int>(each.after);
    }
}

TEST_F(Reregistration, RegisteringRecordsTheBuildForApprovalAndRefusesOutsideTheInstalledLocation)
{
    service->registrationFails = false;
    service->statusAfterRegistering = DaemonServiceStatus::requiresApproval;
    std::promise<std::exception_ptr> registered;
    registration->registerHelper([&](std::exception_ptr error) { registered.set_value(error); });
    auto future = registered.get_future();
    // Completion arrives through the main queue and may take a moment, so the loop polls and
    // drains in turn. Waiting on the future without draining would never end.
    while (future.wait_for(10ms) != std::future_status::ready)
        main.drain();
    // A null exception pointer means success.
    EXPECT_FALSE(future.get());
    EXPECT_EQ(defaults->string(registeredEnhancedTelemetryBuildKey), "unknown");
    // The recorded "unknown" equals the version read from the absent bundle, also "unknown", so
    // the build counts as current.
    EXPECT_FALSE(registration->registeredBuildIsOutdated());

    // Shares the service and defaults with the first registration, so only the bundle path
    // differs.
    HelperRegistration elsewhere(
        "/home/user/Downloads/Joulemarks.app", service, *defaults, main.actor(), clock);
    service->attempts.clear();
    std::exception_ptr refused;
    elsewhere.registerHelper([&](std::exception_ptr error) { refused = error; });
    // A single drain is enough here: the refusal needs no answer from the service, as the empty
    // list of attempts confirms.
    main.drain();
    ASSERT_TRUE(refused);
    try {
        std::rethrow_exception(refused);
    } catch (const EnhancedTelemetryError& error) {
        EXPECT_EQ(error, EnhancedTelemetryError::helperMissing());
    }
    EXPECT_TRUE(service->attempts.empty());
    // The shared service still answers requiresApproval, but the location outranks it.
    EXPECT_EQ(elsewhere.currentStatus(), EnhancedTelemetryStatus::unavailable(notInstalledReason));
}

} // namespace
} // namespace jm
