#pragma once

#include <cstddef>

namespace jm::helper {

// The one contract between the application and the telemetry helper: where the helper answers on
// the system bus, its one method, and the two texts it may answer with. The application declares
// the same values on its side; only these literal values cross between the two.
inline constexpr const char* telemetryServiceName = "com.velm.joulemarks.telemetry";
inline constexpr const char* telemetryObjectPath = "/com/velm/joulemarks/telemetry";
inline constexpr const char* telemetryInterface = "com.velm.joulemarks.telemetry";
// No arguments; replies (ay, s): the sample's bytes and an error text, each empty when absent.
inline constexpr const char* captureMethod = "captureTelemetryWithReply";

inline constexpr const char* busyText = "A telemetry reading is already in progress.";
inline constexpr const char* failureText = "Telemetry is temporarily unavailable.";

// The largest sample the helper returns, not counting the NUL that ends it on the sampler's output.
inline constexpr std::size_t largestSample = 16777216;

// The sampler lies beside the helper in the bundle's helper folder.
inline constexpr const char* samplerFileName = "JoulemarksSampler";

} // namespace jm::helper
