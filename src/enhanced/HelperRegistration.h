#pragma once

#include "base/DelayedWork.h"
#include "base/SerialExecutor.h"
#include "enhanced/EnhancedTelemetryStatus.h"
#include "platform/service/DaemonService.h"
#include "platform/service/UserDefaults.h"

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace jm {

// Hands work to the main thread, to run on a later turn of its event loop (never inline).
using MainActor = std::function<void(std::function<void()>)>;

inline constexpr const char* telemetryDaemonPlistName = "com.velm.joulemarks.telemetry.plist";
inline constexpr const char* enhancedTelemetryRequestedKey = "enhancedTelemetryRequested";
inline constexpr const char* registeredEnhancedTelemetryBuildKey = "registeredEnhancedTelemetryBuild";

inline constexpr const char* notInstalledReason
    = "Enhanced detail requires a notarized Joulemarks build installed in Applications.";
inline constexpr const char* helperMissingReason = "The enhanced detail helper is missing from this build.";
inline constexpr const char* undeterminedReason = "The status of enhanced detail could not be determined.";

// The rules, as plain functions of their inputs.

// Enhanced detail is offered only to an installed copy: a bundle whose standardized path begins
// with "/Applications/" or "/opt/" (exactly, case-sensitive) and whose extension is exactly "app".
bool isInstalledApplicationLocation(std::string_view bundlePath);

// True when no build was recorded, or the recorded one is not exactly the running build.
bool isRegisteredBuildOutdated(
    const std::optional<std::string>& recordedBuild, std::string_view runningBuild);

// The status for a bundle in that location (or not), the service's state and whether the
// helper's files are in the bundle.
EnhancedTelemetryStatus statusForService(
    bool installedLocation, platform::DaemonServiceStatus service, bool helperFilesPresent);

// The bundle's files, read afresh at each call.

std::string helperExecutablePath(const std::string& bundlePath);
// The daemon's property list exists in the bundle and, only then looked at, the helper executable
// is an executable file.
bool enhancedHelperFilesPresent(const std::string& bundlePath);
// The "CFBundleVersion" text of the bundle's "Contents/Info.plist"; "unknown" when there is none.
std::string bundleBuildVersion(const std::string& bundlePath);

// The helper's status, registration and removal, and its re-registration for a new build. The
// main thread calls every operation; results come back through completions that run on the main
// thread. `currentStatus`, `registeredBuildIsOutdated` and `bundleBuildVersion` may be called from
// any thread. Completions still arrive when this object has gone meanwhile.
class HelperRegistration {
public:
    // Waits after the first five failed attempts of `registerAfterRemoval`: attempts at 0, 1, 3, 7,
    // 15 and 30 seconds.
    static constexpr std::array<std::chrono::seconds, 5> retryDelays {std::chrono::seconds(1),
        std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8), std::chrono::seconds(15)};
    static constexpr int mostAttempts = 6;

    // `clock` runs the waits between attempts and must outlive every operation.
    HelperRegistration(std::string bundlePath, std::shared_ptr<platform::DaemonServiceControl> service,
        platform::UserDefaults defaults, MainActor mainActor, DelayedWorkScheduler& clock);

    // The running program's: its own bundle, this user's registration and defaults, the machine's
    // approval records, and waits on the shared boottime timer queue. None when the program cannot
    // name its bundle or the user has no configuration folder.
    static std::unique_ptr<HelperRegistration> forMainBundle(MainActor mainActor);

    EnhancedTelemetryStatus currentStatus() const;
    std::string bundleBuildVersion() const;
    bool registeredBuildIsOutdated() const;

    using Completion = std::function<void(std::exception_ptr)>;

    // Registers the helper off the main thread, then records the build when the helper is ready or
    // waits for approval (also after a failed registration that left it waiting). The completion
    // gets null, or the registration's error (EnhancedTelemetryError::helperMissing outside the
    // installed location, else a platform::DaemonServiceError).
    void registerHelper(Completion done);

    // Removes access off the main thread: withdraws the user's own approval, then removes the
    // registration, so that the helper serves this user no more until they enable enhanced detail
    // again and are approved again. Null, or the error of the step that failed (a failed
    // withdrawal leaves the registration too). Nothing is recorded or cleared.
    void unregisterHelper(Completion done);

    // Removes the registration alone, off the main thread, ahead of registering this build: the
    // approval stays, so an upgrade needs no administrator. Null or the removal's error.
    void unregisterForNewBuild(Completion done);

    // An EnhancedTelemetryStatus, or an error: the removal's, the last registration's, or
    // CancellationError for a wait that was cancelled.
    using RegistrationResult = std::variant<EnhancedTelemetryStatus, std::exception_ptr>;

    // Registers again after the registration was removed for a new build; returns at once and
    // works on the main thread. While the request ("enhancedTelemetryRequested") stands and the
    // registration fails with the helper still disabled, it tries again after each of
    // `retryDelays`, at most `mostAttempts` times in all. The build is recorded for `ready` after a
    // registration that succeeded and for `approvalRequired` after one that failed. Stopping
    // `stop` during a wait ends it with CancellationError; a request turned off, or a stop, before
    // an attempt ends it with the current status.
    void registerAfterRemoval(
        std::exception_ptr removalError, std::stop_token stop, std::function<void(RegistrationResult)> done);

    struct Context;

private:
    void removeOnWorker(bool withdrawApproval, Completion done);

    std::shared_ptr<Context> context_;
    MainActor mainActor_;
    DelayedWorkScheduler& clock_;
    SerialExecutor worker_;
};

} // namespace jm
