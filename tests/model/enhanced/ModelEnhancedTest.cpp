#include "SettleAfterEachTest.h"
#include "TestClock.h"
#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/HelperFolder.h"
#include "enhanced/HelperRegistration.h"
#include "enhanced/ManualScheduler.h"
#include "enhanced/TelemetryTestService.h"
#include "measurement/BatteryReadings.h"
#include "model/EventLoop.h"
#include "model/JoulemarksModel.h"
#include "model/ModelTasks.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/plist/PropertyList.h"
#include "platform/power/PrivateBus.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <mutex>

namespace jm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::DaemonServiceStatus;

using testing::spinFor;
using testing::spinUntil;

// Service management whose answers the test scripts. The registration calls it from a thread of
// its own.
class ScriptedDaemon final : public platform::DaemonServiceControl {
public:
    DaemonServiceStatus status() const override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }
    void registerService() override
    {
        std::lock_guard lock(mutex_);
        ++registrations_;
        status_ = statusAfterRegistering_;
        if (registrationFails_)
            throw platform::DaemonServiceError(
                platform::DaemonServiceError::Reason::recordFailed, "scripted");
    }
    void unregisterService() override
    {
        std::lock_guard lock(mutex_);
        status_ = DaemonServiceStatus::notRegistered;
    }
    void withdrawApproval() override
    {
        std::lock_guard lock(mutex_);
        ++withdrawals_;
    }
    int withdrawals() const
    {
        std::lock_guard lock(mutex_);
        return withdrawals_;
    }

    void script(DaemonServiceStatus now, DaemonServiceStatus afterRegistering, bool registrationFails)
    {
        std::lock_guard lock(mutex_);
        status_ = now;
        statusAfterRegistering_ = afterRegistering;
        registrationFails_ = registrationFails;
    }
    int registrations() const
    {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

private:
    mutable std::mutex mutex_;
    DaemonServiceStatus status_ = DaemonServiceStatus::enabled;
    DaemonServiceStatus statusAfterRegistering_ = DaemonServiceStatus::enabled;
    bool registrationFails_ = false;
    int registrations_ = 0;
    int withdrawals_ = 0;
};

