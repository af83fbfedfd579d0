/*
 * Runs EnhancedTelemetryClient against a real message bus on which a service controlled by the
 * test answers in the helper's place. A test sets the service's answer, begins a capture with
 * start and reads the outcome from the future through wait. An answer of std::nullopt holds the
 * reply back: the test waits for the call to arrive, makes something happen in the middle of the
 * capture, and may release the reply later with answerHeld. The timeout of a waiting request runs
 * on a ManualScheduler and passes only when a test advances it. The list of senders shows whether
 * anything was sent and whether a connection was reused.
 */
#include "enhanced/EnhancedTelemetryClient.h"

#include "HelperFolder.h"
#include "ManualScheduler.h"
#include "TelemetryTestService.h"
#include "base/Cancellation.h"
#include "base/UniqueFd.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "enhanced/HelperRegistration.h"
#include "enhanced/PowermetricsParser.h"
#include "measurement/ProcessCounters.h"
#include "platform/Files.h"
#include "platform/bus/TelemetryHelperConnection.h"
#include "platform/plist/PropertyList.h"
#include "platform/power/PrivateBus.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace jm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(KeepUnchangedProcessStarts, KeepsOnlyInstancesThatLivedThrough)
{
    // PID 5 has the same start in both readings and stays. PID 6 also matches, but a start of 0
    // does not count as a known one. PID 7 went from 300 to 301, so another process has taken the
    // number.
    EXPECT_EQ(keepUnchangedProcessStarts({{5, 100}, {6, 0}, {7, 300}}, {{5, 100}, {6, 0}, {7, 301}}),
        (ProcessStartTimes {{5, 100}}));
    EXPECT_EQ(keepUnchangedProcessStarts({{5, 100}, {8, 800}}, {{5, 100}}), (ProcessStartTimes {{5, 100}}))
        << "a process that exited is dropped";
    EXPECT_TRUE(keepUnchangedProcessStarts({{5, 100}}, {}).empty());
}

// One powermetrics sample with one task, as the helper hands it over.
std::string sampleDocument()
{
    PropertyDictionary task {
        {"pid", 4242}, {"name", "worker"}, {"cputime_ns", 5000}, {"started_abstime_ns", 77}};
    PropertyDictionary coalition {{"id", 9}, {"name", "Worker"}, {"tasks", PropertyArray {task}}};
    PropertyDictionary root {{"timestamp", Date::fromReferenceSeconds(700000000.0)},
        {"elapsed_ns", 1000000000}, {"coalitions", PropertyArray {coalition}}, {"combined_power", 1600.0}};
    return writeXmlPropertyList(root);
}

// What a capture ended with, in words a test can compare.
std::string describe(const CaptureOutcome& outcome)
{
    if (outcome.snapshot)
        return "snapshot";
    try {
        // An outcome without a snapshot must carry an error, since rethrowing a null exception
        // pointer is undefined.
        std::rethrow_exception(outcome.error);
    } catch (const EnhancedTelemetryError& error) {
        // The text is a short name of the error, such as "busy" or "connectionFailed", and the
        // tests compare it as it is.
        return error.what();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const PropertyListError&) {
        return "reader";
    } catch (...) {
        return "other";
    }
}

