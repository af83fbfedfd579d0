#pragma once

#include "base/SerialExecutor.h"
#include "helper/ConnectionLifetime.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace jm::helper {

// The one answer to one request: the sample, or an error text (the busy or the failure text).
// Called exactly once, on whichever thread the service answers from.
using CaptureReply
    = std::function<void(std::optional<std::string> sample, std::optional<std::string> errorText)>;

// Answers capture requests with one sampler run at a time for the whole helper. A request that
// comes while a capture is pending, from any connection, is answered at once with the busy text;
// captures are never queued. Each admitted capture counts as one activity of the lifetime until
// it has answered. Thread-safe.
class TelemetryCaptureService {
public:
    TelemetryCaptureService(ConnectionLifetime& lifetime, std::string samplerPath);

    // Admits or refuses a capture for `requester` (whose processes the sampler reads first) and
    // returns at once: true when it admitted it, whose reply comes from the capture's thread; a
    // busy reply is given before it returns.
    bool captureTelemetry(std::optional<uid_t> requester, CaptureReply reply);

private:
    void performCapture(std::optional<uid_t> requester, const CaptureReply& reply);

    ConnectionLifetime& lifetime_;
    const std::string samplerPath_;
    std::mutex lock_;
    bool capturePending_ = false;
    // Last, so that it is joined before the rest goes.
    SerialExecutor queue_;
};

} // namespace jm::helper
