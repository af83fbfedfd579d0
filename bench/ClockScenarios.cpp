/*
 * Simulates a machine's clocks, boots and sleeps over weeks and judges by true time what the real
 * save path keeps and deletes. One shared clock holds the truth: a fake machine reads it for the
 * sampling engine, and the scenario's happenings change it between captures. The run loop applies
 * the happenings that are due, captures and saves, compares the stored rows with its own list of
 * saved samples, then moves time on by one spacing. Samples kept too long are counted only at the
 * end, because the limit depends on gaps found over the whole run.
 */
#include "ClockScenarios.h"

#include "SoakRun.h"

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

// Everything below counts in seconds; a scenario's days are multiplied by this before they meet
// the clock.
constexpr double day = 86400;
constexpr double hour = 3600;
constexpr double minute = 60;
constexpr double retention = 30 * day;
// A deletion this close to 30 days counts as on time.
constexpr double deletionTolerance = minute;
// Unix seconds, since the wall clock built from it goes through Date::fromUnixSeconds.
constexpr double runStart = 1'750'000'000;
// Shorter than the default 60 s until network time, so the first capture after such a boot still
// sees the boot's own, unsynchronized clock.
constexpr double openAfterBoot = 20;
constexpr double year2000 = 946'684'800;

// The true time, the wall clock as an offset from it, the boot and the charger.
struct ScenarioClock {
    double trueTime = runStart;
    // The machine has been up for 10 minutes when the run starts, so uptime begins at 600 and not
    // at zero.
    double bootTrueTime = runStart - 600;
    double sleptThisBoot = 0;
    double wallOffset = 0;
    bool synchronized = true;
    int bootNumber = 1;
    bool onBattery = false;
    bool identifierReadable = true;
    // True time at which network time sets the clock right; empty when nothing is pending, either
    // because it has happened or because this boot will not reach it.
    std::optional<double> networkTimeAt;

    // A negative offset is a clock that runs behind: five hours behind is an offset of -18000.
    double wall() const { return trueTime + wallOffset; }
    double uptime() const { return trueTime - bootTrueTime; }
    // Uptime counts on through sleep and this does not, so after an hour with the lid shut the two
    // differ by 3600.
    double awake() const { return uptime() - sleptThisBoot; }
    std::optional<std::string> bootIdentity() const
    {
        if (!identifierReadable)
            return std::nullopt;
        // The boot number ends a text shaped like a UUID: boot 1 gives a last group of
        // 100000000001. The text stays the same within a boot and differs between boots.
        return "0b0075e0-0000-4000-8000-" + std::to_string(100000000000 + bootNumber);
    }
    // A clock set by hand: the user turned network time off to set it.
    void setByHand(double seconds)
    {
        // Adds to the offset already there: a clock 5 h behind that is set 2 days forward ends 43
        // h ahead.
        wallOffset += seconds;
        synchronized = false;
        // A pending network time would otherwise put the clock right at a later capture and undo
        // the change.
        networkTimeAt.reset();
    }
};

// A machine with no readable processes: only clocks, boots and the power source matter here.
class ScenarioMachine final : public MachineSource {
public:
    // Keeps a reference and not a copy, so each change to the run's clock is seen at the next
    // reading. The clock must outlive the machine.
    explicit ScenarioMachine(const ScenarioClock& clock)
        : clock_(clock)
    { }

    Date now() override { return Date::fromUnixSeconds(clock_.wall()); }
    double uptime() override { return clock_.uptime(); }
    // Nanoseconds of uptime, to match the 1e-9 seconds per tick below; change the two together.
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
        // An empty set says that the question was answered and nothing prevents sleep; an empty
        // optional would say that there is no answer.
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
    std::optional<bool> clockSynchronized() override { return clock_.synchronized; }

private:
    const ScenarioClock& clock_;
};

