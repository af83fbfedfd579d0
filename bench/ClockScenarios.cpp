#include "ClockScenarios.h"

#include "measurement/MachineSource.h"
#include "measurement/SamplingEngine.h"
#include "store/Saving.h"
#include "store/TelemetryStore.h"

#include <algorithm>
#include <cmath>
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
    bool identifierReadable = true;
    std::optional<double> networkTimeAt;

    double uptime() const { return trueTime - bootTrueTime; }
    std::optional<std::string> bootIdentity() const
    {
        if (!identifierReadable)
            return std::nullopt;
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
    bool seenPast = false; // counted once as kept past the margin
    bool seenPastBound = false; // and past the bound
};

// A check right after a restart would see what the machine could not prune while it was off.
constexpr double settledAfterOpen = 3 * hour;

class ScenarioRun {
public:
    ScenarioRun(const ClockScenario& scenario, fs::path databasePath, double spacing, bool identifierReadable)
        : scenario_(scenario)
        , databasePath_(std::move(databasePath))
        , spacing_(spacing)
        , identifierReadable_(identifierReadable)
        , bound_(retention + keptPastMargin + scenario.largestClockError())
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(databasePath_.native() + suffix);
        std::sort(scenario_.happenings.begin(), scenario_.happenings.end(),
            [](const auto& a, const auto& b) { return a.atDays < b.atDays; });
        clock_.identifierReadable = identifierReadable_;
    }

    ClockScenarioResult run()
    {
        open();
        double end = runStart + scenario_.days * day;
        double nextCheck = runStart + day;
        std::size_t next = 0;
        double heldStretch = 0;
        while (clock_.trueTime < end) {
            // What falls due after a restart happens after the boot's first capture.
            double due = clock_.trueTime;
            while (next < scenario_.happenings.size()
                && runStart + scenario_.happenings[next].atDays * day <= due)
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
            if (clock_.trueTime >= nextCheck && clock_.trueTime - openedAt_ >= settledAfterOpen) {
                check(true);
                nextCheck = clock_.trueTime + day;
            } else if (storedCount() < std::int64_t(saved_.size())) {
                check(false);
            }
            clock_.trueTime += spacing_;
        }
        clock_.trueTime -= spacing_;
        check(true);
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
        openedAt_ = clock_.trueTime;
    }

    // The application quits; what it left is checked once it had time to prune.
    void close()
    {
        if (store_ && clock_.trueTime - openedAt_ >= settledAfterOpen)
            check(true);
        engine_.reset();
        store_.reset();
    }

    void happen(const ClockHappening& happening)
    {
        using Kind = ClockHappening::Kind;
        switch (happening.kind) {
        case Kind::restart:
            close();
            clock_.trueTime += happening.offSeconds;
            clock_.bootTrueTime = clock_.trueTime;
            ++clock_.bootNumber;
            clock_.identifierReadable = identifierReadable_ && !happening.identifierUnreadable;
            clock_.wallOffset = -happening.seconds;
            clock_.networkTimeAt.reset();
            if (happening.seconds != 0)
                clock_.networkTimeAt = clock_.bootTrueTime + happening.networkTimeAfter;
            clock_.trueTime += openAfterBoot;
            open();
            break;
        case Kind::closedJump:
            close();
            clock_.trueTime += offDuration;
            clock_.wallOffset += happening.seconds;
            open();
            break;
        case Kind::runningJump:
            clock_.wallOffset += happening.seconds;
            break;
        case Kind::plugAndJump:
            clock_.onBattery = !clock_.onBattery;
            clock_.wallOffset += happening.seconds;
            break;
        case Kind::sleep:
            engine_->record(SessionEventType::sleep, "Lid closed");
            clock_.trueTime += happening.seconds;
            engine_->record(SessionEventType::wake, "Lid opened");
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

    std::int64_t storedCount()
    {
        auto query = store_->database().prepare("SELECT COUNT(*) FROM system_samples;", "count samples");
        return query.next() ? query.integer(0) : 0;
    }

    // Compares the history with what was saved, by true age, and forgets what is gone. Deletions
    // are looked for after every save, so a deleted sample's age is its age when it went; what is
    // kept too long is judged only where the application has had time to prune (`timed`).
    void check(bool timed)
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
        for (auto& sample : saved_) {
            while (present != stored.end() && *present < sample.sampleID)
                ++present;
            double age = clock_.trueTime - sample.trueTime;
            if (present == stored.end() || *present != sample.sampleID) {
                if (age < retention)
                    ++result_.lost;
                if (result_.youngestDeletedDays < 0 || age / day < result_.youngestDeletedDays)
                    result_.youngestDeletedDays = age / day;
                continue;
            }
            if (timed && age > retention + keptPastMargin && !sample.seenPast) {
                sample.seenPast = true;
                ++result_.keptPast;
            }
            if (timed && age > bound_ && !sample.seenPastBound) {
                sample.seenPastBound = true;
                ++result_.keptPastBound;
            }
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
    bool identifierReadable_;
    double bound_;
    ScenarioClock clock_;
    std::unique_ptr<TelemetryStore> store_;
    TelemetryStore::SavedState state_;
    std::unique_ptr<SamplingEngine> engine_;
    double openedAt_ = 0;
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

// A dual-boot machine used on weekdays, 08:00 to 18:00, off at night and over the weekend. Its
// hardware clock keeps local time two hours east of UTC, so each boot starts two hours ahead until
// network time, 40 minutes in.
std::vector<ClockHappening> weekdaysAhead(int days)
{
    std::vector<ClockHappening> boots {{0, ClockHappening::Kind::restart, -2 * hour, 600, 40 * 60}};
    for (int index = 0; index + 1 < days; ++index) {
        if (index % 7 >= 5)
            continue;
        double off = (index % 7 == 4 ? 62 : 14) * hour;
        boots.push_back({index + 10.0 / 24, ClockHappening::Kind::restart, -2 * hour, off, 40 * 60});
    }
    return boots;
}

} // namespace

double ClockScenario::largestClockError() const
{
    double largest = 0;
    for (const auto& happening : happenings) {
        if (happening.kind != ClockHappening::Kind::sleep)
            largest = std::max(largest, std::fabs(happening.seconds));
    }
    return largest;
}

std::vector<ClockScenario> clockScenarios()
{
    using Kind = ClockHappening::Kind;
    constexpr double minute = 60;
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
        {"dual boot on weekdays, the clock 2 h ahead until network time 40 min after boot", 45,
            weekdaysAhead(45)},
        {"one boot with the clock 2 h ahead until network time 40 min after it", 40,
            {{31, Kind::restart, -2 * hour, 600, 40 * minute}}},
        {"the lid shut for an hour soon after a boot 2 h ahead, network time on waking", 40,
            {{31, Kind::restart, -2 * hour, 600, 40 * minute}, {31 + 10 * minute / day, Kind::sleep, hour}}},
        {"clock set 2 days back while running, right again at the next boot", 40,
            {{25, Kind::restart, 0}, {26, Kind::runningJump, -2 * day}, {33, Kind::restart, 0}}},
        {"clock set 2 days back while closed, right again at the next boot", 40,
            {{25, Kind::restart, 0}, {26, Kind::closedJump, -2 * day}, {33, Kind::restart, 0}}},
        {"clock set 2 days forward 10 min after a boot, set right 3 h later", 40,
            {{31, Kind::restart, 0}, {31 + 10 * minute / day, Kind::runningJump, 2 * day},
                {31 + (3 * hour + 10 * minute) / day, Kind::runningJump, -2 * day}}},
        {"network time 60 s after a boot with the clock 2 h ahead", 40, {{31, Kind::restart, -2 * hour}}},
        {"network time 60 s after a boot with the clock 5 h behind", 40, {{31, Kind::restart, 5 * hour}}},
        {"boots 5 h behind, one of them unable to read its boot identifier", 40,
            {{10, Kind::restart, 5 * hour}, {20, Kind::restart, 5 * hour, 600, 60, true},
                {30, Kind::restart, 5 * hour}}},
    };
}

ClockScenarioResult runClockScenario(const ClockScenario& scenario, const std::filesystem::path& databasePath,
    double spacing, bool identifierReadable)
{
    ScenarioRun run(scenario, databasePath, spacing, identifierReadable);
    return run.run();
}

} // namespace jm::bench
