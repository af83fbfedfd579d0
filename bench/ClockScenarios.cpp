#include "ClockScenarios.h"

#include "measurement/MachineSource.h"
#include "measurement/SamplingEngine.h"
#include "store/Saving.h"
#include "store/TelemetryStore.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

namespace jm::bench {
namespace {

namespace fs = std::filesystem;

constexpr double day = 86400;
constexpr double hour = 3600;
constexpr double retention = 30 * day;
constexpr double runStart = 1'750'000'000;
constexpr double offDuration = 600;
constexpr double openAfterBoot = 20;
constexpr double networkTimeAfterBoot = 60;

// The true time, the wall clock as an offset from it, the boot and the charger.
struct ScenarioClock {
    double trueTime = runStart;
    double bootTrueTime = runStart - 600;
    double wallOffset = 0;
    int bootNumber = 1;
    bool onBattery = false;
    std::optional<double> networkTimeAt;

    double uptime() const { return trueTime - bootTrueTime; }
    std::string bootIdentity() const
    {
        return "0b0075e0-0000-4000-8000-" + std::to_string(100000000000 + bootNumber);
    }
};

// A machine with no readable processes: only clocks, boots and the power source matter here.
class ScenarioMachine final : public MachineSource {
public:
    explicit ScenarioMachine(const ScenarioClock& clock)
        : clock_(clock)
    { }

    Date now() override { return Date::fromUnixSeconds(clock_.trueTime + clock_.wallOffset); }
    double uptime() override { return clock_.uptime(); }
    std::uint64_t ticks() override { return std::uint64_t(clock_.uptime() * 1e9); }
    std::optional<double> secondsPerTick() override { return 1e-9; }
    BatterySnapshot battery() override
    {
        BatterySnapshot battery;
        battery.percent = 0.7;
        battery.powerSource = std::string(clock_.onBattery ? batteryPowerSource : acPowerSource);
        battery.currentMilliamps = clock_.onBattery ? -900 : 0;
        battery.voltageMillivolts = 11800;
        return battery;
    }
    ProcessReading processes() override { return {}; }
    std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() override
    {
        return std::unordered_set<std::int32_t> {};
    }
    std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>&) override
    {
        return {};
    }
    ResolvedIdentities identities(const std::vector<ProcessCumulative>&, const RunningApplications&) override
    {
        return {};
    }
    std::optional<std::string> bootIdentity() override { return clock_.bootIdentity(); }

private:
    const ScenarioClock& clock_;
};

struct Saved {
    std::int64_t sampleID;
    double trueTime;
};

class ScenarioRun {
public:
    ScenarioRun(const ClockScenario& scenario, fs::path databasePath, double spacing)
        : scenario_(scenario)
        , databasePath_(std::move(databasePath))
        , spacing_(spacing)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(databasePath_.native() + suffix);
        std::sort(scenario_.happenings.begin(), scenario_.happenings.end(),
            [](const auto& a, const auto& b) { return a.atDays < b.atDays; });
    }

    ClockScenarioResult run()
    {
        open();
        double end = runStart + scenario_.days * day;
        double nextCheck = runStart + day;
        std::size_t next = 0;
        double heldStretch = 0;
        while (clock_.trueTime < end) {
            while (next < scenario_.happenings.size()
                && runStart + scenario_.happenings[next].atDays * day <= clock_.trueTime)
                happen(scenario_.happenings[next++]);
            if (clock_.networkTimeAt && clock_.trueTime >= *clock_.networkTimeAt) {
                clock_.wallOffset = 0;
                clock_.networkTimeAt.reset();
            }
            bool settled = capture();
            heldStretch = settled ? 0 : heldStretch + spacing_;
            if (!settled)
                result_.heldBackHours += spacing_ / hour;
            result_.longestHeldBackHours = std::max(result_.longestHeldBackHours, heldStretch / hour);
            result_.heldBackAtEnd = !settled;
            if (clock_.trueTime >= nextCheck) {
                check();
                nextCheck += day;
            }
            clock_.trueTime += spacing_;
        }
        check();
        return result_;
    }

private:
    void open()
    {
        ScenarioMachine machine(clock_);
        store_ = std::make_unique<TelemetryStore>(databasePath_, machine.bootIdentity());
        state_ = store_->savedState();
        engine_ = std::make_unique<SamplingEngine>(std::make_unique<ScenarioMachine>(clock_));
        if (auto reading = store_->latestSavedReading())
            engine_->restore(*reading);
    }