// A private bus, a service of the test's own that owns the helper's name on it, and a bundle
// whose helper file passes the helper requirement. The file must be owned by root to pass, so
// these tests need root.
class ClientOnBus : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs and must cope with a
    // half-finished set-up. The service comes last because it needs the address of the running
    // bus.
    void SetUp() override
    {
        if (auto skip = testing::makeHelperFolder("client", folder))
            GTEST_SKIP() << *skip;
        std::string reason;
        if (!bus.start(reason))
            GTEST_SKIP() << "skipped: " << reason;
        bundle = folder + "/Joulemarks.app";
        installHelper(HELPER_STAND_IN_RELEASE);
        ASSERT_TRUE(service.start(bus.address()));
    }

    void TearDown() override
    {
        // The client goes first, while the service and the timers it works with still exist.
        client.reset();
        service.stop();
        // The folder name may still be empty if the set-up was skipped early.
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // A test may call this again to put another program in the same place.
    void installHelper(const std::string& program) { testing::installHelperFile(bundle, program); }

    // Starts from the standard settings and changes only the bus, the required owner and the
    // timers, so the tests meet the standard timeout of 12 seconds unless they set their own.
    EnhancedTelemetryClient::Settings settings()
    {
        auto chosen = EnhancedTelemetryClient::standardSettings(bundle);
        chosen.bus.bus = platform::BusLocation::atAddress(bus.address());
        // The private bus daemon runs as the test's user, and so does every name on it.
        chosen.bus.requiredOwner = ::geteuid();
        // A plain pointer to a member of the fixture, so the fixture has to outlive the client.
        chosen.timers = &timers;
        return chosen;
    }

    std::shared_ptr<EnhancedTelemetryClient> makeClient()
    {
        // The new client is created before the assignment lets go of the fixture's previous one.
        return client = EnhancedTelemetryClient::create(settings());
    }
    std::shared_ptr<EnhancedTelemetryClient> makeClient(EnhancedTelemetryClient::Settings chosen)
    {
        return client = EnhancedTelemetryClient::create(std::move(chosen));
    }

    // Starts a capture; the future holds its outcome.
    std::future<CaptureOutcome> start(std::stop_token stop = {})
    {
        // Shared, because a promise cannot be copied and has to live on after this function
        // returns. A second outcome for the same capture would not go unnoticed: set_value throws
        // when called twice.
        auto promise = std::make_shared<std::promise<CaptureOutcome>>();
        auto future = promise->get_future();
        client->capture(stop, [promise](CaptureOutcome outcome) { promise->set_value(std::move(outcome)); });
        return future;
    }

    // Waits in real time for up to 10 seconds, so a lost outcome fails the comparison with "no
    // outcome" and does not hang the test. Reading the outcome uses up the future, so each one can
    // be waited for successfully only once.
    static std::string wait(std::future<CaptureOutcome>& future)
    {
        if (future.wait_for(10s) != std::future_status::ready)
            return "no outcome";
        return describe(future.get());
    }

    testing::PrivateBus bus;
    testing::TelemetryTestService service;
    testing::ManualScheduler timers;
    std::string folder;
    std::string bundle;
    // Declared last and so destroyed first, before the timers that its settings point to.
    std::shared_ptr<EnhancedTelemetryClient> client;
};

TEST_F(ClientOnBus, RepliesBecomeSnapshotsOrTheirErrors)
{
    const std::string busy = helperBusyText;
    std::string document = sampleDocument();
    // The parser reads a text document up to its NUL, so padding makes a sample of any size.
    std::string largest = document + std::string(largestTelemetrySample - document.size(), '\0');
    struct Case {
        const char* what;
        std::string sample;
        std::string errorText;
        std::string expected;
    };
    // The busy text has to match exactly, as the row with a trailing space shows, and any text
    // beside a sample makes the capture fail. The size limit includes its last byte. In the row
    // one byte above it the extra "x" stands behind the NUL padding, where the parser would not
    // read it, so the size alone is the reason for refusal.
    const Case cases[] = {
        {"a sample", document, "", "snapshot"},
        {"the busy text", "", busy, "busy"},
        {"the busy text with a trailing space", "", busy + " ", "captureFailed"},
        {"the failure text", "", "Telemetry is temporarily unavailable.", "captureFailed"},
        {"a text beside a sample", document, "Telemetry is temporarily unavailable.", "captureFailed"},
        {"neither sample nor text", "", "", "captureFailed"},
        {"a sample of the largest size", largest, "", "snapshot"},
        {"a sample one byte larger", largest + "x", "", "captureFailed"},
        {"a sample that is no property list", "not a property list", "", "reader"},
    };
    // One client serves the whole table, which is what lets the senders be compared at the end.
    makeClient();
    for (const auto& each : cases) {
        service.answerWith(testing::TelemetryTestService::Answer {each.sample, each.errorText});
        auto outcome = start();
        EXPECT_EQ(wait(outcome), each.expected) << each.what;
    }
    auto senders = service.senders();
    // One sender is recorded per call, so this also shows that each case reached the service
    // exactly once.
    ASSERT_EQ(senders.size(), std::size(cases));
    for (const auto& sender : senders)
        EXPECT_EQ(sender, senders.front()) << "a reply of any kind keeps the one connection";
}

