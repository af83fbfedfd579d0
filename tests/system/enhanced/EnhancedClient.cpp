// Drives enhanced detail as the application does, without its window: the helper's status, its
// registration and approval, and captures through the application's client. Installed in the
// application's bundle, it carries the application's identity, so the helper judges it as it
// judges the application. Prints one line per result and exits 0 unless it could not run at all.
//
//   enhanced_system_client [--bundle PATH] COMMAND
//
//   status        disabled | approvalRequired | ready | unavailable: REASON
//   register      "registered" or "error: WHAT", then the status line
//   unregister    "unregistered" or "error: WHAT", then the status line
//   approve       opens the approval prompt: "prompt exit N", "prompt signalled" or "prompt failed"
//   capture       "snapshot elapsed=NS records=N", then one line per record (see printRecord), or
//                 "error KIND"
//   traced        the same capture, from a child process that this one traces
//   burst N       N captures at once on one client: "snapshots=A busy=B other=C"
//   series N SECONDS  N captures one after another on one client, each SECONDS after the start of
//                 the one before or at once when it took longer: one line each, "MS snapshot" or
//                 "MS error KIND" with the milliseconds it took
//   unknown-method  calls a method the helper does not have: "error NAME" or "answered"
//   raw-capture   calls the capture method itself, with no client around it: "refused: TEXT" with
//                 the error's own text, or "answered"
//
// --bundle names the application bundle to use in place of the one this program lies in, so that a
// copy of it elsewhere still finds the installed helper.

#include "enhanced/EnhancedTelemetryClient.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "enhanced/HelperRegistration.h"
#include "platform/TimerQueue.h"
#include "platform/service/DaemonService.h"
#include "platform/service/MainBundle.h"
#include "platform/service/UserDefaults.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The program's main thread stands in for the application's: work handed to it runs in order.
class MainQueue {
public:
    void post(std::function<void()> work)
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        wake_.notify_one();
    }
    // Runs posted work until `done` holds.
    void runUntil(const std::function<bool()>& done)
    {
        while (!done()) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !work_.empty(); });
            auto work = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
};

MainQueue mainQueue;

std::string statusLine(const jm::EnhancedTelemetryStatus& status)
{
    using Kind = jm::EnhancedTelemetryStatus::Kind;
    switch (status.kind()) {
    case Kind::unavailable:
        return "unavailable: " + status.reason();
    case Kind::disabled:
        return "disabled";
    case Kind::approvalRequired:
        return "approvalRequired";
    case Kind::ready:
        return "ready";
    }
    return "unknown";
}

std::string describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const jm::EnhancedTelemetryError& known) {
        return known.what();
    } catch (const std::exception& other) {
        return other.what();
    }
    return "unknown";
}

std::unique_ptr<jm::HelperRegistration> makeRegistration(const std::string& bundle)
{
    auto defaults = jm::platform::UserDefaults::standardPath();
    auto settings = jm::platform::DaemonService::standardSettings(bundle, jm::telemetryDaemonPlistName);
    if (!defaults || !settings)
        return nullptr;
    return std::make_unique<jm::HelperRegistration>(
        bundle, std::make_shared<jm::platform::DaemonService>(*settings),
        jm::platform::UserDefaults(*defaults),
        [](std::function<void()> work) { mainQueue.post(std::move(work)); },
        jm::platform::TimerQueue::shared());
}

int changeRegistration(const std::string& bundle, bool registering)
{
    auto registration = makeRegistration(bundle);
    if (!registration) {
        std::puts("error: no configuration folder");
        return 1;
    }
    bool finished = false;
    auto done = [&](std::exception_ptr error) {
        if (error)
            std::printf("error: %s\n", describe(error).c_str());
        else
            std::puts(registering ? "registered" : "unregistered");
        finished = true;
    };
    if (registering)
        registration->registerHelper(done);
    else
        registration->unregisterHelper(done);
    mainQueue.runUntil([&] { return finished; });
    std::puts(statusLine(registration->currentStatus()).c_str());
    return 0;
}

int approve(const std::string& bundle)
{
    auto settings = jm::platform::DaemonService::standardSettings(bundle, jm::telemetryDaemonPlistName);
    if (!settings)
        return 1;
    bool finished = false;
    jm::platform::DaemonService(*settings).openApprovalSettings([&finished](auto result) {
        mainQueue.post([&finished, result] {
            if (!result.started)
                std::puts("prompt failed");
            else if (result.exitStatus)
                std::printf("prompt exit %d\n", *result.exitStatus);
            else
                std::puts("prompt signalled");
            finished = true;
        });
    });
    mainQueue.runUntil([&] { return finished; });
    return 0;
}

