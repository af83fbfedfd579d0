#include "helper/TelemetryCaptureService.h"

#include "helper/SamplerCapture.h"
#include "helper/TelemetryProtocol.h"

namespace jm::helper {

TelemetryCaptureService::TelemetryCaptureService(ConnectionLifetime& lifetime, std::string samplerPath)
    : lifetime_(lifetime)
    , samplerPath_(std::move(samplerPath))
{ }

bool TelemetryCaptureService::captureTelemetry(std::optional<uid_t> requester, CaptureReply reply)
{
    bool busy = false;
    {
        std::lock_guard guard(lock_);
        busy = capturePending_;
        if (!busy) {
            capturePending_ = true;
            lifetime_.activityStarted();
        }
    }
    if (busy) {
        reply(std::nullopt, std::string(busyText));
        return false;
    }
    queue_.post([this, requester, reply = std::move(reply)] { performCapture(requester, reply); });
    return true;
}

void TelemetryCaptureService::performCapture(std::optional<uid_t> requester, const CaptureReply& reply)
{
    auto sample = capturePowermetricsSample(samplerPath_, requester);
    // Idle again before the answer goes out, so that a client that asks again as soon as it has
    // its answer is served rather than told that the helper is busy.
    {
        std::lock_guard guard(lock_);
        capturePending_ = false;
    }
    if (sample)
        reply(std::move(sample), std::nullopt);
    else
        reply(std::nullopt, std::string(failureText));
    lifetime_.connectionEnded();
}

} // namespace jm::helper
