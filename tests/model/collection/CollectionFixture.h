#pragma once

// The real model with the real engine and a real history in a private home folder, a clock whose
// sleeps the test ends, and a read-only look at what the history holds.

#include "model/EventLoop.h"
#include "model/JoulemarksModel.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jm::testing {

// The model's clock: the real uptime, with sleeps that last until the test ends them (or, with a
// scale, that last that fraction of their length in real time). Records every sleep asked for.
class TestClock final : public ModelClock {
public:
    std::vector<double> requests;
    std::optional<double> realScale;
    std::function<void()> onSleepStarted, onSleepEnded;

    // How often the model has read the clock: a sample pass reads it as it starts and again as it
    // stamps the interval's evidence, in the turn in which it queues the save.
    mutable std::size_t uptimeReads = 0;
    double uptime() const override
    {
        ++uptimeReads;
        return platform::uptimeSeconds();
    }

    QCoro::Task<> sleep(double seconds, std::stop_token token) override
    {
        requests.push_back(seconds);
        if (onSleepStarted)
            onSleepStarted();
        if (realScale) {
            co_await sleepFor(seconds * *realScale, token);
        } else {
            auto wait = std::make_shared<Wait>();
            waits_.push_back(wait);
            std::stop_callback stop(token, [wait] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [wait] { wait->end(); }, Qt::QueuedConnection);
            });
            // Named: the compiler destroys a braced temporary inside a suspension twice.
            Awaiter ending {wait};
            co_await ending;
        }
        if (onSleepEnded)
            onSleepEnded();
        checkCancellation(token);
    }

    // Ends every sleep in progress, on a later turn.
    void wake()
    {
        for (auto& wait : std::exchange(waits_, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [wait] { wait->end(); }, Qt::QueuedConnection);
        }
    }
    bool isSleeping() const
    {
        for (const auto& wait : waits_) {
            if (!wait->ended)
                return true;
        }
        return false;
    }

private:
    struct Wait {
        std::coroutine_handle<> waiting;
        bool ended = false;
        void end()
        {
            if (ended)
                return;
            ended = true;
            if (auto resume = std::exchange(waiting, nullptr))
                resume.resume();
        }
    };
    struct Awaiter {
        std::shared_ptr<Wait> wait;
        bool await_ready() const noexcept { return wait->ended; }
        void await_suspend(std::coroutine_handle<> handle) { wait->waiting = handle; }
        void await_resume() const noexcept { }
    };
    std::vector<std::shared_ptr<Wait>> waits_;
};

// The window around the model: whether the application is active, whether a window shows.
class TestEnvironment final : public ModelEnvironment {
public:
    bool active = false;
    bool visible = false;
    bool applicationIsActive() const override { return active; }
    bool hasVisibleWindow() const override { return visible; }
    QCoro::Task<std::optional<std::string>> chooseExportDestination(
        const ExportDestinationRequest&, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

// What the history file holds, read through a read-only connection of its own.
class HistoryReader {
public:
    explicit HistoryReader(std::filesystem::path path)
        : path_(std::move(path))
    { }

    std::int64_t count(const std::string& sql) const
    {
        std::int64_t result = -1;
        query(sql, [&](sqlite3_stmt* row) { result = sqlite3_column_int64(row, 0); });
        return result;
    }
    std::int64_t sampleCount() const { return count("SELECT COUNT(*) FROM system_samples"); }

    struct Event {
        std::string type;
        std::string detail;
        double timestamp = 0;
    };
    std::vector<Event> events() const
    {
        std::vector<Event> events;
        query("SELECT type, detail, timestamp FROM session_events ORDER BY id", [&](sqlite3_stmt* row) {
            events.push_back({text(row, 0), text(row, 1), sqlite3_column_double(row, 2)});
        });
        return events;
    }
    std::vector<std::string> eventTypes() const
    {
        std::vector<std::string> types;
        for (const auto& event : events())
            types.push_back(event.type);
        return types;
    }

    struct Sample {
        std::int64_t id = 0;
        double timestamp = 0;
        double duration = 0;
        std::int64_t processRows = 0;
    };
    std::vector<Sample> samples() const
    {
        std::vector<Sample> samples;
        query("SELECT s.id, s.timestamp, s.duration, (SELECT COUNT(*) FROM process_samples p WHERE "
              "p.sample_id = s.id) FROM system_samples s ORDER BY s.id",
            [&](sqlite3_stmt* row) {
                samples.push_back({sqlite3_column_int64(row, 0), sqlite3_column_double(row, 1),
                    sqlite3_column_double(row, 2), sqlite3_column_int64(row, 3)});
            });
        return samples;
    }

private:
    static std::string text(sqlite3_stmt* row, int column)
    {
        auto* value = sqlite3_column_text(row, column);
        return value ? reinterpret_cast<const char*>(value) : "";
    }
    void query(const std::string& sql, const std::function<void(sqlite3_stmt*)>& each) const
    {
        sqlite3* database = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(database);
            ADD_FAILURE() << "cannot read " << path_;
            return;
        }
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                each(statement);
        } else {
            ADD_FAILURE() << sqlite3_errmsg(database);
        }
        sqlite3_finalize(statement);
        sqlite3_close(database);
    }
    std::filesystem::path path_;
};

