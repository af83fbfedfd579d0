#include "enhanced/HelperRegistration.h"

#include "base/Cancellation.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "enhanced/EnhancedTelemetryError.h"
#include "platform/Files.h"
#include "platform/TimerQueue.h"
#include "platform/plist/PropertyList.h"
#include "platform/service/MainBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace jm {

namespace {

constexpr std::size_t infoPropertyListSizeLimit = 1 << 20;

} // namespace

bool isInstalledApplicationLocation(std::string_view bundlePath)
{
    std::string path = standardizePath(bundlePath);
    return (startsWith(path, "/Applications/") || startsWith(path, "/opt/")) && pathExtension(path) == "app";
}

bool isRegisteredBuildOutdated(const std::optional<std::string>& recordedBuild, std::string_view runningBuild)
{
    return !recordedBuild || *recordedBuild != runningBuild;
}

EnhancedTelemetryStatus statusForService(
    bool installedLocation, platform::DaemonServiceStatus service, bool helperFilesPresent)
{
    using platform::DaemonServiceStatus;
    if (!installedLocation)
        return EnhancedTelemetryStatus::unavailable(notInstalledReason);
    switch (service) {
    case DaemonServiceStatus::notRegistered:
        return EnhancedTelemetryStatus::disabled();
    case DaemonServiceStatus::enabled:
        return EnhancedTelemetryStatus::ready();
    case DaemonServiceStatus::requiresApproval:
        return EnhancedTelemetryStatus::approvalRequired();
    case DaemonServiceStatus::notFound:
        return helperFilesPresent ? EnhancedTelemetryStatus::disabled()
                                  : EnhancedTelemetryStatus::unavailable(helperMissingReason);
    case DaemonServiceStatus::undetermined:
        break;
    }
    return EnhancedTelemetryStatus::unavailable(undeterminedReason);
}

std::string helperExecutablePath(const std::string& bundlePath)
{
    return appendingPathComponent(bundlePath, "Contents/Library/HelperTools/JoulemarksTelemetryHelper");
}

bool enhancedHelperFilesPresent(const std::string& bundlePath)
{
    std::string daemon = appendingPathComponent(
        appendingPathComponent(bundlePath, "Contents/Library/LaunchDaemons"), telemetryDaemonPlistName);
    struct stat status { };
    if (::stat(daemon.c_str(), &status) != 0)
        return false;
    std::string helper = helperExecutablePath(bundlePath);
    return ::stat(helper.c_str(), &status) == 0 && S_ISREG(status.st_mode)
        && ::access(helper.c_str(), X_OK) == 0;
}

std::string bundleBuildVersion(const std::string& bundlePath)
{
    auto bytes = platform::readSmallFile(
        appendingPathComponent(bundlePath, "Contents/Info.plist"), infoPropertyListSizeLimit);
    if (!bytes)
        return "unknown";
    auto list = readPropertyList(*bytes);
    const PropertyValue* version = list ? list.value->find("CFBundleVersion") : nullptr;
    return version && version->string() ? *version->string() : "unknown";
}

// What the operations share with the work they hand to other threads, so that this work finishes
// well even when the registration object has gone.
struct HelperRegistration::Context {
    std::string bundlePath;
    std::shared_ptr<platform::DaemonServiceControl> service;
    platform::UserDefaults defaults;

