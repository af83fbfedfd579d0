#pragma once

#include "helper/ConnectionLifetime.h"
#include "helper/HelperLoop.h"
#include "helper/TelemetryCaptureService.h"
#include "helper/TurnedAwayCalls.h"
#include "platform/bus/BusServer.h"
#include "platform/service/ApprovalRecords.h"

#include <sys/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm::helper {

// Everything the helper serves with. The installed helper always uses `installed`; tests hand in
// their own bus, sampler, approval folder and caller check.
struct TelemetryHelperSettings {
    platform::BusLocation bus = platform::BusLocation::systemBus();
    std::string samplerPath;
    std::string approvalFolder;
    // Whether the program behind a calling process may be served: the application's requirement.
    std::function<bool(pid_t)> callerMeetsRequirement;
    // Whether SIGTERM ends the helper (it must be blocked in every thread beforehand).
    bool watchTermination = false;

    // The settings of the helper installed at `helperExecutable`: the system bus, the sampler
    // beside it, the administrator's approval records, the application's requirement, SIGTERM.
    static TelemetryHelperSettings installed(const std::string& helperExecutable);
};

// The telemetry helper's service on the bus. It owns the service name and answers the one capture
// method, for callers whose user an administrator approved and whose program meets the
// application's requirement; both are judged on what the bus daemon knows of the caller, for every
// call. A refused caller gets an error reply (at a pace that no flood of them can raise), is not
// counted and starts no sampler. The approval
// is judged again when a reply is ready: a user whose approval went meanwhile gets the refusal in
// place of the sample, and a capture of theirs still running is stopped as soon as the record goes.
//
// One capture runs at a time, and callers take turns: a caller who asks while another's capture
// runs waits for the next one (for a while), in the order they asked; a caller that already has a
// capture running or waiting hears that the helper is busy.
//
// A caller's connection counts as one activity of the lifetime from its first served call until
// the bus says its unique name has gone, or until its user is no longer approved. The helper ends
// 3 seconds after its last connection and capture have ended and the last call came (and 3 seconds
// after start-up when nobody calls), or on SIGTERM once the sampler is stopped.
class TelemetryHelper {
public:
    // Connects and owns the name; null when the bus cannot be reached or the name is taken.
    static std::unique_ptr<TelemetryHelper> start(TelemetryHelperSettings settings);

    ~TelemetryHelper();
    TelemetryHelper(const TelemetryHelper&) = delete;
    TelemetryHelper& operator=(const TelemetryHelper&) = delete;

    // Serves until idle, SIGTERM or the loss of the bus; returns the exit status, 0.
    int run();

    // Ends `run` soon, from any thread.
    void requestStop();

private:
    explicit TelemetryHelper(TelemetryHelperSettings settings);
    struct PendingCall;
    void handleCall(platform::BusCall call);
    void handleCaller(const std::string& uniqueName, const platform::BusCallerLookup& lookup);
    void judgeCall(platform::BusCall call, const platform::BusCallerLookup& lookup);
    void admit(std::shared_ptr<PendingCall> pending);
    void waitForTurn(std::shared_ptr<PendingCall> pending);
    void admitNextWaiting();
    void armTurnTimer();
    void answerTurnedAway();
    void finishCall(
        PendingCall& pending, std::optional<std::string> sample, std::optional<std::string> error);
    void handleDeparture(const std::string& uniqueName);
    bool mayServe(const platform::BusCaller& caller);
    void countConnection(const std::string& uniqueName, uid_t user);
    void forgetConnection(const std::string& uniqueName);
    void recheckApprovals();
    void armIdleTimer(std::uint64_t generation);
    void handleTermination();

    TelemetryHelperSettings settings_;
    HelperLoop loop_;
    ConnectionLifetime lifetime_;
    std::unique_ptr<platform::BusServer> bus_;
    platform::ApprovalFolderWatch approvals_;
    // Callers counted as connections, by unique name, with their users; touched on the loop's
    // thread only, as are the call whose capture is running and those waiting for their turn.
    std::map<std::string, uid_t> connections_;
    std::shared_ptr<PendingCall> capturing_;
    std::deque<std::shared_ptr<PendingCall>> waiting_;
    TurnedAwayCalls turnedAway_;
    // Calls whose callers the bus daemon has yet to name, by caller, in the order they came.
    std::unordered_map<std::string, std::vector<platform::BusCall>> awaitingCaller_;
    std::size_t callsAwaitingCaller_ = 0;
    bool pacingTurnedAway_ = false;
    // Last: its capture thread is joined first and may still hand a reply to the loop.
    std::unique_ptr<TelemetryCaptureService> service_;
};

} // namespace jm::helper