// The run's own record of a saved row. The true time is kept here because the history has no way
// to know it.
struct Saved {
    std::int64_t sampleID;
    double trueTime;
    double oldestSeenAge = 0; // the greatest age at which a timed check saw it kept
};

// A stretch of samples the history can date as one: one boot, or where the boot cannot be told,
// one run of the application. What the machine did between two of them, when neither side reached
// network time, no fact tells.
struct Stretch {
    double firstTrue;
    double lastTrue;
    bool synchronized = false;
};

// The longest run of time between stretches that touches a stretch never synchronized.
double longestUnknownStretch(const std::vector<Stretch>& stretches)
{
    // Adds up the gaps around each run of neighbouring unsynchronized stretches; the time inside a
    // stretch is not counted. With a synchronized stretch ending at hour 10, an unsynchronized one
    // from 20 to 30 and a synchronized one starting at 50, the result is 10 + 20 = 30 hours.
    double longest = 0;
    for (std::size_t first = 0; first < stretches.size(); ++first) {
        // Starts only at the first stretch of an unsynchronized run; the later ones are counted by
        // the inner loop, and starting there again would give a shorter sum.
        if (stretches[first].synchronized || (first > 0 && !stretches[first - 1].synchronized))
            continue;
        double unknown = first > 0 ? stretches[first].firstTrue - stretches[first - 1].lastTrue : 0;
        std::size_t next = first;
        while (next < stretches.size() && !stretches[next].synchronized) {
            if (next > first)
                unknown += stretches[next].firstTrue - stretches[next - 1].lastTrue;
            ++next;
        }
        // The gap after the last unsynchronized stretch counts as well. A run of stretches that
        // reaches the end of the list has no such gap.
        if (next < stretches.size())
            unknown += stretches[next].firstTrue - stretches[next - 1].lastTrue;
        longest = std::max(longest, unknown);
    }
    return longest;
}

// A check right after a restart would see what the machine could not prune while it was off.
constexpr double settledAfterOpen = 3 * hour;

class ScenarioRun {
public:
    ScenarioRun(const ClockScenario& scenario, fs::path databasePath, double spacing, bool identifierReadable)
        : scenario_(scenario)
        , databasePath_(std::move(databasePath))
        , spacing_(scenario.spacing.value_or(spacing))
        , identifierReadable_(identifierReadable)
    {
        // The write-ahead log and shared-memory files go with the database, so that SQLite does
        // not meet a log left by an earlier run beside a new file.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(databasePath_.native() + suffix);
        // run() walks the list once with a single index, so it must be in time order. Scenarios
        // may append out of order, as the mistyped year at day 3.5 after daily boots up to day
        // 119. Happenings at the same time have no promised order.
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
        while (clock_.trueTime < end) {
            // What falls due after a restart happens after the boot's first capture.
            double due = clock_.trueTime;
            // Compares with the time held in `due`, not with the moving clock. A restart at day 31
            // carries the clock 620 s on, past a sleep planned 10 minutes after day 31; the sleep
            // still waits for the next round, after the boot's first capture.
            while (next < scenario_.happenings.size()
                && runStart + scenario_.happenings[next].atDays * day <= due)
                happen(scenario_.happenings[next++]);
            captureAndCheck();
            // A daily check that falls due too soon after opening is put off until a capture at
            // least three hours after it.
            if (clock_.trueTime >= nextCheck && clock_.trueTime - openedAt_ >= settledAfterOpen) {
                check(true);
                nextCheck = clock_.trueTime + day;
            }
            clock_.trueTime += spacing_;
        }
        // The loop has stepped one spacing past the last capture; going back makes the final ages
        // count from that capture.
        clock_.trueTime -= spacing_;
        check(true);
        finish();
        return result_;
    }

private:
    void open()
    {
        // Needed only to ask for the boot's identifier; the engine gets a machine of its own on
        // the same clock.
        ScenarioMachine machine(clock_);
        store_ = std::make_unique<TelemetryStore>(databasePath_, machine.bootIdentity());
        // Taken anew from the store at each opening, so nothing the previous run held in memory
        // carries over, as when a real application starts.
        state_ = store_->savedState();
        engine_ = std::make_unique<SamplingEngine>(std::make_unique<ScenarioMachine>(clock_));
        if (auto reading = store_->latestSavedReading())
            engine_->restore(*reading);
        openedAt_ = clock_.trueTime;
        // Without the boot's identifier the history cannot tell this run from a new boot.
        bool identified = clock_.identifierReadable && previousRunIdentified_;
        // Keeps a mark already set by a boot and adds one when this run or the previous one had no
        // identifier. Closing and opening within one identified boot therefore continues the same
        // stretch.
        newStretch_ = newStretch_ || !identified;
        previousRunIdentified_ = clock_.identifierReadable;
    }

