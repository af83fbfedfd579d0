/*
 * Fills a simulated World with processes and turns its process list into the workspace and
 * telemetry views. One function starts the processes that last a whole boot and returns the
 * shell's PID, which churn then uses as the parent of its commands. World::restartAt empties the
 * process list, so that PID holds for one boot only. The two views at the end only read the world,
 * so neither moves its clocks or counters.
 */
#include "SimulatedMachine.h"

#include <cmath>
#include <limits>

namespace jm::bench {
namespace {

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

} // namespace

Boot startLongLivedProcesses(World& world)
{
    // An infinite end time never falls at or before the end of a run, so World::runFor never
    // erases these processes.
    constexpr double forever = std::numeric_limits<double>::infinity();
    for (int service = 0; service < 8; ++service) {
        std::string name = "soak-service-" + std::to_string(service);
        world.spawn("/usr/lib/soak/" + name, name, 1, 0.002 * (service + 1), forever);
    }
    for (int app = 0; app < 10; ++app) {
        std::string name = app == 0 ? busyApplication : "Soak App " + std::to_string(app);
        std::string bundle = applicationPath(name);
        // The busy application takes 0.6 of a core; the others fall from 0.03 for app 1 to about
        // 0.0033 for app 9.
        double share = app == 0 ? 0.6 : 0.03 / app;
        auto coalition = 100 + std::uint64_t(app);
        std::int32_t main
            = world.spawn(executableIn(bundle, name), name, 1, share, forever, bundle, coalition);
        // The helper shares its parent's coalition but has an empty application path, which keeps
        // it out of workspace().
        world.spawn(bundle + "/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", name + " Helper", main,
            share / 3, forever, {}, coalition);
    }
    std::string terminal = applicationPath("Soak Terminal");
    std::int32_t terminalPID = world.spawn(
        executableIn(terminal, "Soak Terminal"), "Soak Terminal", 1, 0.01, forever, terminal, 99);
    return {world.spawn("/usr/bin/bash", "bash", terminalPID, 0.001, forever)};
}

void churn(World& world, const Boot& boot, double spacing, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    if (unit(random) < 0.5) {
        std::string name = "Transient " + std::to_string(world.applicationsStarted++);
        std::string bundle = applicationPath(name);
        double lifetime = spacing * (1 + 6 * unit(random));
        // The counter has already moved on, so "Transient 0" gets coalition 10001, well clear of
        // the long-lived 99 to 109.
        auto coalition = std::uint64_t(10'000 + world.applicationsStarted);
        std::int32_t main
            = world.spawn(executableIn(bundle, name), name, 1, 0.05, lifetime, bundle, coalition);
        int helpers = int(3 * unit(random));
        // Zero to two helpers, each given a fraction of the main process's lifetime so that none
        // outlasts it.
        for (int helper = 0; helper < helpers; ++helper) {
            world.spawn(executableIn(bundle, name + " Worker"), name + " Worker", main, 0.02,
                lifetime * unit(random), {}, coalition);
        }
    }
    const char* commands[] = {"make", "cc1plus", "ld", "git", "python3"};
    // Two to five commands, taken from the front of the list: make and cc1plus run every time,
    // python3 only when five are drawn.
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

EnhancedTelemetrySnapshot enhancedCapture(const World& world)
{
    EnhancedTelemetrySnapshot snapshot;
    snapshot.timestamp = Date::fromUnixSeconds(world.wall() - 2);
    snapshot.elapsedNanoseconds = 5'000'000'000;
    snapshot.rawByteCount = 40'000;
    snapshot.thermalPressure = "Nominal";
    snapshot.power = {{"cpu", "CPU Power", 1800, false}, {"gpu", "GPU Power", 300, false}};
    for (const auto& process : world.processes) {
        // Zero means no coalition, which leaves out the services, the shell and its commands.
        if (!process.coalition)
            continue;
        EnhancedProcessRecord record;
        record.pid = process.reading.pid;
        record.coalitionID = process.coalition;
        record.startedAbsoluteTime = process.reading.startAbsoluteTime;
        record.name = process.reading.name;
        // Totals since the process started, not the use within the five seconds set above.
        record.cpuNanoseconds = process.reading.userNanoseconds + process.reading.systemNanoseconds;
        record.energyImpact = 100 * process.cpuShare;
        snapshot.processes.push_back(record);
        // The start time tells a process from a later one that reuses its PID.
        snapshot.verifiedProcessStarts.emplace(process.reading.pid, process.reading.startAbsoluteTime);
    }
    return snapshot;
}

} // namespace jm::bench
