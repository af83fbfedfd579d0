#include "helper/TelemetryHelper.h"

#include "base/Paths.h"
#include "enhanced/SigningRequirement.h"
#include "helper/ActiveSampler.h"
#include "helper/TelemetryProtocol.h"
#include "platform/codesign/CodeCheck.h"
#include "platform/service/ApprovalRecords.h"

namespace jm::helper {
namespace {

// Connecting and owning the name; a bus daemon that takes longer is not serving anyone anyway.
constexpr std::chrono::seconds busSetupBudget {5};

constexpr const char* refusalText = "This user or program is not allowed to read enhanced detail.";

} // namespace

TelemetryHelperSettings TelemetryHelperSettings::installed(const std::string& helperExecutable)
{
    TelemetryHelperSettings settings;
    settings.samplerPath
        = appendingPathComponent(deletingLastPathComponent(helperExecutable), samplerFileName);
    settings.approvalFolder = platform::approvalRecordFolder;
    settings.callerMeetsRequirement
        = [](pid_t process) { return bool(platform::checkRunningCode(process, appSigningRequirement())); };
    settings.watchTermination = true;
    return settings;
}

TelemetryHelper::TelemetryHelper(TelemetryHelperSettings settings)
    : settings_(std::move(settings))
    , lifetime_([this](std::uint64_t generation) { armIdleTimer(generation); })
{ }

TelemetryHelper::~TelemetryHelper()
{
    // The capture thread may still be running a sampler; it ends within its bounds.
    service_.reset();
}

std::unique_ptr<TelemetryHelper> TelemetryHelper::start(TelemetryHelperSettings settings)
{
    std::unique_ptr<TelemetryHelper> helper(new TelemetryHelper(std::move(settings)));
    if (!helper->loop_.isUsable())
        return nullptr;
    if (helper->settings_.watchTermination
        && !helper->loop_.watchTermination([raw = helper.get()] { raw->handleTermination(); }))
        return nullptr;
    helper->service_
        = std::make_unique<TelemetryCaptureService>(helper->lifetime_, helper->settings_.samplerPath);
    auto* raw = helper.get();
    helper->bus_ = platform::BusServer::open(
        helper->settings_.bus, telemetryServiceName, {telemetryObjectPath, telemetryInterface, captureMethod},
        [raw](platform::BusCall call) { raw->handleCall(std::move(call)); },
        [raw](const std::string& name) { raw->handleDeparture(name); }, busSetupBudget);
    if (!helper->bus_)
        return nullptr;
    // Nobody has called yet: an extra end arms the first idle exit.
    helper->lifetime_.connectionEnded();
    return helper;
}

int TelemetryHelper::run()
{
    return loop_.run(*bus_);
}

void TelemetryHelper::requestStop()
{
    loop_.post([this] { loop_.stop(0); });
}

bool TelemetryHelper::mayServe(const std::string& sender)
{
    auto caller = bus_->caller(sender);
    // The approval is the real gate: a user can still inject code into their own process.
    return caller && platform::isUserApproved(caller->user, settings_.approvalFolder)
        && settings_.callerMeetsRequirement && settings_.callerMeetsRequirement(caller->process);
}

void TelemetryHelper::handleCall(platform::BusCall call)
{
    if (!mayServe(call.sender())) {
        call.refuse(refusalText);
        return;
    }
    if (connections_.insert(call.sender()).second)
        lifetime_.activityStarted();
    // The reply may come from the capture's thread; the bus is answered from the loop's.
    auto pending = std::make_shared<platform::BusCall>(std::move(call));
    service_->captureTelemetry(
        [this, pending](std::optional<std::string> sample, std::optional<std::string> error) {
            loop_.post([pending, sample = std::move(sample), error = std::move(error)] {
                std::string_view bytes = sample ? std::string_view(*sample) : std::string_view();
                pending->replyBytesAndText(bytes, error ? *error : std::string());
            });
        });
}

void TelemetryHelper::handleDeparture(const std::string& uniqueName)
{
    if (connections_.erase(uniqueName) > 0)
        lifetime_.connectionEnded();
}

void TelemetryHelper::armIdleTimer(std::uint64_t generation)
{
    // Only the timer of the latest generation can ever end the helper, so one timer suffices:
    // arming it again replaces an earlier one that would have found its generation changed.
    loop_.post([this, generation] {
        loop_.armTimer(std::chrono::seconds(ConnectionLifetime::idleSeconds), [this, generation] {
            // Stopping the loop stops admission too, so nothing can start between here and the exit.
            lifetime_.exitIfIdle(generation, [this] { loop_.stop(0); });
        });
    });
}

void TelemetryHelper::handleTermination()
{
    ActiveSampler::shared().terminateActiveProcess();
    loop_.stop(0);
}

} // namespace jm::helper
