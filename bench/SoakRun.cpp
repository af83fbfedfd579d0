#include "SoakRun.h"

#include "SimulatedMachine.h"

#include "measurement/AppIdentity.h"
#include "measurement/MachineSource.h"
#include "measurement/RunningApplications.h"
#include "measurement/SamplingEngine.h"
#include "model/SamplingSchedule.h"
#include "store/Retention.h"
#include "store/Saving.h"
#include "store/TelemetryStore.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace jm::bench {
namespace {

namespace fs = std::filesystem;

constexpr double retention = 30 * day;

// ---- The schedule of the days -------------------------------------------------------------------

// What the user does at a time of day: awake from 07:00 to midnight, on battery from 09:00 to 18:00
// with Low Power Mode from 16:00, away from the machine from 13:00 to 14:00 and after 18:00.
struct DayPhase {
    bool onBattery = false;
    bool active = false;
    bool lowPower = false;
};

DayPhase phaseAt(double hourOfDay)
{
    return {hourOfDay >= 9 && hourOfDay < 18, hourOfDay < 13 || (hourOfDay >= 14 && hourOfDay < 18),
        hourOfDay >= 16 && hourOfDay < 18};
}

// A wall-clock change by hand while the application runs: on `day` at `atHour`, by `seconds`. The
// kernel then no longer holds the clock synchronized, and the user has turned network time off to
// set it, so it stays as set until the next boot's network time puts it right.
struct ClockChange {
    int day;
    double atHour;
    double seconds;
};
// Forward and back by two days, a small step back, an hour forward, another small step back, and a
// whole day back; two hours forward in the capture that unplugs at 09:00, back again in the one that
// plugs in at 18:00; two days forward ten minutes after the boot of day 19, set right three hours
// later; and two days back on day 24, set right by the next boot, two days later.
constexpr ClockChange clockChanges[] = {{3, 10, 2 * day}, {3, 11, -2 * day}, {13, 12, -90}, {16, 20, hour},
    {19, 7 + 10.0 / 60, 2 * day}, {19, 10 + 10.0 / 60, -2 * day}, {20, 9, 2 * hour}, {20, 18, -2 * hour},
    {22, 9.5, -45}, {24, 15, -2 * day}, {27, 10, -day}};

// The application quit on `day` at `quitHour`, the wall clock moved while it was closed, and opened
// again twenty minutes later in the same boot: an hour back on day 9; two days forward on day 12,
// its boot a day and a half old, and back again that evening.
struct ClosedClockChange {
    int day;
    double quitHour;
    double seconds;
};
constexpr double closedSeconds = 1200;
constexpr ClosedClockChange closedClockChanges[] = {{9, 15, -hour}, {12, 11, 2 * day}, {12, 19, -2 * day}};

// Nights that end in a restart rather than a wake: after these days.
bool restartsAfter(int dayNumber)
{
    return dayNumber % 7 == 4;
}

// A machine that also boots another system and keeps its hardware clock in local time, west of
// UTC: every boot starts hours behind until network time steps the clock right a minute later.
// The boot of day 26 comes after the other system ran east of UTC: two hours ahead, until network
// time 40 minutes in.
constexpr double clockBehindAtBoot = 5 * hour;
constexpr double networkTimeAfterBoot = 60;
constexpr int aheadBootDay = 26;
constexpr double clockAheadAtBoot = 2 * hour;
constexpr double lateNetworkTimeAfterBoot = 40 * 60;
// A day of restarts: on day 18 the machine is restarted at these hours, each time starting 7 hours
// behind.
constexpr int restartDay = 18;
constexpr double restartHours[] = {10, 12, 14, 16};
constexpr double clockBehindAtDaytimeBoot = 7 * hour;

// ---- Measuring the process and the file ----------------------------------------------------------

double statusKilobytes(const char* file, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            total += std::stod(line.substr(key.size()));
    }
    return total;
}

int openDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the listing's own
}

