#include "SoakRun.h"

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
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace jm::bench {
namespace {

namespace fs = std::filesystem;

constexpr double hour = 3600;
constexpr double day = 86400;
constexpr double retention = 30 * day;
// Midnight, UTC, at the start of the first day.
constexpr double firstMidnight = 1'750'032'000;
constexpr double wakeHour = 7;
constexpr std::int32_t firstPID = 300;
constexpr std::int32_t pidLimit = 32768;
constexpr const char* busyApplication = "Busy Renderer";

// ---- The simulated machine ----------------------------------------------------------------------

struct SimulatedProcess {
    ProcessCumulative reading;
    double cpuShare = 0; // of one core while it runs
    double endsAt = 0; // true time; infinite for the long-lived
    double advancedTo = 0; // true time its counters were last moved to
    std::string appPath; // the application it shows in the workspace, if it is one's main process
    std::uint64_t coalition = 0;
};

// The true time runs on; the wall clock is the true time plus an offset that clock changes move;
// the boot clock counts from the boot, through sleep.
class World {
public:
    double trueTime = firstMidnight + wakeHour * hour;
    double wallOffset = 0;
    double bootTrueTime = trueTime - 20;
    BatterySnapshot battery;
    std::vector<SimulatedProcess> processes;
    std::int64_t processesStarted = 0;
    std::int64_t applicationsStarted = 0;

    World()
    {
        battery.percent = 0.9;
        battery.powerSource = std::string(acPowerSource);
        battery.isCharging = true;
        battery.voltageMillivolts = 11400;
    }

    double wall() const { return trueTime + wallOffset; }
    double uptime() const { return trueTime - bootTrueTime; }
    std::uint64_t ticks() const { return std::uint64_t(uptime() * 1e9); }

    // Awake time passing: processes run, the battery drains or charges.
    void runFor(double seconds)
    {
        double end = trueTime + seconds;
        for (auto& process : processes)
            advance(process, end);
        std::erase_if(processes, [end](const SimulatedProcess& process) { return process.endsAt <= end; });
        trueTime = end;
        moveBattery(seconds, discharging() ? -0.08 : 0.25);
    }

    // Suspended time: nothing runs, the boot clock counts on.
    void sleepFor(double seconds)
    {
        trueTime += seconds;
        for (auto& process : processes)
            process.advancedTo = trueTime;
        moveBattery(seconds, -0.004);
    }

    // Off, then booted again: every process is gone, PIDs start over.
    void restartAt(double bootTime)
    {
        processes.clear();
        nextPID_ = firstPID;
        trueTime = bootTime;
        bootTrueTime = bootTime - 20;
    }

    void setPower(bool onBattery, bool lowPower)
    {
        battery.powerSource = std::string(onBattery ? batteryPowerSource : acPowerSource);
        battery.isCharging = !onBattery && battery.percent.value_or(0) < 0.999;
        battery.lowPowerMode = lowPower;
    }

    bool discharging() const { return battery.powerSource == batteryPowerSource && !battery.isCharging; }

    std::int32_t spawn(std::string path, std::string name, std::int32_t parent, double cpuShare,
        double lifetime, std::string appPath = {}, std::uint64_t coalition = 0)
    {
        SimulatedProcess process;
        process.reading.pid = nextFreePID();
        process.reading.parentPID = parent;
        process.reading.uid = 1000;
        process.reading.startAbsoluteTime = ticks() + 1;
        process.reading.name = std::move(name);
        process.reading.executablePath = std::move(path);
        process.reading.residentBytes = 40'000'000 + std::uint64_t(process.reading.pid) * 1000;
        process.cpuShare = cpuShare;
        process.endsAt = trueTime + lifetime;
        process.advancedTo = trueTime;
        process.appPath = std::move(appPath);
        process.coalition = coalition;
        processes.push_back(process);
        ++processesStarted;
        return process.reading.pid;
    }

private:
    void advance(SimulatedProcess& process, double end)
    {
        double ran = std::max(0.0, std::min(end, process.endsAt) - process.advancedTo);
        process.advancedTo = end;
        auto& reading = process.reading;
        auto nanoseconds = std::uint64_t(ran * process.cpuShare * 1e9);
        reading.userNanoseconds += nanoseconds - nanoseconds / 5;
        reading.systemNanoseconds += nanoseconds / 5;
        reading.wakeups += std::uint64_t(ran * (2 + 200 * process.cpuShare));
        reading.bytesRead += std::uint64_t(ran * 4096 * process.cpuShare);
        reading.bytesWritten += std::uint64_t(ran * 1024 * process.cpuShare);
    }

    void moveBattery(double seconds, double perHour)
    {
        double level = std::clamp(battery.percent.value_or(0.5) + perHour * seconds / hour, 0.05, 1.0);
        battery.percent = level;
        bool charging = battery.powerSource == acPowerSource && level < 0.999;
        battery.isCharging = charging;
        battery.currentMilliamps = discharging() ? -1100 : (charging ? 2200 : 0);
        battery.systemMinutesRemaining
            = discharging() ? std::optional(std::int64_t(level * 480)) : std::nullopt;
    }

    std::int32_t nextFreePID()
    {
        std::unordered_set<std::int32_t> live;
        for (const auto& process : processes)
            live.insert(process.reading.pid);
        while (live.count(nextPID_))
            step();
        std::int32_t pid = nextPID_;
        step();
        return pid;
    }
    void step() { nextPID_ = nextPID_ + 1 >= pidLimit ? firstPID : nextPID_ + 1; }

    std::int32_t nextPID_ = firstPID;
};

// Bundles named by their paths alone, so that the catalog keeps nothing between captures.
class SoakCatalog final : public platform::BundleCatalog {
public:
    std::optional<platform::BundleInfo> open(const std::string& path) override
    {
        if (!path.ends_with(".app"))
            return std::nullopt;
        std::string stem = fs::path(path).stem().string();
        platform::BundleInfo info;
        info.path = path;
        std::string identifier = stem;
        std::replace(identifier.begin(), identifier.end(), ' ', '-');
        info.identifier = "org.example.soak." + identifier;
        info.name = stem;
        return info;
    }
    std::optional<std::string> owningEntryPath(std::int32_t, const std::optional<std::string>&) override
    {
        return std::nullopt;
    }
};

class SimulatedMachine final : public MachineSource {
public:
    explicit SimulatedMachine(World& world)
        : world_(world)
    { }

    Date now() override { return Date::fromUnixSeconds(world_.wall()); }
    double uptime() override { return world_.uptime(); }
    std::uint64_t ticks() override { return world_.ticks(); }
    std::optional<double> secondsPerTick() override { return 1e-9; }
    BatterySnapshot battery() override { return world_.battery; }
    ProcessReading processes() override
    {
        ProcessReading reading;
        for (const auto& process : world_.processes)
            reading.processes.push_back(process.reading);
        reading.listedCount = std::int64_t(reading.processes.size()) + 40;
        return reading;
    }
    std::optional<std::unordered_set<std::int32_t>> sleepPreventingProcesses() override
    {
        // The busiest application holds sleep off while it runs on battery.
        std::unordered_set<std::int32_t> sleepers;
        for (const auto& process : world_.processes) {
            if (world_.discharging() && process.reading.name == busyApplication)
                sleepers.insert(process.reading.pid);
        }
        return sleepers;
    }
    std::unordered_map<std::int32_t, std::uint64_t> startTimes(const std::vector<std::int32_t>& pids) override
    {
        std::unordered_set<std::int32_t> wanted(pids.begin(), pids.end());
        std::unordered_map<std::int32_t, std::uint64_t> starts;
        for (const auto& process : world_.processes) {
            if (wanted.count(process.reading.pid))
                starts.emplace(process.reading.pid, process.reading.startAbsoluteTime);
        }
        return starts;
    }
    ResolvedIdentities identities(
        const std::vector<ProcessCumulative>& processes, const RunningApplications& runningApps) override
    {
        return resolveAppIdentities(processes, runningApps, catalog_);
    }

private:
    World& world_;
    SoakCatalog catalog_;
};

// ---- What runs on the machine -------------------------------------------------------------------

std::string applicationPath(const std::string& name)
{
    std::string path = "/Applications/";
    path += name;
    path += ".app";
    return path;
}

std::string executableIn(const std::string& bundle, const std::string& name)
{
    std::string path = bundle;
    path += "/Contents/MacOS/";
    path += name;
    return path;
}

// The applications and services of one boot: a busy application, a few quiet ones with a helper
// each, a terminal with its shell, and system services.
struct Boot {
    std::int32_t shell = 0;
};

Boot startLongLivedProcesses(World& world)
{
    constexpr double forever = std::numeric_limits<double>::infinity();
    for (int service = 0; service < 8; ++service) {
        std::string name = "soak-service-" + std::to_string(service);
        world.spawn("/usr/lib/soak/" + name, name, 1, 0.002 * (service + 1), forever);
    }
    for (int app = 0; app < 10; ++app) {
        std::string name = app == 0 ? busyApplication : "Soak App " + std::to_string(app);
        std::string bundle = applicationPath(name);
        double share = app == 0 ? 0.6 : 0.03 / app;
        auto coalition = 100 + std::uint64_t(app);
        std::int32_t main
            = world.spawn(executableIn(bundle, name), name, 1, share, forever, bundle, coalition);
        world.spawn(bundle + "/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", name + " Helper", main,
            share / 3, forever, {}, coalition);
    }
    std::string terminal = applicationPath("Soak Terminal");
    std::int32_t terminalPID = world.spawn(
        executableIn(terminal, "Soak Terminal"), "Soak Terminal", 1, 0.01, forever, terminal, 99);
    return {world.spawn("/usr/bin/bash", "bash", terminalPID, 0.001, forever)};
}

// Short-lived work after each capture: now and then a new application with a helper or two, and
// commands run in the terminal. Most live through one or two captures; PIDs come round again.
void churn(World& world, const Boot& boot, double spacing, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(random) < 0.5) {
        std::string name = "Transient " + std::to_string(world.applicationsStarted++);
        std::string bundle = applicationPath(name);
        double lifetime = spacing * (1 + 6 * unit(random));
        auto coalition = std::uint64_t(10'000 + world.applicationsStarted);
        std::int32_t main
            = world.spawn(executableIn(bundle, name), name, 1, 0.05, lifetime, bundle, coalition);
        int helpers = int(3 * unit(random));
        for (int helper = 0; helper < helpers; ++helper) {
            world.spawn(executableIn(bundle, name + " Worker"), name + " Worker", main, 0.02,
                lifetime * unit(random), {}, coalition);
        }
    }
    const char* commands[] = {"make", "cc1plus", "ld", "git", "python3"};
    int count = 2 + int(4 * unit(random));
    for (int command = 0; command < count; ++command) {
        const char* name = commands[std::size_t(command) % std::size(commands)];
        world.spawn(std::string("/usr/bin/") + name, name, boot.shell, 0.5 * unit(random),
            spacing * (0.5 + 2.5 * unit(random)));
    }
}

RunningApplications workspace(const World& world, bool active)
{
    RunningApplications running;
    for (const auto& process : world.processes) {
        if (process.appPath.empty())
            continue;
        RunningAppIdentity identity;
        identity.pid = process.reading.pid;
        identity.name = process.reading.name;
        identity.bundleURL = process.appPath;
        identity.isUserFacing = true;
        identity.isPrimaryApplication = true;
        identity.isActive = active && process.reading.name == busyApplication;
        running.emplace(identity.pid, identity);
    }
    return running;
}

// What the helper would have captured a moment before this capture: each application process
// with its coalition, and two components' power.
EnhancedTelemetrySnapshot enhancedCapture(const World& world)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromUnixSeconds(world.wall() - 2);
    snapshot.elapsedNanoseconds = 5'000'000'000;
    snapshot.rawByteCount = 40'000;
    snapshot.thermalPressure = "Nominal";
    snapshot.power = {{"cpu", "CPU Power", 1800, false}, {"gpu", "GPU Power", 300, false}};
    for (const auto& process : world.processes) {
        if (!process.coalition)
            continue;
        EnhancedProcessRecord record;
        record.pid = process.reading.pid;
        record.coalitionID = process.coalition;
        record.startedAbsoluteTime = process.reading.startAbsoluteTime;
        record.name = process.reading.name;
        record.cpuNanoseconds = process.reading.userNanoseconds + process.reading.systemNanoseconds;
        record.energyImpact = 100 * process.cpuShare;
        snapshot.processes.push_back(record);
        snapshot.verifiedProcessStarts.emplace(process.reading.pid, process.reading.startAbsoluteTime);
    }
    return snapshot;
}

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

// A wall-clock change while the application runs: on `day` at `atHour`, by `seconds`.
struct ClockChange {
    int day;
    double atHour;
    double seconds;
};
// Forward and back by two days, an NTP step back, a summer-time-like hour forward that stays, a
// small step back, and a whole day back that stays.
constexpr ClockChange clockChanges[]
    = {{3, 10, 2 * day}, {3, 11, -2 * day}, {13, 12, -90}, {16, 20, hour}, {22, 9.5, -45}, {27, 10, -day}};

// The application quit on `day` at `atHour`, the wall clock set back an hour while it was closed,
// and opened again twenty minutes later in the same boot.
struct ClosedClockChange {
    int day = 9;
    double quitHour = 15;
    double closedSeconds = 1200;
    double seconds = -hour;
} constexpr closedClockChange;

// Nights that end in a restart rather than a wake: after these days.
bool restartsAfter(int dayNumber)
{
    return dayNumber % 7 == 4;
}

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

double fileMiB(const fs::path& path)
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

void measureProcess(SoakDay& result, const fs::path& databasePath)
{
    result.residentMiB = statusKilobytes("/proc/self/status", "VmRSS:") / 1024;
    result.privateMiB = (statusKilobytes("/proc/self/smaps_rollup", "Private_Clean:")
                            + statusKilobytes("/proc/self/smaps_rollup", "Private_Dirty:"))
        / 1024;
    result.anonymousMiB = statusKilobytes("/proc/self/smaps_rollup", "Anonymous:") / 1024;
    result.heapMiB = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    result.descriptors = openDescriptors();
    result.historyMiB = fileMiB(databasePath);
}

// ---- The soak's ledger of what it saved ----------------------------------------------------------

struct LedgerEntry {
    std::int64_t sampleID;
    double timestamp; // wall clock at the save
    double clockShift; // sum of every clock change made before the save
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
void checkRetention(SoakDay& result, Ledger& ledger, Database& database, double wallNow, double clockShift)
{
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
        // The rules' age: the timestamp corrected by every clock change made after the save.
        double age = wallNow - (entry.timestamp + (clockShift - entry.clockShift));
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
    result.protectionPending = hasRetentionProtection(database);
}

// ---- The application: engine, presence, store and its save path ----------------------------------

// One run of the application: opened on the history file, seeded from its newest reading as the
// model seeds its engine, saving every capture through the store's own save path with the prune
// scheduled on the simulated boot clock.
class Application {
public:
    Application(World& world, const fs::path& databasePath)
        : world_(world)
        , store_(databasePath)
        , state_(store_.savedState())
        , engine_(std::make_unique<SimulatedMachine>(world))
    {
        if (auto reading = store_.latestSavedReading())
            engine_.restore(*reading);
    }

    // One capture, saved; returns the new ledger entry.
    LedgerEntry capture(double expectedInterval, bool active, bool withEnhanced, double clockShift)
    {
        SamplingEngine::SampleInput input;
        input.runningApplications = workspace(world_, active);
        input.presence = presence_.drain(input.runningApplications, world_.uptime());
        input.expectedInterval = expectedInterval;
        if (withEnhanced)
            input.enhanced = enhancedCapture(world_);
        SystemInterval interval = engine_.sample(input);
        LedgerEntry entry {
            0, interval.timestamp.secondsSince1970(), clockShift, std::int64_t(interval.apps.size()), 0};
        for (const auto& app : interval.apps)
            entry.processRows
                += std::count_if(app.processes.begin(), app.processes.end(), hasRecordedActivity);
        saveInterval(store_.database(), state_, interval, [this] { return world_.uptime(); });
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

private:
    World& world_;
    TelemetryStore store_;
    TelemetryStore::SavedState state_;
    SamplingEngine engine_;
    AppPresenceTracker presence_;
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
            checkRetention(result, ledger_, application_->database(), world_.wall(), clockShift_);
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
            applyClockChanges(dayNumber, hourOfDay);
            if (dayNumber == closedClockChange.day && hourOfDay >= closedClockChange.quitHour && !relaunched_)
                relaunchAfterClockChange();
            DayPhase phase = phaseAt(hourOfDay);
            world_.setPower(phase.onBattery, phase.lowPower);
            bool enhanced = captureCount_ % 20 == 0;
            ledger_.push_back(application_->capture(expected, phase.active, enhanced, clockShift_));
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
        clockShift_ += seconds;
    }

    void relaunchAfterClockChange()
    {
        relaunched_ = true;
        application_.reset();
        world_.runFor(closedClockChange.closedSeconds);
        shiftWallClock(closedClockChange.seconds);
        application_ = std::make_unique<Application>(world_, options_.databasePath);
    }

    // Midnight to 07:00: a sleep, or the application quit, the machine off and booted again, and
    // the application opened on the same file.
    void night(int dayNumber)
    {
        double wake = midnightOf(dayNumber + 1) + wakeHour * hour;
        if (restartsAfter(dayNumber)) {
            application_.reset();
            world_.restartAt(wake);
            boot_ = startLongLivedProcesses(world_);
            world_.runFor(20);
            application_ = std::make_unique<Application>(world_, options_.databasePath);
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
    double clockShift_ = 0;
    std::unordered_set<std::size_t> applied_;
    bool relaunched_ = false;
    std::int64_t captureCount_ = 0;
    std::mt19937_64 random_ {20260101};
};

} // namespace

std::vector<SoakDay> runSoak(const SoakOptions& options, const std::function<void(const SoakDay&)>& onDay)
{
    Soak soak(options);
    return soak.run(onDay);
}

} // namespace jm::bench
