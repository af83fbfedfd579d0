/*
 * Runs a small state machine over a PackageKit client: a check leads from idle through checking to
 * either idle or confirming, and the user's answer leads on to installing or back to idle.
 * Requested and background checks share `startCheck()` and `checkFinished()`, and differ in
 * whether the user gets a sentence about the result. State is filled in before `setPhase()` is
 * called, because that call runs the observers and the change handler. `deadline()` and
 * `process()` both rely on `nextAutomaticCheck()`, so the moment the owner is told to wake is the
 * moment a background check becomes due.
 */
#include "platform/updates/SoftwareUpdater.h"

#include "platform/service/UserDefaults.h"

#include <algorithm>

namespace jm::platform {

namespace {

constexpr const char* automaticChecksKey = "automaticallyChecksForUpdates";
constexpr const char* lastCheckKey = "lastUpdateCheckDate";

// Connecting is the only wait, once, at start; a healthy system bus answers in milliseconds.
constexpr std::chrono::milliseconds connectBudget {500};

// Without a path this gives none, and callers then skip storage and work from the members alone.
std::optional<UserDefaults> defaultsOf(const UpdaterSetup& setup)
{
    if (!setup.defaultsPath)
        return std::nullopt;
    return UserDefaults(*setup.defaultsPath);
}

} // namespace

SoftwareUpdater::SoftwareUpdater(UpdaterSetup setup)
    : setup_(std::move(setup))
{
    if (auto defaults = defaultsOf(setup_)) {
        automaticChecks_ = defaults->boolean(automaticChecksKey).value_or(false);
        lastCheck_ = defaults->date(lastCheckKey);
    }
    // A copy that the package did not install has nothing to update: it does not even ask the bus.
    if (!isInstalledAsPackage(setup_.executable, setup_.package, setup_.packageInfoFolder))
        return;
    client_ = PackageKitClient::open(setup_.bus, connectBudget);
    // `available_` stays false until this reply arrives, so no check can start before the service
    // is known to exist. The callback holds `this`, which is one reason the object must stay where
    // it was built.
    if (client_)
        client_->findService([this](bool found) { setAvailable(found); });
}

SoftwareUpdater::~SoftwareUpdater() = default;

bool SoftwareUpdater::canCheck() const
{
    // `available_` becomes true through a reply from `client_` alone, so a true result also means
    // that `client_` is not null. `startCheck()` depends on this.
    return available_ && phase_ == Phase::idle;
}

void SoftwareUpdater::observeCanCheck(std::function<void(bool)> observer)
{
    // The first call must come before the move on the next line, which leaves `observer` without a
    // usable target.
    observer(canCheck());
    canCheckObservers_.push_back(std::move(observer));
}

void SoftwareUpdater::observeAutomaticChecks(std::function<void(bool)> observer)
{
    observer(automaticChecks_);
    automaticChecksObservers_.push_back(std::move(observer));
}

void SoftwareUpdater::setAutomaticChecks(bool enabled)
{
    // What the observers see is what is stored: a setting that could not be saved does not
    // pretend to be on.
    if (auto defaults = defaultsOf(setup_)) {
        defaults->set(automaticChecksKey, PropertyValue(enabled));
        // Reading the value back decides what counts as set. If nothing can be read, the current
        // setting stays and the comparison below ends the call without telling the observers.
        enabled = defaults->boolean(automaticChecksKey).value_or(automaticChecks_);
    }
    if (enabled == automaticChecks_)
        return;
    automaticChecks_ = enabled;
    for (const auto& observer : automaticChecksObservers_)
        observer(automaticChecks_);
}

void SoftwareUpdater::checkForUpdates()
{
    if (canCheck())
        startCheck(true);
}

// Callers must have established `canCheck()`, since `client_` is used without a test. The old
// message goes first, so that the handler run by `setPhase()` does not see a sentence from an
// earlier check.
void SoftwareUpdater::startCheck(bool userInitiated)
{
    message_.reset();
    setPhase(Phase::checking);
    client_->checkForUpdate(setup_.package, userInitiated,
        [this, userInitiated](const UpdateCheckOutcome& outcome) { checkFinished(userInitiated, outcome); });
}

void SoftwareUpdater::checkFinished(bool userInitiated, const UpdateCheckOutcome& outcome)
{
    auto now = Date::now();
    if (!outcome.succeeded) {
        // A failure leaves `lastCheck_` alone and holds back automatic checks, also when the user
        // asked for the failed one. The hold is kept in memory only, so a restart forgets it.
        retryAfter_ = now + automaticRetryInterval;
        if (userInitiated)
            message_ = checkFailedSentence;
        setPhase(Phase::idle);
        return;
    }
    retryAfter_.reset();
    // Any answer counts as a completed check, even a blocked update or an offer later declined. An
    // update found at 10:00 and declined at 10:05 therefore comes up for an automatic check again
    // at 10:00 the next day.
    lastCheck_ = now;
    if (auto defaults = defaultsOf(setup_))
        defaults->set(lastCheckKey, PropertyValue(now));
    if (outcome.update && outcome.update->blocked) {
        if (userInitiated)
            message_ = blockedSentence;
        setPhase(Phase::idle);
    } else if (outcome.update) {
        // Found by the user's check or a background one, an update is always put to the user.
        offer_ = outcome.update;
        setPhase(Phase::confirming);
    } else {
        if (userInitiated)
            message_ = upToDateSentence;
        setPhase(Phase::idle);
    }
}

std::string SoftwareUpdater::offerQuestion() const
{
    if (!offer_)
        return {};
    return "Joulemarks " + offer_->version + " is available. Do you want to install it now?";
}

void SoftwareUpdater::installOffer()
{
    if (phase_ != Phase::confirming || !offer_)
        return;
    // The copy must be taken before the offer is cleared. It also supplies the version that the
    // completion callback keeps for its sentence.
    PackageUpdate update = *offer_;
    offer_.reset();
    // The progress callback writes through `progress_`, so it must hold a value before the
    // installation starts.
    progress_ = InstallProgress {};
    setPhase(Phase::installing);
    client_->install(
        update,
        [this](const InstallProgress& progress) {
            // A report may carry one part only; the other keeps its last value.
            if (progress.stage)
                progress_->stage = progress.stage;
            if (progress.percent)
                progress_->percent = progress.percent;
            changed();
        },
        [this, version = update.version](
            const InstallOutcome& outcome) { installFinished(version, outcome); });
}

void SoftwareUpdater::declineOffer()
{
    if (phase_ != Phase::confirming)
        return;
    offer_.reset();
    setPhase(Phase::idle);
}

void SoftwareUpdater::installFinished(const std::string& version, const InstallOutcome& outcome)
{
    progress_.reset();
    if (outcome.succeeded)
        message_ = "Joulemarks " + version + " is installed and takes effect the next time Joulemarks opens.";
    else
        message_ = outcome.untrusted ? untrustedSentence : installFailedSentence;
    setPhase(Phase::idle);
}

// A day after the last completed check, an hour after a failed one; a last check stamped in the
// future (the clock was set back) counts as long ago.
std::optional<Date> SoftwareUpdater::nextAutomaticCheck() const
{
    if (!automaticChecks_ || !canCheck())
        return std::nullopt;
    auto now = Date::now();
    // A pending retry takes precedence over the daily interval, so after a failure the age of the
    // last completed check does not matter.
    if (retryAfter_)
        return std::min(*retryAfter_, now + automaticRetryInterval);
    if (!lastCheck_ || !lastCheck_->isFinite() || *lastCheck_ > now)
        return now;
    return *lastCheck_ + automaticCheckInterval;
}

int SoftwareUpdater::fd() const
{
    return client_ ? client_->fd() : -1;
}

short SoftwareUpdater::events() const
{
    return client_ ? client_->events() : 0;
}

std::optional<std::chrono::steady_clock::time_point> SoftwareUpdater::deadline() const
{
    std::optional<std::chrono::steady_clock::time_point> earliest
        = client_ ? client_->deadline() : std::nullopt;
    if (auto due = nextAutomaticCheck()) {
        // The due time is on the wall clock but the owner waits on the steady clock, so the
        // remaining seconds are carried over. With a last check 23 hours ago that is 3600 seconds
        // from now; an overdue check gives zero, meaning wake at once.
        double seconds = std::max(0.0, due->secondsSinceReference() - Date::now().secondsSinceReference());
        auto at = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds));
        earliest = earliest ? std::min(*earliest, at) : at;
    }
    return earliest;
}

void SoftwareUpdater::process()
{
    if (!client_)
        return;
    // Losing the connection makes `canCheck()` false, so the test below finds nothing due and does
    // not start a check on a dead client.
    if (!client_->process())
        setAvailable(false);
    if (auto due = nextAutomaticCheck(); due && *due <= Date::now())
        startCheck(false);
}

void SoftwareUpdater::setAvailable(bool available)
{
    available_ = available;
    publishCanCheck();
}

void SoftwareUpdater::setPhase(Phase phase)
{
    phase_ = phase;
    publishCanCheck();
    changed();
}

// Observers hear about flips, not about every step: going from checking to confirming leaves the
// value false and calls nobody. The new value is recorded before the loop, so a nested call that
// finds the same value returns at once.
void SoftwareUpdater::publishCanCheck()
{
    bool now = canCheck();
    if (now == lastPublishedCanCheck_)
        return;
    lastPublishedCanCheck_ = now;
    for (const auto& observer : canCheckObservers_)
        observer(now);
}

void SoftwareUpdater::changed()
{
    if (onChange_)
        onChange_();
}

} // namespace jm::platform