    // The application quits; what it left is checked once it had time to prune.
    void close()
    {
        // Must come before the resets, because the check queries the store.
        if (store_ && clock_.trueTime - openedAt_ >= settledAfterOpen)
            check(true);
        engine_.reset();
        store_.reset();
    }

    void boot(const ClockHappening& happening)
    {
        // Read before true time moves on; afterwards the wall clock would include the time off.
        double wallAtShutdown = clock_.wall();
        clock_.trueTime += happening.offSeconds;
        clock_.bootTrueTime = clock_.trueTime;
        clock_.sleptThisBoot = 0;
        ++clock_.bootNumber;
        // The run's setting and the happening's can each make the identifier unreadable, and a
        // later restart can make it readable again.
        clock_.identifierReadable = identifierReadable_ && !happening.identifierUnreadable;
        using BootClock = ClockHappening::BootClock;
        switch (happening.bootClock) {
        case BootClock::behind:
            clock_.wallOffset = -happening.seconds;
            break;
        case BootClock::lastShutdown:
            // Makes the wall clock at boot equal to its reading at shutdown. A clock that was
            // right before 14 h off therefore starts 14 h behind.
            clock_.wallOffset = wallAtShutdown - clock_.bootTrueTime;
            break;
        case BootClock::year2000:
            clock_.wallOffset = year2000 - clock_.bootTrueTime;
            break;
        }
        // Even a boot whose clock is right starts unsynchronized, until network time is reached.
        clock_.synchronized = false;
        clock_.networkTimeAt.reset();
        if (happening.networkTimeAfter >= 0)
            clock_.networkTimeAt = clock_.bootTrueTime + happening.networkTimeAfter;
        newStretch_ = true;
    }

    void happen(const ClockHappening& happening)
    {
        using Kind = ClockHappening::Kind;
        switch (happening.kind) {
        case Kind::restart:
            close();
            boot(happening);
            // Time moves before open(), which notes the opening time from the clock.
            clock_.trueTime += openAfterBoot;
            open();
            break;
        case Kind::closedJump:
            close();
            clock_.trueTime += happening.offSeconds;
            // Without a jump, setByHand() must not be called: it would drop the synchronized
            // status although nobody touched the clock. The 35 days closed within one boot rely on
            // this.
            if (happening.seconds != 0)
                clock_.setByHand(happening.seconds);
            open();
            break;
        case Kind::runningJump:
            clock_.setByHand(happening.seconds);
            break;
        case Kind::mistypedClock:
            clock_.setByHand(happening.seconds);
            // One capture is taken and saved on the wrong clock. setByHand() has just dropped any
            // pending network time, so this capture cannot correct the clock first.
            captureAndCheck();
            clock_.trueTime += happening.offSeconds;
            clock_.setByHand(-happening.seconds);
            break;
        case Kind::plugAndJump:
            clock_.onBattery = !clock_.onBattery;
            clock_.setByHand(happening.seconds);
            break;
        case Kind::sleep:
            engine_->record(SessionEventType::sleep, "Lid closed");
            clock_.trueTime += happening.seconds;
            // Slept time grows by as much as true time, so uptime advances and time awake stands
            // still.
            clock_.sleptThisBoot += happening.seconds;
            // A network-time client that was still waiting reaches its server a minute after waking.
            if (clock_.networkTimeAt)
                clock_.networkTimeAt = std::max(*clock_.networkTimeAt, clock_.trueTime + minute);
            engine_->record(SessionEventType::wake, "Lid opened");
            break;
        }
    }