    void close()
    {
        engine_.reset();
        store_.reset();
    }

    void happen(const ClockHappening& happening)
    {
        using Kind = ClockHappening::Kind;
        switch (happening.kind) {
        case Kind::restart:
            close();
            clock_.trueTime += offDuration;
            clock_.bootTrueTime = clock_.trueTime;
            ++clock_.bootNumber;
            clock_.wallOffset = -happening.seconds;
            if (happening.seconds != 0)
                clock_.networkTimeAt = clock_.bootTrueTime + networkTimeAfterBoot;
            clock_.trueTime += openAfterBoot;
            open();
            break;
        case Kind::closedJump:
            close();
            clock_.trueTime += offDuration;
            clock_.wallOffset += happening.seconds;
            open();
            break;
        case Kind::plugAndJump:
            clock_.onBattery = !clock_.onBattery;
            clock_.wallOffset += happening.seconds;
            break;
        }
    }

    // One capture through the engine, saved with the prune scheduled on the simulated boot clock.
    bool capture()
    {
        SamplingEngine::SampleInput input;
        input.expectedInterval = spacing_;
        SystemInterval interval = engine_->sample(input);
        bool settled = saveInterval(store_->database(), state_, interval, [this] { return clock_.uptime(); });
        saved_.push_back({*state_.previousSavedSampleID, clock_.trueTime});
        return settled;
    }

    // Compares the history with what was saved, by true age, and forgets what is gone.
    void check()
    {
        std::vector<std::int64_t> stored;
        {
            auto query = store_->database().prepare(
                "SELECT id FROM system_samples ORDER BY id;", "list the scenario's samples");
            while (query.next())
                stored.push_back(query.integer(0));
        }
        std::deque<Saved> kept;
        auto present = stored.begin();
        for (const auto& sample : saved_) {
            while (present != stored.end() && *present < sample.sampleID)
                ++present;
            double age = clock_.trueTime - sample.trueTime;
            if (present == stored.end() || *present != sample.sampleID) {
                if (age < retention)
                    ++result_.lost;
                continue;
            }
            if (age > retention + keptPastMargin)
                ++result_.keptPast;
            kept.push_back(sample);
        }
        saved_ = std::move(kept);
        result_.samples = std::int64_t(saved_.size());
        if (!saved_.empty()) {
            result_.oldestKeptDays = (clock_.trueTime - saved_.front().trueTime) / day;
            result_.newestKeptDays = (clock_.trueTime - saved_.back().trueTime) / day;
        }
    }

    ClockScenario scenario_;
    fs::path databasePath_;
    double spacing_;
    ScenarioClock clock_;
    std::unique_ptr<TelemetryStore> store_;
    TelemetryStore::SavedState state_;
    std::unique_ptr<SamplingEngine> engine_;
    std::deque<Saved> saved_;
    ClockScenarioResult result_;
};

std::vector<ClockHappening> restartsEvery(double days, int count, double clockBehind)
{
    std::vector<ClockHappening> restarts;
    for (int index = 1; index <= count; ++index)
        restarts.push_back({index * days, ClockHappening::Kind::restart, clockBehind});
    return restarts;
}

} // namespace

std::vector<ClockScenario> clockScenarios()
{
    using Kind = ClockHappening::Kind;
    return {
        {"dual boot: a boot every 5 days, the clock 5 h behind until network time", 60,
            restartsEvery(5, 11, 5 * hour)},
        {"four boots a day, the clock 7 h behind until network time", 35, restartsEvery(0.25, 139, 7 * hour)},
        {"clock set 2 days forward while closed, a day after a boot", 40,
            {{31, Kind::restart, 0}, {32, Kind::closedJump, 2 * day}}},
        {"clock set 3 days forward, later back, while closed", 40,
            {{31, Kind::restart, 0}, {31.5, Kind::closedJump, 3 * day}, {33, Kind::closedJump, -3 * day}}},
        {"a restart every week with a correct clock", 40, restartsEvery(7, 5, 0)},
        {"clock moved in the capture that unplugs, and in the one that plugs in", 40,
            {{20, Kind::plugAndJump, 3 * hour}, {31, Kind::plugAndJump, day}, {33, Kind::plugAndJump, -day}}},
    };
}

ClockScenarioResult runClockScenario(
    const ClockScenario& scenario, const std::filesystem::path& databasePath, double spacing)
{
    ScenarioRun run(scenario, databasePath, spacing);
    return run.run();
}

} // namespace jm::bench
