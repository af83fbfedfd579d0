// Stopping or releasing the model while its work is in flight: the history opening, a sample in
// the engine, a save held up in the store. Nothing it left running touches it afterwards, and an
// interval that reached the store is saved whole. Run under the address and thread sanitizers.

#include "model/collection/CollectionFixture.h"

#include <condition_variable>
#include <mutex>

namespace jm::testing {
namespace {

// Holds the store's executor until released.
class StoreHold {
public:
    explicit StoreHold(Actor<TelemetryStore>& store)
    {
        store.post([state = state_](TelemetryStore&) {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->released; });
        });
    }
    ~StoreHold() { release(); }
    void release()
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(CollectionTest, releasingTheModelAtAnyPointOfItsFirstSampleIsClean)
{
    // Released after the start, during the opening, during the engine's capture or the save.
    for (double delay : {0.0, 0.001, 0.005, 0.02, 0.05, 0.2}) {
        SCOPED_TRACE(delay);
        clock->requests.clear();
        makeModel().startCollection();
        if (delay > 0)
            spinFor(delay);
        releaseModel();
        spinFor(0.3);
    }
    // Whatever reached the store was saved whole.
    for (const auto& sample : history().samples())
        EXPECT_EQ(sample.duration, 0);
}

TEST_F(CollectionTest, aSaveInFlightWhenCollectionStopsIsSavedAndChangesNothingElse)
{
    auto store = std::make_shared<Actor<TelemetryStore>>();
    std::filesystem::create_directories(historyPath.parent_path());
    auto path = historyPath;
    store->make([path] { return std::make_unique<TelemetryStore>(path); });
    auto& collecting = makeModel(store);
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(1));
    ASSERT_EQ(history().sampleCount(), 1);

    {
        StoreHold hold(*store);
        auto reads = clock->uptimeReads;
        clock->wake();
        // The second sample measures and hands its interval to the held store. A capture's length
        // is the machine's (a loaded one under the thread sanitizer takes seconds): wait for the
        // clock reading that stamps its evidence.
        ASSERT_TRUE(spinUntil([&] { return clock->uptimeReads >= reads + 2; }));
        collecting.stopCollection();
        EXPECT_EQ(shown().collectionState, CollectionState::paused("Collection stopped"));
        hold.release();
        spinFor(0.5);
    }
    EXPECT_EQ(history().sampleCount(), 2);
    EXPECT_EQ(shown().collectionState, CollectionState::paused("Collection stopped"));
    EXPECT_EQ(shown().bannerMessage, std::nullopt);
    EXPECT_EQ(clock->requests.size(), 1u);

    // A start after the stop does not reopen the history; the stop is recorded as a gap.
    collecting.startCollection();
    ASSERT_TRUE(awaitSleeps(2));
    EXPECT_EQ(history().sampleCount(), 3);
    auto events = history().events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const HistoryReader::Event& event) {
        return event.type == "telemetryGap" && event.detail == "Collection stopped";
    }));

    // Released while the store is held: the save waiting behind it still completes.
    {
        StoreHold hold(*store);
        auto reads = clock->uptimeReads;
        clock->wake();
        ASSERT_TRUE(spinUntil([&] { return clock->uptimeReads >= reads + 2; }));
        releaseModel();
        hold.release();
    }
    spinFor(0.5);
    EXPECT_EQ(history().sampleCount(), 4);
}

TEST(JoulemarksModel, groupsARunningApplicationsProcessesByItsPrimaryInstances)
{
    auto identity
        = [](std::int32_t pid, std::optional<std::string> bundle, bool primary, bool userFacing = true) {
              RunningAppIdentity made;
              made.pid = pid;
              made.name = "App";
              made.bundleIdentifier = std::move(bundle);
              made.isPrimaryApplication = primary;
              made.isUserFacing = userFacing;
              return made;
          };
    RunningApplications snapshot {
        {10, identity(10, "org.example.mixed", true)},
        {11, identity(11, "org.example.mixed", false)},
        {20, identity(20, "org.example.helpers", false)},
        {21, identity(21, "org.example.helpers", false)},
        {30, identity(30, "org.example.hidden", true, false)},
        {40, identity(40, std::nullopt, false)},
        {41, identity(41, std::nullopt, false)},
    };
    auto table = JoulemarksModel::processIDsByAppKey(snapshot);
    using Pids = std::set<std::int32_t>;
    EXPECT_EQ(table,
        (std::unordered_map<std::string, Pids> {{"org.example.mixed", Pids {10}},
            {"org.example.helpers", Pids {20, 21}}, {"pid:40", Pids {40}}, {"pid:41", Pids {41}}}));
}

// An application the desktop says nothing of the focus of is open, never foreground or background
// on a guess; where the focus is known the states stay as they were.
TEST_F(CollectionTest, liveStatesClaimTheFocusOnlyWhereItIsKnown)
{
    auto& made = makeModel();
    auto identity = [](std::int32_t pid, std::string bundle, bool active, bool focusKnown) {
        RunningAppIdentity value;
        value.pid = pid;
        value.name = bundle;
        value.bundleIdentifier = bundle;
        value.isUserFacing = true;
        value.isPrimaryApplication = true;
        value.isActive = active;
        value.focusKnown = focusKnown;
        return value;
    };
    EXPECT_EQ(made.liveState("org.example.front"), AppLiveState::unknown);
    made.updateWorkspaceSnapshot({{10, identity(10, "org.example.front", true, true)},
        {20, identity(20, "org.example.back", false, true)}});
    EXPECT_EQ(made.liveState("org.example.front"), AppLiveState::foreground);
    EXPECT_EQ(made.liveState("org.example.back"), AppLiveState::background);
    made.updateWorkspaceSnapshot({{10, identity(10, "org.example.front", false, false)},
        {20, identity(20, "org.example.back", false, false)}});
    EXPECT_EQ(made.liveState("org.example.front"), AppLiveState::open);
    EXPECT_EQ(made.liveState("org.example.back"), AppLiveState::open);
    EXPECT_EQ(made.liveState("org.example.gone"), AppLiveState::notOpen);
    EXPECT_EQ(rawValue(AppLiveState::open), "Open");
}

TEST(CollectionState, comparesTheCaseAndTheReason)
{
    EXPECT_NE(
        CollectionState::paused("The Mac is sleeping"), CollectionState::paused("The user session changed"));
    EXPECT_NE(
        CollectionState::paused("Collection stopped"), CollectionState::unavailable("Collection stopped"));
    EXPECT_EQ(CollectionState::starting(), CollectionState::starting());
}

} // namespace
} // namespace jm::testing