class ActiveWindow final : public ModelEnvironment {
public:
    bool applicationIsActive() const override { return true; }
    bool hasVisibleWindow() const override { return true; }
    QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest&, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// One powermetrics sample, stamped now. A property list keeps whole seconds, and the engine takes
// a capture only when it is newer than its previous reading, so this first waits for the next
// second to begin.
std::string freshSample()
{
    double start = Date::now().secondsSinceReference();
    spinUntil([&] { return std::floor(Date::now().secondsSinceReference()) > start; }, 2);
    PropertyDictionary task {
        {"pid", 4242}, {"name", "worker"}, {"cputime_ns", 5000}, {"energy_impact", 12.5}};
    PropertyDictionary coalition {{"id", 9}, {"name", "Worker"}, {"tasks", PropertyArray {task}}};
    PropertyDictionary root {
        {"timestamp", Date::fromReferenceSeconds(std::floor(Date::now().secondsSinceReference()))},
        {"elapsed_ns", 1000000000}, {"coalitions", PropertyArray {coalition}}, {"combined_power", 1600.0}};
    return writeXmlPropertyList(root);
}

const testing::TelemetryTestService::Answer busy {"", helperBusyText};
const testing::TelemetryTestService::Answer failure {"", "Telemetry is temporarily unavailable."};

// The real model on a real history file, with a test's helper service on a private bus, a helper
// registration whose service management the test scripts, the test's own defaults and a clock
// that moves when the test says. The helper's file must be owned by root to pass the client's
// check, so these tests need root.
class EnhancedModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto skip = testing::makeHelperFolder("model", folder))
            GTEST_SKIP() << *skip;
        std::string reason;
        if (!bus.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
        std::string bundle = folder + "/Joulemarks.app";
        testing::installHelperFile(bundle, HELPER_STAND_IN);
        ASSERT_TRUE(service.start(bus.address()));

        auto settings = EnhancedTelemetryClient::standardSettings(bundle);
        settings.bus.bus = platform::BusLocation::atAddress(bus.address());
        // The private bus daemon runs as the test's user, and so does every name on it.
        settings.bus.requiredOwner = ::geteuid();
        client = EnhancedTelemetryClient::create(settings);

        defaults.emplace(folder + "/defaults.plist");
        // A bundle without a version is build "unknown": recorded, it is the running build.
        defaults->set(registeredEnhancedTelemetryBuildKey, "unknown");
        defaults->set(enhancedTelemetryRequestedKey, true);
        // The rules want an installed location; its files are never read.
        registration = std::make_shared<HelperRegistration>(
            "/opt/Joulemarks-model-test.app", daemon, *defaults, postToMainThread, registrationClock);

        // Uptimes near the machine's, so that those the engine stamps on its intervals stay close.
        start = std::floor(platform::uptimeSeconds());
        clock = std::make_shared<testing::TestClock>(start);

        store = std::make_shared<Actor<TelemetryStore>>();
        store->make(
            [path = folder + "/Joulemarks.sqlite"] { return std::make_unique<TelemetryStore>(path); });
        model = std::make_unique<JoulemarksModel>(store, std::make_shared<ActiveWindow>());
        model->useServices({client, registration, *defaults, clock});
    }

    void TearDown() override
    {
        if (model)
            model->stopCollection();
        model.reset();
        if (clock)
            clock->releaseAll();
        spinFor(0.05);
        store.reset();
        client.reset();
        service.stop();
        if (!folder.empty())
            fs::remove_all(folder);
    }

    const JoulemarksModel::Published& state() const { return model->published(); }
    std::size_t calls() { return service.senders().size(); }

    // After each wake: the capture it started has ended, and what followed had a moment to run.
    // Each capture that reached the helper is noted with the clock's time.
    void settle()
    {
        // The wake itself is a posted event: the task it resumes starts its capture, if any, then.
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(spinUntil([&] { return !state().refreshingCurrentImpact; })) << "a capture did not end";
        spinFor(0.02);
        while (callTimes.size() < calls())
            callTimes.push_back(clock->uptime() - start);
    }
    void advanceTo(double seconds)
    {
        clock->advanceTo(start + seconds, [&] { settle(); });
    }

    std::int64_t savedIntervals(bool enhancedOnly = false)
    {
        std::optional<std::int64_t> count;
        auto history = store;
        ModelTask::start([&, history](std::stop_token token) -> QCoro::Task<> {
            auto snapshot = co_await history->run(token, [](TelemetryStore& saved) {
                return saved.dashboardSnapshot(AnalysisWindow::oneHour, std::nullopt, Date::now());
            });
            count = enhancedOnly ? snapshot.enhancedSampleCount : snapshot.sampleCount;
        });
        spinUntil([&] { return count.has_value(); });
        return count.value_or(-1);
    }

    // Whether the history holds any saved sample, the first capture's baselines included.
    bool hasSavedReading()
    {
        std::optional<bool> saved;
        auto history = store;
        ModelTask::start([&, history](std::stop_token token) -> QCoro::Task<> {
            auto latest = co_await history->run(
                token, [](TelemetryStore& kept) { return kept.latestSavedReading(); });
            saved = latest.has_value();
        });
        spinUntil([&] { return saved.has_value(); });
        return saved.value_or(false);
    }

    // The schedule's base for an active application: this machine's own power source decides it.
    static double activeBaseInterval()
    {
        auto battery = readBatterySnapshot();
        if (battery.lowPowerMode)
            return 600;
        return battery.powerSource == "Battery Power" && !battery.isCharging ? 120 : 180;
    }

    testing::PrivateBus bus;
    testing::TelemetryTestService service;
    testing::ManualScheduler registrationClock;
    std::shared_ptr<ScriptedDaemon> daemon = std::make_shared<ScriptedDaemon>();
    std::string folder;
    std::shared_ptr<EnhancedTelemetryClient> client;
    std::optional<platform::UserDefaults> defaults;
    std::shared_ptr<HelperRegistration> registration;
    double start = 0;
    std::shared_ptr<testing::TestClock> clock;
    std::shared_ptr<Actor<TelemetryStore>> store;
    std::unique_ptr<JoulemarksModel> model;
    std::vector<double> callTimes;
};

