#pragma once

#include "base/Date.h"
#include "platform/bus/BusConnection.h"
#include "platform/updates/PackageInstallation.h"
#include "platform/updates/PackageKitClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jm::platform {

// Where the updater finds what it needs; the defaults are the machine's, a test passes its own.
struct UpdaterSetup {
    BusLocation bus = BusLocation::systemBus();
    std::string executable = runningExecutable();
    std::string package = programPackageName;
    std::string packageInfoFolder = dpkgInfoFolder;
    // The user defaults list that keeps the automatic-check setting; none keeps it in memory only.
    std::optional<std::string> defaultsPath;
};

// The program's software updater, on the system's package manager: whether a check may start now,
// automatic checks (the user's setting, off until turned on), a check on request, and an update
// installed only after the user has said yes to it. What the user is told is one plain sentence.
//
// It starts at once and never blocks after connecting: the owner watches `fd()` for `events()`,
// wakes at `deadline()` and calls `process()`, all on one thread. Observers and the change handler
// run inside the calls that change a value and inside `process()`.
//
// No check may start unless PackageKit is on the system bus (or can be started there) and this
// very program was installed by the package; otherwise `canCheck()` stays false.
class SoftwareUpdater {
public:
    enum class Phase { idle, checking, confirming, installing };

    explicit SoftwareUpdater(UpdaterSetup setup);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // Whether a check may start now: the package manager is there, the program is the package's,
    // and no check, question or installation is under way.
    bool canCheck() const;
    // Runs `observer` with the current value at once and with every new value.
    void observeCanCheck(std::function<void(bool)> observer);

    bool automaticChecks() const { return automaticChecks_; }
    void observeAutomaticChecks(std::function<void(bool)> observer);
    // Stores the setting in the user's defaults; observers then see the stored value.
    void setAutomaticChecks(bool enabled);

    // Starts a check the user asked for; nothing while `canCheck()` is false. An update found is
    // offered (`offer()`), never installed on its own.
    void checkForUpdates();

    Phase phase() const { return phase_; }
    // The update waiting for the user's answer, while `phase()` is confirming.
    const std::optional<PackageUpdate>& offer() const { return offer_; }
    // The question to put to the user about the offer; empty without one.
    std::string offerQuestion() const;
    // The user's answer. Only a yes installs, and only the update offered.
    void installOffer();
    void declineOffer();
    // While installing: what the package manager reports.
    const std::optional<InstallProgress>& progress() const { return progress_; }

    // The sentence for the user about the last check they asked for or the last installation:
    // up to date, a failure, or the update installed. A background check that finds nothing new
    // or fails says nothing.
    const std::optional<std::string>& message() const { return message_; }

    // Runs after any change of phase, offer, progress or message.
    void onChange(std::function<void()> handler) { onChange_ = std::move(handler); }

    // -1 and no events without a bus connection.
    int fd() const;
    short events() const;
    // The next moment `process()` must run without input: a pending reply's timeout or the next
    // automatic check. None when nothing is due.
    std::optional<std::chrono::steady_clock::time_point> deadline() const;
    void process();

    // How often automatic checks run, and how soon one is tried again after a failure.
    static constexpr double automaticCheckInterval = 24 * 60 * 60;
    static constexpr double automaticRetryInterval = 60 * 60;

    // The texts the user sees.
    static constexpr const char* upToDateSentence = "Joulemarks is up to date.";
    static constexpr const char* checkFailedSentence = "Joulemarks could not check for updates.";
    static constexpr const char* blockedSentence
        = "A newer Joulemarks is available, but the package manager cannot install it now.";
    static constexpr const char* installFailedSentence = "Joulemarks could not install the update.";
    static constexpr const char* untrustedSentence
        = "Joulemarks could not install the update because it does not come from a trusted source.";

private:
    void startCheck(bool userInitiated);
    void checkFinished(bool userInitiated, const UpdateCheckOutcome& outcome);
    void installFinished(const std::string& version, const InstallOutcome& outcome);
    std::optional<Date> nextAutomaticCheck() const;
    void setAvailable(bool available);
    void setPhase(Phase phase);
    void publishCanCheck();
    void changed();

    UpdaterSetup setup_;
    std::unique_ptr<PackageKitClient> client_;
    bool available_ = false;
    bool automaticChecks_ = false;
    Phase phase_ = Phase::idle;
    std::optional<PackageUpdate> offer_;
    std::optional<InstallProgress> progress_;
    std::optional<std::string> message_;
    std::optional<Date> lastCheck_;
    std::optional<Date> retryAfter_;
    bool lastPublishedCanCheck_ = false;
    std::vector<std::function<void(bool)>> canCheckObservers_;
    std::vector<std::function<void(bool)>> automaticChecksObservers_;
    std::function<void()> onChange_;
};

} // namespace jm::platform
