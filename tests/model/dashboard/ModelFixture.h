#pragma once

// A model on a real history file with a few hours and days of saved captures, a save panel that
// answers as the test says, and a gate that holds the store's executor so that reads can be kept
// in flight while the test changes the model under them.

#include "model/EventLoop.h"
#include "model/JoulemarksModel.h"
#include "store/StoreFixture.h"
#include "store/saving/Captures.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace jm::testing {

// The save panel. It records what it was asked, then answers `answer` (a path, or none for a
// cancel) at once, or, with `holdsPanel`, once the test calls `answerNow()` or the token closes it.
class TestEnvironment final : public ModelEnvironment {
public:
    std::vector<ExportDestinationRequest> requests;
    std::optional<std::string> answer;
    bool holdsPanel = false;
    bool panelOpen = false;
    bool closedByToken = false;

    bool applicationIsActive() const override { return false; }
    bool hasVisibleWindow() const override { return false; }

    QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest& request, std::stop_token token) override
    {
        requests.push_back(request);
        if (holdsPanel) {
            panelOpen = true;
            std::stop_callback close(token, [this] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this] {
                        closedByToken = true;
                        answerNow();
                    },
                    Qt::QueuedConnection);
            });
            co_await PanelWait {this};
            panelOpen = false;
            if (closedByToken)
                co_return std::nullopt;
        }
        co_return answer;
    }

    void answerNow()
    {
        if (auto waiting = std::exchange(waiting_, nullptr))
            waiting.resume();
    }

private:
    struct PanelWait {
        TestEnvironment* environment;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { environment->waiting_ = handle; }
        void await_resume() const noexcept { }
    };
    std::coroutine_handle<> waiting_;
};

// Holds the store's executor: work queued while it is held waits behind it.
class StoreGate {
public:
    explicit StoreGate(std::shared_ptr<Actor<TelemetryStore>> store)
        : store_(std::move(store))
    { }
    ~StoreGate() { release(); }

    void hold()
    {
        held_ = true;
        store_->post([state = state_](TelemetryStore&) {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->released; });
            state->released = false;
        });
    }

    // Lets the store run everything queued so far and waits, without running the event loop, until
    // it has: the results are then waiting on the main thread, not yet seen by the model.
    void releaseAndWaitForQueuedWork()
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        store_->post([done](TelemetryStore&) { done->set_value(); });
        release();
        finished.wait();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
    };
    void release()
    {
        if (!held_)
            return;
        held_ = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->wake.notify_all();
    }

    std::shared_ptr<Actor<TelemetryStore>> store_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool held_ = false;
};

// Applications of the fixture history, by when they were active.
inline const std::string editorKey = "org.example.editor"; // the last five minutes
inline const std::string busyKey = "org.example.busy"; // the last five minutes, 48 process instances
inline const std::string backupKey = "org.example.backup"; // two hours ago
inline const std::string archiveKey = "org.example.archive"; // three days ago

// Saves the fixture history through the store's own save path. Captures are a minute apart and
// end a minute before `now`.
inline void saveFixtureHistory(TelemetryStore& store, double now)
{
    double firstUptime = 400'000;
    double earliest = now - 3 * dayLength - 600;
    auto save = [&](double at, std::vector<AppInterval> apps, double percent) {
        SystemInterval interval = capture(at, firstUptime + (at - earliest), std::move(apps));
        interval.duration = 60;
        interval.battery.percent = percent;
        store.save(interval);
    };
    for (int minute = 0; minute < 4; ++minute)
        save(now - 3 * dayLength + minute * 60, {application(archiveKey, 0.2, {activeProcess(50 + minute)})},
            0.9);
    for (int minute = 0; minute < 4; ++minute)
        save(now - 7200 + minute * 60, {application(backupKey, 0.3, {activeProcess(70 + minute)})}, 0.8);
    for (int minute = 0; minute < 4; ++minute) {
        std::vector<ProcessInterval> busy;
        for (int process = 0; process < 12; ++process)
            busy.push_back(activeProcess(200 + minute * 12 + process, 0.1 + 0.01 * process));
        save(now - 240 + minute * 60,
            {application(editorKey, 0.2, {activeProcess(100 + minute)}), application(busyKey, 0.5, busy)},
            0.7 - 0.01 * minute);
    }
}

// A model made with a history file that the fixture filled, and the test's save panel.
class ModelTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::filesystem::path databasePath = folder / "Joulemarks.sqlite";
    std::shared_ptr<Actor<TelemetryStore>> store;
    std::shared_ptr<TestEnvironment> environment = std::make_shared<TestEnvironment>();
    std::unique_ptr<JoulemarksModel> model;

    void SetUp() override
    {
        {
            TelemetryStore filling(databasePath);
            saveFixtureHistory(filling, Date::now().secondsSince1970());
        }
        store = std::make_shared<Actor<TelemetryStore>>();
        store->make([path = databasePath] { return std::make_unique<TelemetryStore>(path); });
        model = std::make_unique<JoulemarksModel>(store, environment);
    }
    void TearDown() override
    {
        model.reset();
        spinFor(0.05); // lets tasks that find the model gone end
    }

    const JoulemarksModel::Published& shown() const { return model->published(); }

    // Waits until no dashboard, details, page or timeline load is outstanding.
    bool settle()
    {
        return spinUntil([&] {
            return !shown().dashboardLoading && !shown().selectedDetailsLoading
                && !shown().selectedProcessesLoadingMore && !shown().customTimelineLoading
                && !shown().isExporting;
        });
    }

    // The first snapshot of the default window, applied.
    void showFirstDashboard()
    {
        model->refreshDashboard(0);
        ASSERT_TRUE(settle());
        ASSERT_GT(shown().dashboard.sampleCount, 0);
        ASSERT_TRUE(model->windowMatchesAccepted());
    }

    // What the history holds, read on a connection of the test's own.
    template <typename Read> auto readHistory(Read read)
    {
        TelemetryStore reader(databasePath);
        return read(reader);
    }
};

} // namespace jm::testing