TEST_F(ClientOnBus, CreditsOnlyProcessesThatLivedThroughTheCapture)
{
    // A real child that exits while the capture is held, and this process, which lives on.
    pid_t child = ::fork();
    // The child only waits to be killed. _exit would end it without running the exit handlers and
    // test teardown copied from the parent.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    makeClient();
    service.answerWith(std::nullopt);
    auto outcome = start();
    // The call has arrived, so the child dies while the capture is under way. It must also be
    // reaped before the reply goes out, because a zombie is still listed with its old start time.
    ASSERT_TRUE(service.waitForCalls(1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    service.answerHeld({sampleDocument(), ""});
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_TRUE(result.snapshot) << describe(result);
    const auto& verified = result.snapshot->verifiedProcessStarts;
    // Read independently of the client, so that the value it reports is compared and not just its
    // presence.
    auto own = processStartTimes(std::vector<std::int32_t> {::getpid()});
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(verified.at(::getpid()), own.at(::getpid()));
    EXPECT_FALSE(verified.contains(child));
}

// A PID reused between the two readings has a new start time, and is never credited. Reuse cannot
// be forced on a live machine, so the readings come from the test here.
TEST_F(ClientOnBus, NeverCreditsACaptureAcrossAPidReuse)
{
    auto chosen = settings();
    int readings = 0;
    // Replaces the reading of the live system. Without a list of PIDs it is the first reading, of
    // whatever runs; with a list it is the second. Between them PID 5 stays the same, PID 6 gets a
    // new start time and PID 7 disappears.
    chosen.readStartTimes = [&readings](const std::optional<std::vector<std::int32_t>>& pids) {
        ++readings;
        if (!pids)
            return ProcessStartTimes {{5, 100}, {6, 200}, {7, 300}};
        EXPECT_EQ(pids->size(), 3u) << "the second reading asks for the first one's processes only";
        return ProcessStartTimes {{5, 100}, {6, 201}};
    };
    makeClient(std::move(chosen));
    service.answerWith(testing::TelemetryTestService::Answer {sampleDocument(), ""});
    auto outcome = start();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    auto result = outcome.get();
    ASSERT_TRUE(result.snapshot) << describe(result);
    // PID 5 is not in the sample, whose only task is 4242: the verified starts come from the two
    // readings, not from the helper's data.
    EXPECT_EQ(result.snapshot->verifiedProcessStarts, (ProcessStartTimes {{5, 100}}));
    EXPECT_EQ(readings, 2);
}

TEST_F(ClientOnBus, GivesUpAtTheTimeoutAndIgnoresTheLateReply)
{
    makeClient();
    service.answerWith(std::nullopt);
    auto outcome = start();
    ASSERT_TRUE(service.waitForCalls(1));
    // Stops one nanosecond short of the limit, so the next step shows that the timeout falls
    // exactly on 12 seconds.
    timers.advance(12s - 1ns);
    // The short real wait gives an outcome that comes too early from another thread time to show
    // up.
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "still waiting just before 12 seconds";
    timers.advance(1ns);
    EXPECT_EQ(wait(outcome), "connectionFailed");
    // Releases the reply to the request that has already timed out. It must neither end that
    // capture a second time nor be taken for the answer to the next one.
    service.answerHeld({sampleDocument(), ""});

    service.answerWith(testing::TelemetryTestService::Answer {sampleDocument(), ""});
    auto next = start();
    EXPECT_EQ(wait(next), "snapshot");
    auto senders = service.senders();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_NE(senders[0], senders[1]) << "a timed-out connection is replaced by a new one";
}

TEST_F(ClientOnBus, TheServiceGoingAwayFailsTheRequestAtOnce)
{
    makeClient();
    service.answerWith(std::nullopt);
    auto outcome = start();
    ASSERT_TRUE(service.waitForCalls(1));
    // The manual time has not moved, so only the loss of the service can end the capture.
    service.vanish();
    EXPECT_EQ(wait(outcome), "connectionFailed");
    EXPECT_EQ(timers.scheduledCount(), 0u) << "the timeout is disarmed, not what ended it";
}

TEST_F(ClientOnBus, RefusesAnOwnerThatIsNotTheRequiredUser)
{
    auto chosen = settings();
    // The test's service runs under the current user, so asking for the next user number cannot
    // match it.
    chosen.bus.requiredOwner = ::geteuid() + 1;
    makeClient(std::move(chosen));
    service.answerWith(testing::TelemetryTestService::Answer {sampleDocument(), ""});
    auto outcome = start();
    EXPECT_EQ(wait(outcome), "connectionFailed");
    EXPECT_TRUE(service.senders().empty()) << "nothing is sent to an owner that was refused";
}

TEST_F(ClientOnBus, RefusesAHelperFileThatFailsItsRequirement)
{
    // Two programs that fail the requirement: the debug build of the helper and an unrelated
    // system program. Each gets a new client, and a missing file below leads to the same error.
    for (const std::string& program : {std::string(HELPER_STAND_IN_DEBUG), std::string("/bin/true")}) {
        installHelper(program);
        makeClient();
        auto outcome = start();
        EXPECT_EQ(wait(outcome), "helperMissing") << program;
    }
    fs::remove(helperExecutablePath(bundle));
    makeClient();
    auto missing = start();
    EXPECT_EQ(wait(missing), "helperMissing");
    EXPECT_TRUE(service.senders().empty());
}

TEST_F(ClientOnBus, AStopEndsTheCaptureBeforeOrWhileItWaits)
{
    makeClient();
    service.answerWith(std::nullopt);
    std::stop_source stopped;
    // The stop is already requested when the capture begins, so it has to be noticed before
    // anything is sent.
    stopped.request_stop();
    auto before = start(stopped.get_token());
    EXPECT_EQ(wait(before), "cancelled");
    EXPECT_TRUE(service.senders().empty()) << "a capture stopped before it starts sends nothing";

    std::stop_source waiting;
    auto during = start(waiting.get_token());
    // Without this wait the stop could come before the request is sent and repeat the first case.
    ASSERT_TRUE(service.waitForCalls(1));
    waiting.request_stop();
    EXPECT_EQ(wait(during), "cancelled");
    // The late reply arrives on a connection that is still in use, so it has to be matched to its
    // own cancelled request and dropped.
    service.answerHeld({sampleDocument(), ""});

    service.answerWith(testing::TelemetryTestService::Answer {sampleDocument(), ""});
    auto after = start();
    EXPECT_EQ(wait(after), "snapshot");
    auto senders = service.senders();
    // Two calls for three captures, because the first was stopped before it sent anything.
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0], senders[1]) << "a stop leaves the connection open";
}

