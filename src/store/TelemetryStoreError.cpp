/*
 * Turns a failure's kind and action into the sentence people read, stored at construction so that
 * what() has a string to point into.
 */
#include "store/TelemetryStoreError.h"

namespace jm {

// description_ must stay declared after kind_ and action_, because errorDescription() reads both.
TelemetryStoreError::TelemetryStoreError(Kind kind, std::string action)
    : kind_(kind)
    , action_(std::move(action))
    , description_(errorDescription())
{ }

std::string TelemetryStoreError::errorDescription() const
{
    switch (kind_) {
    case Kind::unavailable:
        return "Joulemarks could not open its private history.";
    case Kind::damaged:
        return "Joulemarks found its private history damaged and no longer writes into it. Nothing in it "
               "was removed.";
    case Kind::operationFailed:
        break;
    }
    return "Joulemarks could not " + action_ + ". Your existing history is unchanged.";
}

} // namespace jm