void measureProcess(SoakDay& result, const fs::path& databasePath)
{
    result.residentMiB = statusKilobytes("/proc/self/status", "VmRSS:") / 1024;
    result.privateMiB = (statusKilobytes("/proc/self/smaps_rollup", "Private_Clean:")
                            + statusKilobytes("/proc/self/smaps_rollup", "Private_Dirty:"))
        / 1024;
    result.anonymousMiB = statusKilobytes("/proc/self/smaps_rollup", "Anonymous:") / 1024;
    result.heapMiB = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    result.descriptors = openDescriptors();
    result.historyMiB = historyFileMiB(databasePath);
}

// ---- The soak's ledger of what it saved ----------------------------------------------------------

struct LedgerEntry {
    std::int64_t sampleID;
    double trueTime; // of the save
    std::int64_t applicationRows;
    std::int64_t processRows;
};

std::int64_t count(Database& database, const char* sql)
{
    auto query = database.prepare(sql, "count the soak's rows");
    return query.next() ? query.integer(0) : -1;
}

using Ledger = std::deque<LedgerEntry>;

// Checks the file against the ledger and keeps only the entries still stored. The ledger is a
// deque, so that its own memory follows the number of samples kept, as the history's does.
void checkRetention(SoakDay& result, Ledger& ledger, Database& database, double trueNow, bool heldBack)
{
    result.protectionPending = heldBack;
    std::vector<std::int64_t> stored;
    {
        auto query
            = database.prepare("SELECT id FROM system_samples ORDER BY id;", "list the soak's samples");
        while (query.next())
            stored.push_back(query.integer(0));
    }
    std::int64_t expectedApplicationRows = 0;
    std::int64_t expectedProcessRows = 0;
    std::vector<std::int64_t> gone;
    auto next = stored.begin();
    result.oldestAgeDays = 0;
    for (const auto& entry : ledger) {
        while (next != stored.end() && *next < entry.sampleID) {
            ++result.unexpected;
            ++next;
        }
        bool present = next != stored.end() && *next == entry.sampleID;
        double age = trueNow - entry.trueTime;
        if (!present) {
            if (age < retention)
                ++result.lost;
            gone.push_back(entry.sampleID);
            continue;
        }
        ++next;
        if (age > staleAfterSeconds)
            ++result.stale;
        result.oldestAgeDays = std::max(result.oldestAgeDays, age / day);
        expectedApplicationRows += entry.applicationRows;
        expectedProcessRows += entry.processRows;
    }
    result.unexpected += std::int64_t(stored.end() - next);
    // Pruned samples leave from the front; any other gap is a loss already counted.
    std::size_t fromFront = 0;
    while (
        fromFront < gone.size() && fromFront < ledger.size() && ledger[fromFront].sampleID == gone[fromFront])
        ++fromFront;
    ledger.erase(ledger.begin(), ledger.begin() + std::ptrdiff_t(fromFront));
    if (fromFront < gone.size()) {
        std::unordered_set<std::int64_t> lostIDs(gone.begin() + std::ptrdiff_t(fromFront), gone.end());
        std::erase_if(ledger, [&](const LedgerEntry& entry) { return lostIDs.count(entry.sampleID) != 0; });
    }
    result.samples = std::int64_t(stored.size());
    result.applicationRows = count(database, "SELECT COUNT(*) FROM app_samples;");
    result.processRows = count(database, "SELECT COUNT(*) FROM process_samples;");
    // A kept sample that lost its rows is a loss too.
    result.lost += std::max<std::int64_t>(0, expectedApplicationRows - result.applicationRows);
    result.lost += std::max<std::int64_t>(0, expectedProcessRows - result.processRows);
    result.unexpected += std::max<std::int64_t>(0, result.applicationRows - expectedApplicationRows);
    result.unexpected += std::max<std::int64_t>(0, result.processRows - expectedProcessRows);
}

// ---- The application: engine, presence, store and its save path ----------------------------------