TEST_F(EnhancedModel, ScheduleBacksOffAndRecoversFromAHelperThatIsBusyFailsAndComesBack)
{
    const double base = activeBaseInterval();
    const std::string unavailable
        = "Enhanced detail is temporarily unavailable. Standard measurement continues.";

    // Collection starts with a capture at once. The helper holds it until the first sample has been
    // saved, then says it is busy, and is asked again 3 s later.
    service.answerWith(std::nullopt);
    model->startCollection();
    ASSERT_TRUE(spinUntil([&] { return calls() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return hasSavedReading(); }));
    service.answerWith(failure);
    service.answerHeld(busy);
    settle();
    EXPECT_EQ(state().enhancedStatus, EnhancedTelemetryStatus::ready());

    // The first real failure passes in silence and waits the base interval (at least 60 s).
    advanceTo(3);
    EXPECT_FALSE(state().enhancedMessage);
    // From the second one on, the user is told, and failures space attempts 300 s apart, however
    // many there are.
    advanceTo(3 + base + 1200);
    EXPECT_EQ(state().enhancedMessage, unavailable);
    std::vector<double> expected {0, 3};
    for (double at = 3 + std::max(base, 60.0); at <= 3 + base + 1200; at += std::max(base, 300.0))
        expected.push_back(at);
    EXPECT_EQ(callTimes, expected) << "seconds after the start at which the helper was asked";

    // The helper comes back: the capture is merged into a sample of its own, the message goes, and
    // the schedule returns to its base interval. The capture is held until its sample is stamped,
    // so that no standard sample comes between the two.
    service.answerWith(std::nullopt);
    double success = expected.back() + std::max(base, 300.0);
    clock->advanceTo(start + success, [] { spinFor(0.02); });
    ASSERT_TRUE(spinUntil([&] { return calls() == expected.size() + 1; }));
    spinFor(0.3);
    auto intervalsBefore = savedIntervals();
    auto sample = freshSample();
    service.answerWith(testing::TelemetryTestService::Answer {sample, ""});
    service.answerHeld({sample, ""});
    settle();
    ASSERT_EQ(callTimes.size(), expected.size() + 1);
    EXPECT_EQ(callTimes.back(), success);
    EXPECT_FALSE(state().enhancedMessage);
    // The merged sample is saved after the capture ends, as soon as the machine gets to it.
    EXPECT_TRUE(spinUntil([&] { return savedIntervals(true) == 1; })) << "the capture's interval carries it";
    EXPECT_GT(savedIntervals(), intervalsBefore);

    advanceTo(success + base - 1);
    EXPECT_EQ(callTimes.size(), expected.size() + 1) << "no capture before the base interval has passed";
    // The first sample that finds the capture due takes it. Samples come every minute or two while
    // the application is active; a slow one shifts the rhythm, so the clock moves in small steps.
    // A sample that is still running holds no wait on the clock, and the next one is timed from
    // when it ends: the clock moves on only once the loop waits on it again, or a slow sample (a
    // sanitizer build on a loaded machine) would see the whole stretch pass while it ran.
    for (double at = success + base; callTimes.size() < expected.size() + 2 && at < success + base + 600;
         at += 5) {
        spinUntil([&] { return clock->sleeperCount() > 0; }, 30.0);
        advanceTo(at);
    }
    ASSERT_EQ(callTimes.size(), expected.size() + 2);
    EXPECT_GE(callTimes.back(), success + base);
}

TEST_F(EnhancedModel, AManualReadingWaitsThirtySecondsAfterTheLastAttempt)
{
    service.answerWith(testing::TelemetryTestService::Answer {freshSample(), ""});
    model->startCollection();
    ASSERT_TRUE(spinUntil([&] { return calls() == 1; }));
    settle();

    struct Case {
        double at;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {12.3, "A current reading was taken moments ago. Try again in 18 seconds."},
        {29.5, "A current reading was taken moments ago. Try again in 1 second."},
        {30, std::nullopt},
    };
    for (const auto& each : cases) {
        advanceTo(each.at);
        model->refreshCurrentImpact();
        if (each.message) {
            EXPECT_EQ(state().enhancedMessage, each.message) << each.at;
            EXPECT_FALSE(state().refreshingCurrentImpact) << each.at;
        } else {
            EXPECT_TRUE(state().refreshingCurrentImpact) << "a capture starts at " << each.at;
            settle();
        }
    }
    EXPECT_EQ(calls(), 2u);
    // The transient message goes by itself 8 s after it was last shown unless another replaced it;
    // the same sentence shown again stays its own 8 s.
    advanceTo(31);
    model->refreshCurrentImpact();
    ASSERT_TRUE(state().enhancedMessage);
    advanceTo(31.4);
    auto first = state().enhancedMessage;
    model->refreshCurrentImpact();
    ASSERT_EQ(state().enhancedMessage, first);
    advanceTo(39.3);
    EXPECT_TRUE(state().enhancedMessage);
    advanceTo(39.4);
    EXPECT_FALSE(state().enhancedMessage);
}