    void captureAndCheck()
    {
        // Applied before the capture, which then already reads the right clock. Network time takes
        // effect at the first capture at or after its due time, so up to one spacing late while
        // captures run.
        if (clock_.networkTimeAt && clock_.trueTime >= *clock_.networkTimeAt) {
            clock_.wallOffset = 0;
            clock_.synchronized = true;
            clock_.networkTimeAt.reset();
        }
        bool settled = capture();
        // A save that reports readings held back counts as one whole spacing: four in a row at 900
        // s make one hour. Time the machine was off is not added.
        heldStretch_ = settled ? 0 : heldStretch_ + spacing_;
        if (!settled)
            result_.heldBackHours += spacing_ / hour;
        result_.longestHeldBackHours = std::max(result_.longestHeldBackHours, heldStretch_ / hour);
        result_.heldBackAtEnd = !settled;
        // The capture has just added one entry to the list, so fewer rows than entries means that
        // something was deleted. Counting is enough to decide whether the ids need comparing.
        if (storedCount() < std::int64_t(saved_.size()))
            check(false);
    }

    // One capture through the engine, saved with the prune scheduled on the simulated boot clocks.
    bool capture()
    {
        SamplingEngine::SampleInput input;
        input.expectedInterval = spacing_;
        SystemInterval interval = engine_->sample(input);
        bool settled = saveInterval(store_->database(), state_, interval,
            {[this] { return clock_.uptime(); }, [this] { return clock_.awake(); }});
        // The new row's id is read from the saved state, so this must follow saveInterval().
        saved_.push_back({*state_.previousSavedSampleID, clock_.trueTime});
        if (newStretch_ || stretches_.empty())
            stretches_.push_back({clock_.trueTime, clock_.trueTime});
        newStretch_ = false;
        stretches_.back().lastTrue = clock_.trueTime;
        // One synchronized capture is enough to make the whole stretch synchronized, including the
        // captures before it.
        stretches_.back().synchronized = stretches_.back().synchronized || interval.clockSynchronized;
        return settled;
    }

    std::int64_t storedCount()
    {
        auto query = store_->database().prepare("SELECT COUNT(*) FROM system_samples;", "count samples");
        return query.next() ? query.integer(0) : 0;
    }

