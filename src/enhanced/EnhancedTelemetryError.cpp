/*
 * Maps an error's kind to a string literal, so the returned pointer stays valid after the error is
 * gone.
 */
#include "enhanced/EnhancedTelemetryError.h"

namespace jm {

const char* EnhancedTelemetryError::what() const noexcept
{
    switch (kind_) {
    case Kind::helperMissing:
        return "helperMissing";
    case Kind::connectionFailed:
        return "connectionFailed";
    case Kind::captureFailed:
        return "captureFailed";
    case Kind::invalidPayload:
        return "invalidPayload";
    case Kind::busy:
        return "busy";
    }
    // Reached only if `kind_` holds a value outside the enumerators, such as one cast from an
    // integer.
    return "unknown";
}

} // namespace jm