// Whether the program runs in a mount namespace of its own, where mounting touches nothing else.
inline bool hasPrivateMounts()
{
    const char* flag = std::getenv("JOULEMARKS_TEST_PRIVATE_MOUNTS");
    return flag && std::string(flag) == "1";
}

// A mount in the private namespace, undone with this object.
class ScopedMount {
public:
    ScopedMount() = default;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount() { undo(); }

    bool bind(const std::string& source, const std::string& target, bool readOnly = false)
    {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        target_ = target;
        return !readOnly || remountReadOnly(target);
    }
    bool tmpfs(const std::string& target, const std::string& options)
    {
        if (::mount("joulemarks-test", target.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        target_ = target;
        return true;
    }
    void undo()
    {
        if (!target_.empty())
            ::umount2(target_.c_str(), MNT_DETACH);
        target_.clear();
    }

private:
    // A bind mount's remount sets all of its flags anew. A mount that came into a user namespace
    // from outside (a nosuid,nodev tmpfs /tmp) has those flags locked, and a remount that would
    // clear them is refused, so it keeps them; its access-time flags the kernel keeps when none
    // are given.
    static bool remountReadOnly(const std::string& target)
    {
        struct statvfs status { };
        if (::statvfs(target.c_str(), &status) != 0)
            return false;
        unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
        using Kept = std::pair<unsigned long, unsigned long>;
        for (auto [kept, mountFlag] :
            {Kept {ST_NOSUID, MS_NOSUID}, Kept {ST_NODEV, MS_NODEV}, Kept {ST_NOEXEC, MS_NOEXEC}}) {
            if (status.f_flag & kept)
                flags |= mountFlag;
        }
        return ::mount(nullptr, target.c_str(), nullptr, flags, nullptr) == 0;
    }

    std::string target_;
};

// A model of the collection tests: a private home whose data folder holds the history, the test
// clock and environment, and no enhanced detail.
class CollectionTest : public ::testing::Test {
protected:
    std::filesystem::path home;
    std::filesystem::path dataFolder;
    std::filesystem::path historyPath;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<TestEnvironment> environment = std::make_shared<TestEnvironment>();
    std::unique_ptr<JoulemarksModel> model;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "joulemarks-model-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home = pattern;
        dataFolder = home / "data";
        std::filesystem::create_directories(dataFolder);
        std::filesystem::create_directories(home / "config");
        ::setenv("XDG_DATA_HOME", dataFolder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        historyPath = dataFolder / "Joulemarks" / "Joulemarks.sqlite";
    }

    void TearDown() override
    {
        releaseModel();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    JoulemarksModel& makeModel(std::shared_ptr<Actor<TelemetryStore>> store = nullptr)
    {
        model = std::make_unique<JoulemarksModel>(std::move(store), environment);
        JoulemarksModel::Services services;
        services.enhancedClient
            = EnhancedTelemetryClient::create(EnhancedTelemetryClient::standardSettings(""));
        services.clock = clock;
        model->useServices(std::move(services));
        return *model;
    }

    // Releases the model as a closed window does, and lets what it left running end.
    void releaseModel()
    {
        model.reset();
        spinFor(0.2);
    }

    const JoulemarksModel::Published& shown() const { return model->published(); }

    // Waits until the loop has asked for its `count`-th sleep: that many passes are complete.
    bool awaitSleeps(std::size_t count, double seconds = 20)
    {
        return spinUntil([&] { return clock->requests.size() >= count && clock->isSleeping(); }, seconds);
    }

    HistoryReader history() const { return HistoryReader(historyPath); }
};

} // namespace jm::testing
