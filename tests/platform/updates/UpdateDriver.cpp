// Drives the software updater against the machine's system bus and prints what it reports, one
// line each, so a script can check a real PackageKit from outside.
//
//   update_driver EXECUTABLE DEFAULTS MODE
//
// EXECUTABLE stands for the running program (the file the package must have installed), DEFAULTS
// is the user defaults list. MODE is one of:
//   yes        check on request and accept the update offered
//   no         check on request and decline it
//   automatic  turn automatic checks on, check nothing by hand, and decline what is offered
//   nocheck    expect that no check may start, and try one anyway
// Exits 0 when the run ended as the mode expects, 1 otherwise, 2 on bad arguments.

#include "platform/updates/SoftwareUpdater.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>

using jm::platform::InstallProgress;
using jm::platform::SoftwareUpdater;

namespace {

using Clock = std::chrono::steady_clock;

// One turn of the owner's event loop: wait for the bus or the next deadline, then process.
void turn(SoftwareUpdater& updater, Clock::time_point limit)
{
    auto until = updater.deadline().value_or(limit);
    until = std::min(until, limit);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd watched {updater.fd(), updater.events(), 0};
    ::poll(&watched, updater.fd() >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(0, wait)));
    updater.process();
}

const char* stageName(InstallProgress::Stage stage)
{
    switch (stage) {
    case InstallProgress::Stage::waiting:
        return "waiting";
    case InstallProgress::Stage::preparing:
        return "preparing";
    case InstallProgress::Stage::downloading:
        return "downloading";
    case InstallProgress::Stage::installing:
        return "installing";
    case InstallProgress::Stage::finishing:
        return "finishing";
    case InstallProgress::Stage::other:
        return "other";
    }
    return "other";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::string mode = argv[3];
    if (mode != "yes" && mode != "no" && mode != "automatic" && mode != "nocheck")
        return 2;

    jm::platform::UpdaterSetup setup;
    setup.executable = argv[1];
    setup.defaultsPath = argv[2];
    SoftwareUpdater updater(setup);

    bool canCheck = false;
    updater.observeCanCheck([&](bool value) {
        canCheck = value;
        std::printf("canCheck %d\n", value ? 1 : 0);
    });
    bool answered = false;
    updater.onChange([&] {
        if (updater.offer() && !answered) {
            answered = true;
            std::printf("offer %s\n", updater.offerQuestion().c_str());
        }
        if (auto progress = updater.progress(); progress && (progress->stage || progress->percent))
            std::printf("progress %s %s\n", progress->stage ? stageName(*progress->stage) : "-",
                progress->percent ? std::to_string(*progress->percent).c_str() : "-");
        std::fflush(stdout);
    });

    // Whether a check may start is known once the bus daemon has answered, in milliseconds.
    auto settle = Clock::now() + std::chrono::seconds(3);
    while (!canCheck && Clock::now() < settle)
        turn(updater, settle);

    if (mode == "nocheck") {
        updater.checkForUpdates();
        bool started = updater.phase() != SoftwareUpdater::Phase::idle;
        std::printf("check started %d\n", started ? 1 : 0);
        return !canCheck && !started ? 0 : 1;
    }
    if (!canCheck)
        return 1;

    if (mode == "automatic")
        updater.setAutomaticChecks(true);
    else
        updater.checkForUpdates();

    auto limit = Clock::now() + std::chrono::seconds(120);
    bool finished = false;
    while (!finished && Clock::now() < limit) {
        turn(updater, limit);
        switch (updater.phase()) {
        case SoftwareUpdater::Phase::confirming:
            if (mode == "yes") {
                updater.installOffer();
            } else {
                updater.declineOffer();
                finished = true;
            }
            break;
        case SoftwareUpdater::Phase::idle:
            finished = updater.message().has_value();
            break;
        default:
            break;
        }
    }
    if (updater.message())
        std::printf("message %s\n", updater.message()->c_str());
    std::printf("phase %s\n", updater.phase() == SoftwareUpdater::Phase::idle ? "idle" : "busy");
    return finished ? 0 : 1;
}