// One run of the application: opened on the history file, seeded from its newest reading as the
// model seeds its engine, saving every capture through the store's own save path with the prune
// scheduled on the simulated boot clock.
class Application {
public:
    Application(World& world, const fs::path& databasePath)
        : world_(world)
        , store_(databasePath, world.bootIdentity())
        , state_(store_.savedState())
        , engine_(std::make_unique<SimulatedMachine>(world))
    {
        if (auto reading = store_.latestSavedReading())
            engine_.restore(*reading);
    }

    // One capture, saved; returns the new ledger entry.
    LedgerEntry capture(double expectedInterval, bool active, bool withEnhanced)
    {
        SamplingEngine::SampleInput input;
        input.runningApplications = workspace(world_, active);
        input.presence = presence_.drain(input.runningApplications, world_.uptime());
        input.expectedInterval = expectedInterval;
        if (withEnhanced)
            input.enhanced = enhancedCapture(world_);
        SystemInterval interval = engine_.sample(input);
        LedgerEntry entry {0, world_.trueTime, std::int64_t(interval.apps.size()), 0};
        for (const auto& app : interval.apps)
            entry.processRows
                += std::count_if(app.processes.begin(), app.processes.end(), hasRecordedActivity);
        heldBack_ = !saveInterval(store_.database(), state_, interval,
            {[this] { return world_.uptime(); }, [this] { return world_.awake(); }});
        entry.sampleID = *state_.previousSavedSampleID;
        return entry;
    }

    // A boundary the desktop reported, as the model hands it to the engine.
    void record(SessionEventType type, const char* detail)
    {
        engine_.record(type, detail);
        presence_.reset();
    }

    Database& database() { return store_.database(); }
    // The last save answered that older readings are held back.
    bool heldBack() const { return heldBack_; }

private:
    World& world_;
    TelemetryStore store_;
    TelemetryStore::SavedState state_;
    SamplingEngine engine_;
    AppPresenceTracker presence_;
    bool heldBack_ = false;
};

class Soak {
public:
    explicit Soak(const SoakOptions& options)
        : options_(options)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(options.databasePath.native() + suffix);
        boot_ = startLongLivedProcesses(world_);
        application_ = std::make_unique<Application>(world_, options.databasePath);
    }

    std::vector<SoakDay> run(const std::function<void(const SoakDay&)>& onDay)
    {
        std::vector<SoakDay> days;
        for (int dayNumber = 1; dayNumber <= options_.days; ++dayNumber) {
            SoakDay result;
            result.day = dayNumber;
            result.captures = runDay(dayNumber);
            checkRetention(
                result, ledger_, application_->database(), world_.trueTime, application_->heldBack());
            measureProcess(result, options_.databasePath);
            result.processesStarted = world_.processesStarted;
            result.applicationsStarted = world_.applicationsStarted;
            if (onDay)
                onDay(result);
            days.push_back(result);
            night(dayNumber);
        }
        return days;
    }

