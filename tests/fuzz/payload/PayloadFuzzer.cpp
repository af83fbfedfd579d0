// Reads arbitrary bytes as a stored enhanced payload. The store's own error is the only failure
// allowed; a snapshot that reads must store and read back equal.

#include "store/EnhancedPayload.h"
#include "store/TelemetryStoreError.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jm::EnhancedTelemetrySnapshot snapshot;
    try {
        snapshot = jm::decodeEnhancedPayload(std::span<const std::uint8_t>(data, size));
    } catch (const jm::TelemetryStoreError&) {
        return 0;
    }
    // Anything else escaping from here, or a snapshot that cannot be stored again, is a fault.
    auto stored = jm::encodeEnhancedPayload(snapshot);
    if (!(jm::decodeEnhancedPayload(stored) == snapshot))
        std::abort();
    return 0;
}
