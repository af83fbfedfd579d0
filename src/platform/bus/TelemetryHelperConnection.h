#pragma once

#include "platform/bus/BusConnection.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace jm::platform {

// Where the telemetry helper answers: its name on the system bus (which is also its interface),
// its object and its one method, which takes no arguments and replies (ay, s): the sample's bytes
// and an error text, each empty when absent. The helper declares the same values on its side.
inline constexpr const char* telemetryServiceName = "com.velm.joulemarks.telemetry";
inline constexpr const char* telemetryObjectPath = "/com/velm/joulemarks/telemetry";
inline constexpr const char* telemetryInterface = "com.velm.joulemarks.telemetry";
inline constexpr const char* telemetryCaptureMethod = "captureTelemetryWithReply";

// What came back for one capture request.
struct TelemetryHelperAnswer {
    // True only for a well-formed reply from the verified owner of the name. False for an error
    // reply, a reply of another shape, an owner that was refused, a service that could not be
    // started or found, and a connection that closed first.
    bool answered = false;
    std::string sample; // empty when absent
    std::string errorText; // empty when absent
};

// One private connection of our own to the telemetry helper. Before the first request reaches
// the service, the connection has the bus start it if needed, learns the unique name that owns
// the service's name and the user that connection belongs to (from the bus daemon, which took it
// from the socket), and accepts the owner only when that user is the required one; requests then
// go to that unique name, never to whoever owns the well-known name later. The helper runs as
// root, so its executable cannot be inspected from the user's side: the owner's user is what is
// checked, and the bus policy lets only root own the name.
//
// A thread of the connection's own drives the bus; it sleeps in poll while nothing is pending.
// Every handler runs on that thread and may call `requestCapture` and `invalidate`.
class TelemetryHelperConnection {
public:
    struct Settings {
        BusLocation bus = BusLocation::systemBus();
        // The user that must own the service's name: root in the product. A test's private bus
        // daemon lets only the test's own user own names, so a test names that user here.
        uid_t requiredOwner = 0;
        // Connecting and authenticating.
        std::chrono::milliseconds openBudget {2000};
        // The bus library's own limit for each call; callers keep shorter limits of their own.
        std::chrono::milliseconds callTimeout {30000};
    };

    enum class Loss {
        serviceGone, // the verified owner gave up the name or left the bus; the connection stays open
        closed, // the connection is closed: `invalidate`, or the bus went away
    };
    using LossHandler = std::function<void(Loss)>;
    using AnswerHandler = std::function<void(TelemetryHelperAnswer)>;
    using ReturnHandler = std::function<void(bool returned)>;

    // Connects and authenticates within the budget; null when that fails. Nothing is sent to the
    // service yet, and no thread runs until `start`.
    static std::shared_ptr<TelemetryHelperConnection> open(const Settings& settings);

    // Starts the connection's thread. `onLoss` gets `serviceGone` at most once and `closed`
    // exactly once.
    void start(LossHandler onLoss);

    // Sends one capture request; `onAnswer` runs exactly once: with the reply, or not answered.
    // On a closed connection it runs at once, on the calling thread.
    void requestCapture(AnswerHandler onAnswer);

    // Sends a call of another method of the helper's interface, with one text argument, to the
    // verified owner, the way capture requests go. The helper serves no other method, so this is
    // for proving that it refuses one. `onReturn` runs exactly once: true when the owner sent a
    // method return of any shape; false for an error reply, a refused or missing owner, or a
    // connection that closed first (at once, on the calling thread, when it is closed already).
    void requestOtherMethod(std::string member, std::string argument, ReturnHandler onReturn);

    // Closes the connection; every request still waiting is answered as not answered. Safe from
    // any thread, any number of times.
    void invalidate();

    // Invalidates, and waits for the thread unless it is the thread being ended.
    ~TelemetryHelperConnection();
    TelemetryHelperConnection(const TelemetryHelperConnection&) = delete;
    TelemetryHelperConnection& operator=(const TelemetryHelperConnection&) = delete;

    struct State;

private:
    explicit TelemetryHelperConnection(std::shared_ptr<State> state)
        : state_(std::move(state))
    { }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace jm::platform