private:
    double midnightOf(int dayNumber) const { return firstMidnight + (dayNumber - 1) * day; }

    // From waking until midnight; returns the captures saved.
    std::int64_t runDay(int dayNumber)
    {
        double midnight = midnightOf(dayNumber) + day;
        std::int64_t captures = 0;
        double expected = 0;
        while (world_.trueTime < midnight) {
            double hourOfDay = (world_.trueTime - midnightOf(dayNumber)) / hour;
            // Network time comes a minute into a boot, before any change the day brings.
            applyNetworkTime();
            applyClockChanges(dayNumber, hourOfDay);
            applyClosedClockChanges(dayNumber, hourOfDay);
            if (dayNumber == restartDay)
                applyDaytimeRestarts(hourOfDay);
            applyNetworkTime();
            DayPhase phase = phaseAt(hourOfDay);
            world_.setPower(phase.onBattery, phase.lowPower);
            bool enhanced = captureCount_ % 20 == 0;
            ledger_.push_back(application_->capture(expected, phase.active, enhanced));
            ++captures;
            ++captureCount_;
            double spacing = options_.spacing.value_or(samplingInterval(phase.active, world_.battery));
            churn(world_, boot_, spacing, random_);
            world_.runFor(std::min(spacing, std::max(1.0, midnight - world_.trueTime)));
            expected = spacing;
        }
        return captures;
    }

    void applyClockChanges(int dayNumber, double hourOfDay)
    {
        for (std::size_t index = 0; index < std::size(clockChanges); ++index) {
            const auto& change = clockChanges[index];
            if (change.day != dayNumber || hourOfDay < change.atHour || applied_.count(index))
                continue;
            applied_.insert(index);
            shiftWallClock(change.seconds);
        }
    }

    void shiftWallClock(double seconds)
    {
        world_.wallOffset += seconds;
        world_.synchronized = false;
    }

    void applyClosedClockChanges(int dayNumber, double hourOfDay)
    {
        for (std::size_t index = 0; index < std::size(closedClockChanges); ++index) {
            const auto& change = closedClockChanges[index];
            if (change.day != dayNumber || hourOfDay < change.quitHour || relaunched_.count(index))
                continue;
            relaunched_.insert(index);
            application_.reset();
            world_.runFor(closedSeconds);
            shiftWallClock(change.seconds);
            application_ = std::make_unique<Application>(world_, options_.databasePath);
        }
    }

    void applyDaytimeRestarts(double hourOfDay)
    {
        for (std::size_t index = 0; index < std::size(restartHours); ++index) {
            if (hourOfDay < restartHours[index] || restartedAt_.count(index))
                continue;
            restartedAt_.insert(index);
            restart(world_.trueTime + 300, clockBehindAtDaytimeBoot);
        }
    }

    // Off, booted with the clock `behind` (negative: ahead), and the application opened on the same
    // file; network time sets the clock right `networkTimeAfter` seconds into the boot.
    void restart(double bootTime, double behind, double networkTimeAfter = networkTimeAfterBoot)
    {
        application_.reset();
        world_.restartAt(bootTime);
        boot_ = startLongLivedProcesses(world_);
        world_.wallOffset = -behind;
        networkTimeAt_ = world_.bootTrueTime + networkTimeAfter;
        world_.runFor(20);
        application_ = std::make_unique<Application>(world_, options_.databasePath);
    }

    void applyNetworkTime()
    {
        if (!networkTimeAt_ || world_.trueTime < *networkTimeAt_)
            return;
        world_.wallOffset = 0;
        world_.synchronized = true;
        networkTimeAt_.reset();
    }

    // Midnight to 07:00: a sleep, or the application quit, the machine off and booted again, and
    // the application opened on the same file.
    void night(int dayNumber)
    {
        double wake = midnightOf(dayNumber + 1) + wakeHour * hour;
        if (dayNumber + 1 == aheadBootDay) {
            restart(wake, -clockAheadAtBoot, lateNetworkTimeAfterBoot);
            return;
        }
        if (restartsAfter(dayNumber)) {
            restart(wake, clockBehindAtBoot);
            return;
        }
        application_->record(SessionEventType::sleep, "Mac entered sleep");
        world_.sleepFor(wake - world_.trueTime);
        application_->record(SessionEventType::wake, "Mac woke from sleep");
    }

    SoakOptions options_;
    World world_;
    Boot boot_;
    std::unique_ptr<Application> application_;
    Ledger ledger_;
    std::unordered_set<std::size_t> applied_;
    std::unordered_set<std::size_t> relaunched_;
    std::unordered_set<std::size_t> restartedAt_;
    std::optional<double> networkTimeAt_;
    std::int64_t captureCount_ = 0;
    std::mt19937_64 random_ {20260101};
};

} // namespace

double historyFileMiB(const fs::path& path)
{
    double bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code error;
        auto size = fs::file_size(path.native() + suffix, error);
        if (!error)
            bytes += double(size);
    }
    return bytes / (1024.0 * 1024.0);
}

std::vector<SoakDay> runSoak(const SoakOptions& options, const std::function<void(const SoakDay&)>& onDay)
{
    Soak soak(options);
    return soak.run(onDay);
}

} // namespace jm::bench