// Stopping a capture once its snapshot is in must not stop the sample that merges it: that sample
// measures an interval, and the engine has already handed it whatever session events were queued.
TEST_F(EnhancedModel, TheSampleAfterACaptureOutlivesTheCapture)
{
    service.answerWith(failure);
    model->startCollection();
    ASSERT_TRUE(spinUntil([&] { return calls() == 1; }));
    settle();
    // While failures space the attempts, asking too early shows a message that stays: a successful
    // capture clears it, which is how this test sees that moment.
    model->refreshCurrentImpact();
    ASSERT_TRUE(state().enhancedMessage);

    service.answerWith(std::nullopt);
    clock->advanceTo(start + std::max(activeBaseInterval(), 60.0), [] { spinFor(0.02); });
    ASSERT_TRUE(spinUntil([&] { return calls() == 2; }));
    ASSERT_TRUE(state().refreshingCurrentImpact);
    // Until the standard samples that came on the way have been saved.
    spinFor(0.3);
    auto intervalsBefore = savedIntervals();

    // Removal stops the capture on the turn after the one that took the snapshot in and started
    // its sample, while the engine measures.
    bool removed = false;
    QObject::connect(model.get(), &JoulemarksModel::changed, [&] {
        if (!removed && !state().enhancedMessage && state().refreshingCurrentImpact) {
            removed = true;
            QMetaObject::invokeMethod(
                model.get(), [&] { model->removeEnhancedTelemetry(); }, Qt::QueuedConnection);
        }
    });
    service.answerHeld({freshSample(), ""});
    ASSERT_TRUE(
        spinUntil([&] { return removed && state().enhancedStatus == EnhancedTelemetryStatus::disabled(); }));
    EXPECT_EQ(state().enhancedStatus, EnhancedTelemetryStatus::disabled());
    EXPECT_FALSE(state().refreshingCurrentImpact);
    EXPECT_TRUE(spinUntil([&] { return savedIntervals(true) == 1; }, 5)) << "the merged interval was saved";
    EXPECT_EQ(savedIntervals(), intervalsBefore + 1);
    EXPECT_EQ(defaults->boolean(enhancedTelemetryRequestedKey), false);
}

// The store judges the freshness of a review's current readings against the review's uptime, so it
// must come from the clock that stamped them.
TEST_F(EnhancedModel, AnExportReviewTakesItsUptimeFromTheClockThatStampsTheReadings)
{
    service.answerWith(testing::TelemetryTestService::Answer {freshSample(), ""});
    model->startCollection();
    ASSERT_TRUE(spinUntil([&] { return calls() == 1; }));
    settle();
    advanceTo(400);
    ASSERT_TRUE(spinUntil([&] { return model->canExport(); }));

    auto review = model->beginExportReview(JoulemarksModel::ExportFormat::json);
    ASSERT_TRUE(review);
    EXPECT_DOUBLE_EQ(review->currentUptime, clock->uptime());
}