TEST_F(ClientOnBus, InvalidateFailsEveryCaptureInFlight)
{
    makeClient();
    service.answerWith(std::nullopt);
    auto first = start();
    auto second = start();
    // Both requests must be waiting at the service, so that one call to invalidate has two
    // captures to end.
    ASSERT_TRUE(service.waitForCalls(2));
    client->invalidate();
    EXPECT_EQ(wait(first), "connectionFailed");
    EXPECT_EQ(wait(second), "connectionFailed");
    service.answerHeld({sampleDocument(), ""});
    // A second call with nothing in flight must do no harm, and the client has to work again
    // afterwards.
    client->invalidate();

    service.answerWith(testing::TelemetryTestService::Answer {sampleDocument(), ""});
    auto next = start();
    EXPECT_EQ(wait(next), "snapshot");
}

TEST_F(ClientOnBus, DestroyingTheClientEndsItsCaptures)
{
    makeClient();
    service.answerWith(std::nullopt);
    auto outcome = start();
    ASSERT_TRUE(service.waitForCalls(1));
    // Gives up the fixture's reference. A capture in flight must not keep the client alive, or its
    // destructor would not run and the future would stay empty while the manual time stands still.
    client.reset();
    EXPECT_EQ(wait(outcome), "connectionFailed");
}