std::string field(const std::optional<std::uint64_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

// "task PID NAME ..." or "coalition ID NAME ...", then key=value pairs; "-" for an absent figure.
void printRecord(const jm::EnhancedProcessRecord& record)
{
    std::string head = record.isCoalitionAggregate
        ? "coalition " + field(record.coalitionID)
        : "task " + (record.pid ? std::to_string(*record.pid) : std::string("-"));
    std::string members;
    for (auto pid : record.memberPIDs)
        members += (members.empty() ? "" : ",") + std::to_string(pid);
    std::printf(
        "%s name=%s coalition=%s cpu=%s wakeups=%s read=%s written=%s received=%s sent=%s members=%s\n",
        head.c_str(), record.name.c_str(), field(record.coalitionID).c_str(),
        field(record.cpuNanoseconds).c_str(), field(record.wakeups).c_str(), field(record.bytesRead).c_str(),
        field(record.bytesWritten).c_str(), field(record.networkBytesReceived).c_str(),
        field(record.networkBytesSent).c_str(), members.empty() ? "-" : members.c_str());
}

std::shared_ptr<jm::EnhancedTelemetryClient> makeClient(const std::string& bundle)
{
    return jm::EnhancedTelemetryClient::create(jm::EnhancedTelemetryClient::standardSettings(bundle));
}

jm::CaptureOutcome captureOnce(const std::shared_ptr<jm::EnhancedTelemetryClient>& client)
{
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<jm::CaptureOutcome> outcome;
    client->capture(std::stop_token(), [&](jm::CaptureOutcome result) {
        std::lock_guard lock(mutex);
        outcome = std::move(result);
        ended.notify_one();
    });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return outcome.has_value(); });
    return std::move(*outcome);
}

int capture(const std::string& bundle)
{
    auto outcome = captureOnce(makeClient(bundle));
    if (!outcome.snapshot) {
        std::printf("error %s\n", describe(outcome.error).c_str());
        return 0;
    }
    std::printf("snapshot elapsed=%s records=%zu\n", field(outcome.snapshot->elapsedNanoseconds).c_str(),
        outcome.snapshot->processes.size());
    for (const auto& record : outcome.snapshot->processes)
        printRecord(record);
    return 0;
}

// The capture from a child that this process traces, as a debugger would.
int tracedCapture(const std::string& bundle)
{
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            std::_Exit(1);
        ::raise(SIGSTOP);
        capture(bundle);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        int signal = WSTOPSIG(status) == SIGSTOP || WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int burst(const std::string& bundle, int count)
{
    auto client = makeClient(bundle);
    std::mutex mutex;
    std::condition_variable ended;
    int snapshots = 0, busy = 0, other = 0, answered = 0;
    for (int request = 0; request < count; ++request) {
        client->capture(std::stop_token(), [&](jm::CaptureOutcome outcome) {
            std::lock_guard lock(mutex);
            if (outcome.snapshot)
                ++snapshots;
            else if (describe(outcome.error) == jm::EnhancedTelemetryError::busy().what())
                ++busy;
            else
                ++other;
            ++answered;
            ended.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return answered == count; });
    std::printf("snapshots=%d busy=%d other=%d\n", snapshots, busy, other);
    return 0;
}

// One client keeps its connection between captures, as the application does.
int series(const std::string& bundle, int count, double seconds)
{
    using Clock = std::chrono::steady_clock;
    auto client = makeClient(bundle);
    auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int run = 0; run < count; ++run) {
        auto started = Clock::now();
        auto outcome = captureOnce(client);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        if (outcome.snapshot)
            std::printf("%lld snapshot\n", static_cast<long long>(took));
        else
            std::printf("%lld error %s\n", static_cast<long long>(took), describe(outcome.error).c_str());
        std::fflush(stdout);
        std::this_thread::sleep_until(started + period);
    }
    return 0;
}

// Calls one method of the helper; `describe` words the failure.
int callHelper(const char* method, std::string (*describe)(const sd_bus_error&))
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return 1;
    sd_bus_error error {nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    int called = sd_bus_call_method(bus, "com.velm.joulemarks.telemetry", "/com/velm/joulemarks/telemetry",
        "com.velm.joulemarks.telemetry", method, &error, &reply, "");
    if (called < 0)
        std::puts(describe(error).c_str());
    else
        std::puts("answered");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return 0;
}

int unknownMethod()
{
    return callHelper("captureEverything", [](const sd_bus_error& error) {
        return std::string("error ") + (error.name ? error.name : "unknown");
    });
}

int rawCapture()
{
    return callHelper("captureTelemetryWithReply", [](const sd_bus_error& error) {
        return std::string("refused: ") + (error.message ? error.message : "");
    });
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::optional<std::string> bundle;
    if (arguments.size() >= 2 && arguments[0] == "--bundle") {
        bundle = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (!bundle)
        bundle = jm::platform::mainBundlePath();
    if (!bundle || arguments.empty())
        return 2;
    const std::string& command = arguments[0];
    if (command == "status") {
        auto registration = makeRegistration(*bundle);
        std::puts(registration ? statusLine(registration->currentStatus()).c_str()
                               : "error: no configuration folder");
        return 0;
    }
    if (command == "register" || command == "unregister")
        return changeRegistration(*bundle, command == "register");
    if (command == "approve")
        return approve(*bundle);
    if (command == "capture")
        return capture(*bundle);
    if (command == "traced")
        return tracedCapture(*bundle);
    if (command == "burst" && arguments.size() == 2)
        return burst(*bundle, std::atoi(arguments[1].c_str()));
    if (command == "series" && arguments.size() == 3)
        return series(*bundle, std::atoi(arguments[1].c_str()), std::atof(arguments[2].c_str()));
    if (command == "unknown-method")
        return unknownMethod();
    if (command == "raw-capture")
        return rawCapture();
    return 2;
}