TEST_F(EnhancedModel, ReregisteringForANewBuildAsksForApprovalOnlyWhenApprovalIsPending)
{
    const std::string couldNotRefresh = "Joulemarks could not refresh enhanced detail automatically.";
    struct Case {
        const char* what;
        DaemonServiceStatus afterRegistering;
        bool registrationFails;
        std::optional<std::string> message;
        bool showsSetup;
        bool captures;
    };
    const Case cases[] = {
        {"ready again", DaemonServiceStatus::enabled, false, "Enhanced detail is starting.", false, true},
        {"approval pending", DaemonServiceStatus::requiresApproval, false,
            "macOS needs administrator approval again.", true, false},
        {"still not registered", DaemonServiceStatus::notRegistered, false, couldNotRefresh, true, false},
        {"status unreadable", DaemonServiceStatus::undetermined, false, couldNotRefresh, true, false},
        {"registration keeps failing", DaemonServiceStatus::notRegistered, true, couldNotRefresh, false,
            false},
    };
    service.answerWith(testing::TelemetryTestService::Answer {freshSample(), ""});
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        model->stopCollection();
        model = std::make_unique<JoulemarksModel>(store, std::make_shared<ActiveWindow>());
        model->useServices({client, registration, *defaults, clock});
        defaults->set(registeredEnhancedTelemetryBuildKey, "an older build");
        daemon->script(DaemonServiceStatus::enabled, each.afterRegistering, each.registrationFails);
        auto callsBefore = calls();

        model->startCollection();
        EXPECT_TRUE(state().enhancedActionInProgress);
        EXPECT_EQ(state().enhancedMessage, "Updating enhanced detail for this Joulemarks build.");
        // Failed attempts are retried on the registration's clock for up to 30 s.
        ASSERT_TRUE(spinUntil([&] {
            registrationClock.advance(1s);
            return !state().enhancedActionInProgress;
        }));
        EXPECT_EQ(state().enhancedMessage, each.message);
        EXPECT_EQ(state().showsEnhancedTelemetry, each.showsSetup);
        EXPECT_EQ(
            spinUntil([&] { return calls() > callsBefore; }, each.captures ? 10.0 : 0.2), each.captures);
        EXPECT_EQ(daemon->withdrawals(), 0) << "an upgrade keeps the administrator's approval";
        settle();
    }
}

TEST_F(EnhancedModel, EnablingRegistersOnceAndReportsWhatTheRegistrationLeft)
{
    struct Case {
        const char* what;
        DaemonServiceStatus afterRegistering;
        bool registrationFails;
        std::string message;
        bool captures;
    };
    const Case cases[] = {
        {"ready", DaemonServiceStatus::enabled, false, "Enhanced detail is starting.", true},
        {"failed, yet ready", DaemonServiceStatus::enabled, true, "Enhanced detail is starting.", true},
        {"waiting for approval", DaemonServiceStatus::requiresApproval, false,
            "macOS is waiting for administrator approval in Login Items.", false},
        {"refused", DaemonServiceStatus::notRegistered, true,
            "macOS could not register enhanced detail for this build.", false},
        {"not turned on", DaemonServiceStatus::notRegistered, false,
            "macOS could not turn on enhanced detail for this build.", false},
    };
    service.answerWith(testing::TelemetryTestService::Answer {freshSample(), ""});
    defaults->set(enhancedTelemetryRequestedKey, false);
    daemon->script(DaemonServiceStatus::notRegistered, DaemonServiceStatus::notRegistered, false);
    model->startCollection();
    EXPECT_TRUE(state().showsEnhancedTelemetry) << "never explained: the setup opens on its own";
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        daemon->script(DaemonServiceStatus::notRegistered, each.afterRegistering, each.registrationFails);
        int registrationsBefore = daemon->registrations();
        auto callsBefore = calls();
        model->enableEnhancedTelemetry();
        model->enableEnhancedTelemetry();
        ASSERT_TRUE(spinUntil([&] { return !state().enhancedActionInProgress; }));
        EXPECT_EQ(daemon->registrations(), registrationsBefore + 1) << "the second call found one running";
        EXPECT_EQ(state().enhancedMessage, each.message);
        EXPECT_EQ(defaults->boolean(enhancedTelemetryRequestedKey), true);
        EXPECT_EQ(
            spinUntil([&] { return calls() > callsBefore; }, each.captures ? 10.0 : 0.2), each.captures);
        settle();
    }

    // Removal turns it off and withdraws the consent and the approval, also while collection is
    // stopped.
    model->stopCollection();
    EXPECT_EQ(daemon->withdrawals(), 0);
    model->removeEnhancedTelemetry();
    ASSERT_TRUE(spinUntil([&] { return !state().enhancedActionInProgress; }));
    EXPECT_EQ(daemon->withdrawals(), 1);
    EXPECT_EQ(state().enhancedStatus, EnhancedTelemetryStatus::disabled());
    EXPECT_EQ(state().enhancedMessage, "Enhanced detail was removed. Standard detail remains active.");
    EXPECT_EQ(defaults->boolean(enhancedTelemetryRequestedKey), false);
}

} // namespace
} // namespace jm

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    jm::testing::settleAfterEachTest();
    return RUN_ALL_TESTS();
}