    EnhancedTelemetryStatus currentStatus() const
    {
        if (!isInstalledApplicationLocation(bundlePath))
            return statusForService(false, platform::DaemonServiceStatus::notFound, false);
        auto status = service->status();
        return statusForService(true, status,
            status == platform::DaemonServiceStatus::notFound && enhancedHelperFilesPresent(bundlePath));
    }
    bool isRequested() const { return defaults.boolean(enhancedTelemetryRequestedKey).value_or(false); }
    void recordBuild()
    {
        defaults.set(registeredEnhancedTelemetryBuildKey, jm::bundleBuildVersion(bundlePath));
    }
    // Null on success.
    std::exception_ptr registerService()
    {
        try {
            service->registerService();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }
};

HelperRegistration::HelperRegistration(std::string bundlePath,
    std::shared_ptr<platform::DaemonServiceControl> service, platform::UserDefaults defaults,
    MainActor mainActor, DelayedWorkScheduler& clock)
    : context_(
        std::make_shared<Context>(Context {std::move(bundlePath), std::move(service), std::move(defaults)}))
    , mainActor_(std::move(mainActor))
    , clock_(clock)
{ }

std::unique_ptr<HelperRegistration> HelperRegistration::forMainBundle(MainActor mainActor)
{
    auto bundle = platform::mainBundlePath();
    auto defaultsPath = platform::UserDefaults::standardPath();
    if (!bundle || !defaultsPath)
        return nullptr;
    auto settings = platform::DaemonService::standardSettings(*bundle, telemetryDaemonPlistName);
    if (!settings)
        return nullptr;
    return std::make_unique<HelperRegistration>(*bundle, std::make_shared<platform::DaemonService>(*settings),
        platform::UserDefaults(*defaultsPath), std::move(mainActor), platform::TimerQueue::shared());
}

EnhancedTelemetryStatus HelperRegistration::currentStatus() const
{
    return context_->currentStatus();
}

std::string HelperRegistration::bundleBuildVersion() const
{
    return jm::bundleBuildVersion(context_->bundlePath);
}

bool HelperRegistration::registeredBuildIsOutdated() const
{
    return isRegisteredBuildOutdated(
        context_->defaults.string(registeredEnhancedTelemetryBuildKey), bundleBuildVersion());
}

void HelperRegistration::registerHelper(Completion done)
{
    if (!isInstalledApplicationLocation(context_->bundlePath)) {
        mainActor_([done = std::move(done)] {
            done(std::make_exception_ptr(EnhancedTelemetryError::helperMissing()));
        });
        return;
    }
    worker_.post([context = context_, mainActor = mainActor_, done = std::move(done)]() mutable {
        auto error = context->registerService();
        mainActor([context, error, done = std::move(done)] {
            // A registration that failed but left the helper waiting for approval still counts.
            auto status = context->currentStatus();
            if (status == EnhancedTelemetryStatus::ready()
                || context->currentStatus() == EnhancedTelemetryStatus::approvalRequired())
                context->recordBuild();
            done(error);
        });
    });
}

void HelperRegistration::unregisterHelper(Completion done)
{
    removeOnWorker(true, std::move(done));
}

void HelperRegistration::unregisterForNewBuild(Completion done)
{
    removeOnWorker(false, std::move(done));
}

void HelperRegistration::removeOnWorker(bool withdrawApproval, Completion done)
{
    worker_.post(
        [context = context_, mainActor = mainActor_, withdrawApproval, done = std::move(done)]() mutable {
            std::exception_ptr error;
            try {
                if (withdrawApproval)
                    context->service->withdrawApproval();
                context->service->unregisterService();
            } catch (...) {
                error = std::current_exception();
            }
            mainActor([error, done = std::move(done)] { done(error); });
        });
}

namespace {

// One run of `registerAfterRemoval`. Its steps run on the main thread; only the end of a wait,
// from the clock or from a stop, arrives elsewhere, and `mutex` decides which of the two counts.
struct RetryRun : std::enable_shared_from_this<RetryRun> {
    using Result = HelperRegistration::RegistrationResult;

    std::shared_ptr<HelperRegistration::Context> context;
    MainActor mainActor;
    DelayedWorkScheduler* clock = nullptr;
    std::stop_token stop;
    std::function<void(Result)> done;

    std::mutex mutex;
    bool waiting = false;
    DelayedWorkScheduler::Id wait = 0;
    std::optional<std::stop_callback<std::function<void()>>> onStop;

    void begin(std::exception_ptr removalError)
    {
        if (!context->isRequested())
            return report(context->currentStatus());
        if (removalError)
            return report(removalError);
        std::weak_ptr<RetryRun> weak = weak_from_this();
        onStop.emplace(stop, std::function<void()>([weak] {
            if (auto run = weak.lock())
                run->stopWaiting();
        }));
        attempt(1);
    }

    void attempt(int number)
    {
        if (stop.stop_requested() || !context->isRequested())
            return report(context->currentStatus());
        auto error = context->registerService();
        auto status = context->currentStatus();
        if (!error) {
            if (status == EnhancedTelemetryStatus::ready())
                context->recordBuild();
            return report(status);
        }
        if (status == EnhancedTelemetryStatus::approvalRequired()) {
            context->recordBuild();
            return report(status);
        }
        if (status != EnhancedTelemetryStatus::disabled() || number == HelperRegistration::mostAttempts)
            return report(error);
        waitBefore(number + 1);
    }

    void waitBefore(int number)
    {
        auto delay = HelperRegistration::retryDelays[static_cast<std::size_t>(number - 2)];
        std::lock_guard lock(mutex);
        waiting = true;
        wait = clock->schedule(delay, [run = shared_from_this(), number] {
            {
                std::lock_guard claim(run->mutex);
                if (!run->waiting)
                    return;
                run->waiting = false;
            }
            run->mainActor([run, number] { run->attempt(number); });
        });
    }

    // From the thread that stops the token.
    void stopWaiting()
    {
        {
            std::lock_guard lock(mutex);
            if (!waiting)
                return;
            waiting = false;
            clock->cancel(wait);
        }
        mainActor([run = shared_from_this()] { run->report(std::make_exception_ptr(CancellationError())); });
    }

    void report(Result result)
    {
        onStop.reset();
        auto finish = std::move(done);
        done = nullptr;
        if (finish)
            finish(std::move(result));
    }
};

} // namespace

void HelperRegistration::registerAfterRemoval(
    std::exception_ptr removalError, std::stop_token stop, std::function<void(RegistrationResult)> done)
{
    auto run = std::make_shared<RetryRun>();
    run->context = context_;
    run->mainActor = mainActor_;
    run->clock = &clock_;
    run->stop = std::move(stop);
    run->done = std::move(done);
    mainActor_([run, removalError] { run->begin(removalError); });
}

} // namespace jm