    // Compares the history with what was saved, by true age, and forgets what is gone. Deletions
    // are looked for after every save, so a deleted sample's age is its age when it went; what is
    // kept too long is judged only where the application has had time to prune (`timed`), against
    // the bound known once the run is over.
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
        // Walks both lists side by side, which relies on ids rising in the order of saving. An
        // entry whose id is passed over has been deleted.
        for (auto& sample : saved_) {
            while (present != stored.end() && *present < sample.sampleID)
                ++present;
            double age = clock_.trueTime - sample.trueTime;
            if (present == stored.end() || *present != sample.sampleID) {
                // Lost means deleted at less than 30 days minus one minute, which is 2,591,940 s.
                if (age < retention - deletionTolerance)
                    ++result_.lost;
                // The negative start value means that no deletion has been seen yet, so the first
                // one is taken whatever its age.
                if (result_.youngestDeletedDays < 0 || age / day < result_.youngestDeletedDays)
                    result_.youngestDeletedDays = age / day;
                // The sample leaves the list here, but the age it was seen kept at is still needed
                // by finish().
                oldestSeenAges_.push_back(sample.oldestSeenAge);
                continue;
            }
            if (timed)
                sample.oldestSeenAge = std::max(sample.oldestSeenAge, age);
            kept.push_back(sample);
        }
        // Drops the deleted entries, so the count comparison after the next capture reports only
        // new deletions.
        saved_ = std::move(kept);
        result_.samples = std::int64_t(saved_.size());
        result_.mostSamples = std::max(result_.mostSamples, result_.samples);
        if (!saved_.empty()) {
            // Samples are appended as true time advances, so the front is the oldest and the back
            // the newest, however the wall clock jumped.
            result_.oldestKeptDays = (clock_.trueTime - saved_.front().trueTime) / day;
            result_.newestKeptDays = (clock_.trueTime - saved_.back().trueTime) / day;
        }
    }

    void finish()
    {
        // Has to be set before boundDays() is asked, which adds it to the limit.
        result_.unknownStretchDays = longestUnknownStretch(stretches_) / day;
        result_.historyMiB = historyFileMiB(databasePath_);
        double bound = result_.boundDays() * day;
        // Joins the samples still kept to those already deleted, so both are held to the same
        // bound. It appends to the list, so finish() may run only once.
        for (const auto& sample : saved_)
            oldestSeenAges_.push_back(sample.oldestSeenAge);
        result_.keptPastBound = std::count_if(
            oldestSeenAges_.begin(), oldestSeenAges_.end(), [bound](double age) { return age > bound; });
    }

    // A copy, because the constructor sorts its happenings.
    ClockScenario scenario_;
    fs::path databasePath_;
    double spacing_;
    bool identifierReadable_;
    // Declared before the engine and therefore destroyed after it: the engine's machine refers to
    // this clock. For the same reason a run must not be moved once it is open.
    ScenarioClock clock_;
    std::unique_ptr<TelemetryStore> store_;
    TelemetryStore::SavedState state_;
    std::unique_ptr<SamplingEngine> engine_;
    double openedAt_ = 0;
    double heldStretch_ = 0;
    bool previousRunIdentified_ = true;
    bool newStretch_ = true;
    std::vector<Stretch> stretches_;
    std::deque<Saved> saved_;
    std::vector<double> oldestSeenAges_;
    ClockScenarioResult result_;
};

using Kind = ClockHappening::Kind;
using BootClock = ClockHappening::BootClock;

std::vector<ClockHappening> restartsEvery(double days, int count, double clockBehind)
{
    // The first restart comes after one full interval: every 5 days, 11 times, gives days 5 to 55.
    std::vector<ClockHappening> restarts;
    for (int index = 1; index <= count; ++index)
        restarts.push_back({index * days, Kind::restart, clockBehind});
    return restarts;
}

// A machine on for 10 hours on weekdays, off at night and over the weekend, booting with its clock
// as `clock` says. The boot after the restart of `offlineDay` (none when negative) never reaches
// network time.
std::vector<ClockHappening> weekdays(
    int days, double behind, BootClock clock, int offlineDay = -1, double networkTimeAfter = 60)
{
    std::vector<ClockHappening> boots;
    // Each entry is the shutdown 10 hours into a day, and its boot begins the next working day.
    // The last day gets no entry, as its boot would fall at the end of the run.
    for (int index = 0; index + 1 < days; ++index) {
        if (index % 7 >= 5)
            continue;
        // From hour 10, 14 hours off lead to the next midnight; on the fifth day 62 hours lead to
        // midnight three days on, past the weekend.
        double off = (index % 7 == 4 ? 62 : 14) * hour;
        double network = index == offlineDay ? -1 : networkTimeAfter;
        boots.push_back({index + 10.0 / 24, Kind::restart, behind, off, network, clock});
    }
    return boots;
}

// `perDay` boots a day, each `awake` seconds long, the rest of the day off.
std::vector<ClockHappening> shortBoots(int days, int perDay, double awake)
{
    std::vector<ClockHappening> boots;
    // 20 boots a day are 4320 s apart; awake for 600 s, the machine is off for 3720 s. Boots
    // shorter than three hours get no timed check of their own, so what they keep too long shows
    // at the check that ends the run.
    double every = day / perDay;
    for (int index = 1; index < days * perDay; ++index)
        boots.push_back({index * every / day, Kind::restart, 0, every - awake});
    return boots;
}

} // namespace