// A socket that takes connections and never says a word: a bus daemon that hangs at once.
class SilentBus {
public:
    explicit SilentBus(const std::string& path)
        : path_(path)
    {
        listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and its last byte is left alone, so the path stays
        // NUL-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // Each step runs only if the one before it worked, and a failure shows in usable().
        // Listening is enough for callers to connect; the kernel queues them until accept() is
        // called.
        usable_ = listener_
            && ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(listener_.get(), 4) == 0;
    }

    bool usable() const { return usable_; }
    std::string address() const { return "unix:path=" + path_; }

    // The next caller, once it has connected.
    bool accept()
    {
        // Waits at most 10 seconds, so a caller that does not come fails the test and does not
        // block it.
        pollfd ready {listener_.get(), POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1)
            return false;
        // Kept open as a member: closing it would end the caller's attempt at once, and the bus
        // would no longer seem to hang.
        peer_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return bool(peer_);
    }

    // Whether the caller has hung up (given up opening); looks without waiting.
    bool callerHungUp() const
    {
        // What a caller writes first (its greeting) is no hang-up; only the end of its stream is.
        pollfd peer {peer_.get(), POLLRDHUP, 0};
        return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

private:
    std::string path_;
    UniqueFd listener_;
    UniqueFd peer_;
    bool usable_ = false;
};

// The model invalidates on the main thread; a bus that accepts and never answers must not hold it
// for the time the opening may take, and the capture that was opening still ends exactly once.
TEST_F(ClientOnBus, InvalidateDoesNotWaitForAConnectionBeingOpened)
{
    // The socket file lies in the fixture's folder and is removed with it.
    SilentBus silent(folder + "/silent-bus");
    ASSERT_TRUE(silent.usable());
    auto chosen = settings();
    chosen.bus.bus = platform::BusLocation::atAddress(silent.address());
    // The opening gives up when the capture's time is out.
    chosen.timeout = std::chrono::seconds(2);
    makeClient(std::move(chosen));

    std::atomic<int> outcomes {0};
    std::promise<CaptureOutcome> promise;
    auto outcome = promise.get_future();
    // Runs on its own thread so that the test can accept the connection and call invalidate while
    // the opening holds up the capture. The thread uses local variables by reference and is joined
    // before they go away.
    std::thread capturing([&] {
        client->capture({}, [&](CaptureOutcome ended) {
            // Counts before it sets the promise, so a second outcome shows up in the count and
            // does not throw from set_value.
            if (outcomes.fetch_add(1) == 0)
                promise.set_value(std::move(ended));
        });
    });
    // Once the caller has connected, the opening is known to be under way when invalidate is
    // called.
    ASSERT_TRUE(silent.accept());
    client->invalidate();
    // Had invalidate waited for the opening to end, the two seconds would be over and the caller
    // would have closed its side.
    EXPECT_FALSE(silent.callerHungUp()) << "invalidate waited until the opening gave up";
    EXPECT_EQ(outcomes.load(), 0);
    // The final count is read only after the capturing thread has finished, so a second outcome
    // from it would be included.
    capturing.join();
    EXPECT_EQ(wait(outcome), "helperMissing") << "a bus that never answers cannot be reached";
    EXPECT_EQ(outcomes.load(), 1);
}

} // namespace
} // namespace jm
