// Sleep, wake and user switches from a login manager on a private bus reach the model through the
// window's notices and are recorded as boundaries: the interval after one starts new baselines and
// never spans it.

#include "model/ModelNotices.h"
#include "model/collection/CollectionFixture.h"
#include "platform/power/PrivateBus.h"

namespace jm::testing {
namespace {

constexpr const char* login1 = "org.freedesktop.login1";

// Puts a mock login manager on a private bus and joins it to the model. A test makes a model,
// passes it to watch() and then sends changes with busctl; they travel over the bus to the watcher
// held by ModelNotices, so a test has to spin until their effect shows.
class SessionEventsOnABus : public CollectionTest {
protected:
    void SetUp() override
    {
        CollectionTest::SetUp();
        std::string reason;
        // GTEST_SKIP returns from SetUp, so without a bus or busctl the mock calls below are not
        // reached and the test body does not run. TearDown still runs, then with notices_ empty.
        if (!bus_.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
        if (!commandExists("busctl"))
            GTEST_SKIP() << "skipped: needs busctl";
        ASSERT_TRUE(bus_.startMock({"--template", "logind"}, login1));
        // The mock formats the reply from the argument: user 1000 gets
        // /org/freedesktop/login1/user/1000.
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.login1.Manager", "string:GetUser",
            "string:u", "string:o", "string:ret = '/org/freedesktop/login1/user/%d' % args[0]"}));
        // The session belongs to the user running the test, the same uid watch() passes on, and
        // starts active, so setting Active to false is a real change.
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddSession", "string:c1", "string:seat0",
            "uint32:" + std::to_string(::getuid()), "string:tester", "boolean:true"}));
        // Answers with c1 whatever the process id, so the test process need not belong to a login
        // session, and setSessionActive() changes that same object.
        ASSERT_TRUE(bus_.send({std::string("--dest=") + login1, "/org/freedesktop/login1",
            "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.login1.Manager",
            "string:GetSessionByPID", "string:u", "string:o",
            "string:ret = '/org/freedesktop/login1/session/c1'"}));
    }

    void TearDown() override
    {
        // The notices were given a reference to a model this class does not own, so they go before
        // the base class tears down.
        notices_.reset();
        CollectionTest::TearDown();
    }

    void watch(JoulemarksModel& watched)
    {
        auto watcher = platform::SessionWatcher::connect(platform::BusLocation::atAddress(bus_.address()),
            {::getpid(), std::nullopt, ::getuid()}, std::chrono::seconds(5));
        ASSERT_TRUE(watcher.isWatching());
        ASSERT_TRUE(watcher.sessionPath());
        // The watcher is moved away here, so the checks come first. If one fails, only this helper
        // returns and notices_ stays empty.
        notices_ = std::make_unique<ModelNotices>(watched, std::move(watcher));
    }

    bool busctl(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"busctl", "--address=" + bus_.address()});
        return runCommand(arguments);
    }
    void prepareForSleep(bool sleeping) const
    {
        // EmitSignal takes the signature sssav: interface, signal name, the signal's own signature
        // b, then an array of variants, written as its count 1, the type b and the value. True
        // announces sleep and false the wake.
        ASSERT_TRUE(busctl({"call", login1, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
            "EmitSignal", "sssav", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "1", "b",
            sleeping ? "true" : "false"}));
    }
    void setSessionActive(bool active) const
    {
        ASSERT_TRUE(busctl({"set-property", login1, "/org/freedesktop/login1/session/c1",
            "org.freedesktop.login1.Session", "Active", "b", active ? "true" : "false"}));
    }

    // The events saved after the sample `after`, in order, with their details.
    std::vector<std::string> eventsSince(double after) const
    {
        std::vector<std::string> described;
        for (const auto& event : history().events()) {
            if (event.timestamp > after)
                described.push_back(event.type + ": " + event.detail);
        }
        return described;
    }

    PrivateBus bus_;
    std::unique_ptr<ModelNotices> notices_;
};

TEST_F(SessionEventsOnABus, sleepAndWakeAreRecordedAndNeverBridged)
{
    auto& collecting = makeModel();
    watch(collecting);
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    clock->wake();
    ASSERT_TRUE(awaitSleeps(2));
    // The loop has slept twice, so two samples are saved; the second one's time divides earlier
    // events from those of the sleep.
    double beforeSleep = history().samples().back().timestamp;

    prepareForSleep(true);
    ASSERT_TRUE(
        spinUntil([&] { return shown().collectionState == CollectionState::paused("The Mac is sleeping"); }));
    EXPECT_TRUE(shown().currentEvidence.empty());
    // While asleep the loop's pass takes no sample.
    clock->wake();
    ASSERT_TRUE(awaitSleeps(3));
    EXPECT_EQ(history().sampleCount(), 2);

    // The wake resumes at once with a sample that carries both boundaries and measures nothing.
    prepareForSleep(false);
    // Nothing wakes the clock here, so the third sample has to come from the notice. Waiting for
    // the clock to sleep again lets that pass finish before its state is read.
    ASSERT_TRUE(spinUntil([&] { return history().sampleCount() == 3 && clock->isSleeping(); }));
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    EXPECT_EQ(eventsSince(beforeSleep),
        (std::vector<std::string> {"sleep: Mac entered sleep", "wake: Mac woke from sleep"}));
    auto afterWake = history().samples().back();
    EXPECT_EQ(afterWake.duration, 0);
    EXPECT_EQ(afterWake.processRows, 0);

    // The next interval measures again, from the baselines the wake's sample set: it spans the
    // time since that sample, not the sleep.
    clock->wake();
    ASSERT_TRUE(spinUntil([&] { return history().sampleCount() == 4 && clock->isSleeping(); }));
    auto measured = history().samples().back();
    EXPECT_GT(measured.duration, 0);
    EXPECT_NEAR(measured.duration, measured.timestamp - afterWake.timestamp, 0.5);
    EXPECT_EQ(shown().collectionState, CollectionState::collecting());
}

TEST_F(SessionEventsOnABus, aUserSwitchPausesAndTheSessionsReturnResumes)
{
    auto& collecting = makeModel();
    watch(collecting);
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    double beforeSwitch = history().samples().back().timestamp;

    setSessionActive(false);
    // Waits for the pause before the session returns; sent back to back, both changes could be
    // handled before the paused state was ever seen.
    ASSERT_TRUE(spinUntil(
        [&] { return shown().collectionState == CollectionState::paused("The user session changed"); }));
    setSessionActive(true);
    ASSERT_TRUE(spinUntil([&] { return history().sampleCount() == 2 && clock->isSleeping(); }));
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    // The engine keeps one of two events of the same kind in a row.
    EXPECT_EQ(eventsSince(beforeSwitch), (std::vector<std::string> {"userSwitch: User session changed"}));
    EXPECT_EQ(history().samples().back().duration, 0);
}

TEST_F(SessionEventsOnABus, noticesBeforeCollectionStartsChangeNothing)
{
    auto& idle = makeModel();
    watch(idle);
    prepareForSleep(true);
    prepareForSleep(false);
    // No change is expected, so there is no condition to wait on; the fixed time lets both signals
    // arrive.
    spinFor(0.5);
    EXPECT_EQ(shown().collectionState, CollectionState::starting());
    EXPECT_FALSE(std::filesystem::exists(historyPath));

    idle.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    // A boundary remembered from before the start could be saved with this first sample and would
    // show up here.
    auto types = history().eventTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), "sleep"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "wake"), 0);
}

} // namespace
} // namespace jm::testing