double ClockScenarioResult::boundDays() const
{
    // With nothing unknown this is 30 + 7200 / 86400, about 30.08 days. One offline boot with 14 h
    // off on either side adds about 1.17 days, giving about 31.25.
    return 30 + keptPastMargin / day + unknownStretchDays;
}

std::vector<ClockScenario> clockScenarios()
{
    // The entries are filled by position, so a field added in the middle of ClockHappening or
    // ClockScenario would shift their values.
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
            weekdays(45, -2 * hour, BootClock::behind, -1, 40 * minute)},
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
            {{10, Kind::restart, 5 * hour}, {20, Kind::restart, 5 * hour, 600, 60, BootClock::behind, true},
                {30, Kind::restart, 5 * hour}}},
        // What the clocks of real machines were seen to do.
        {"dead clock battery: every boot in 2000, one boot of 34 h offline", 45,
            [] {
                auto boots = weekdays(45, 0, BootClock::year2000, 22);
                // The restart on day 22 starts the offline boot at the beginning of day 23.
                // Without the shutdown on day 23 it runs until hour 10 of day 24, which makes 34
                // hours.
                std::erase_if(boots, [](const ClockHappening& boot) { return int(boot.atDays) == 23; });
                return boots;
            }()},
        {"dual boot west of UTC, hardware clock in local time (8 h behind), one boot offline all day", 45,
            weekdays(45, 8 * hour, BootClock::behind, 16)},
        {"travelling: boots 3 to 11 h behind, one of them offline", 45,
            [] {
                auto boots = weekdays(45, 7 * hour, BootClock::behind, 23);
                // Replaces the 7 hours given above with 3, 4 and so on up to 11, then 3 again,
                // counted by boot and not by day.
                for (std::size_t index = 0; index < boots.size(); ++index)
                    boots[index].seconds = double(3 + index % 9) * hour;
                return boots;
            }()},
        {"clock starts each boot where the last one stopped, one Monday offline after a weekend", 45,
            weekdays(45, 0, BootClock::lastShutdown, 21)},
        {"clock set 2 days back while running, put right by a reboot 6 h later", 45,
            {{25, Kind::restart, 0}, {26, Kind::runningJump, -2 * day}, {26.25, Kind::restart, 0}}},
        {"dead clock battery, the application opening before network time", 120,
            weekdays(120, 0, BootClock::year2000)},
        {"20 boots a day of 10 minutes, a capture a minute", 40, shortBoots(40, 20, 10 * minute), 60.0},
        {"four boots a day of 55 minutes, a capture a minute", 40, shortBoots(40, 4, 55 * minute), 60.0},
        {"a year typed by mistake for 5 minutes, a boot every day", 120,
            [] {
                auto boots = restartsEvery(1, 119, 0);
                boots.push_back({3.5, Kind::mistypedClock, 365 * day, 5 * minute});
                return boots;
            }()},
        {"a boot 9 h ahead, the lid shut 5 minutes in, network time on waking", 40,
            {{31, Kind::restart, -9 * hour, 600, 5 * minute + 2 * hour + minute},
                {31 + 5 * minute / day, Kind::sleep, 2 * hour}}},
        {"the application closed for 35 days within one boot", 45, {{5, Kind::closedJump, 0, 35 * day}}},
    };
}

ClockScenarioResult runClockScenario(const ClockScenario& scenario, const std::filesystem::path& databasePath,
    double spacing, bool identifierReadable)
{
    // The constructor removes any earlier history at this path before the run opens a new one.
    ScenarioRun run(scenario, databasePath, spacing, identifierReadable);
    return run.run();
}

} // namespace jm::bench
