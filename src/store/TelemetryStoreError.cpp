#include "store/TelemetryStoreError.h"

namespace jm {

TelemetryStoreError::TelemetryStoreError(Kind kind, std::string action)
    : kind_(kind)
    , action_(std::move(action))
    , description_(errorDescription())
{ }

std::string TelemetryStoreError::errorDescription() const
{
    if (kind_ == Kind::unavailable)
        return "Joulemarks could not open its private history.";
    return "Joulemarks could not " + action_ + ". Your existing history is unchanged.";
}

} // namespace jm
