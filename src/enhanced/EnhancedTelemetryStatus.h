#pragma once

#include <string>

namespace jm {

// Whether enhanced detail can work, as the user is told.
class EnhancedTelemetryStatus {
public:
    enum class Kind {
        unavailable, // cannot work in this installation; `reason` says why, for the user
        disabled, // the helper is not registered
        approvalRequired, // registered, waiting for an administrator's approval
        ready, // registered and approved
    };

    static EnhancedTelemetryStatus unavailable(std::string reason)
    {
        return EnhancedTelemetryStatus(Kind::unavailable, std::move(reason));
    }
    static EnhancedTelemetryStatus disabled() { return EnhancedTelemetryStatus(Kind::disabled, {}); }
    static EnhancedTelemetryStatus approvalRequired()
    {
        return EnhancedTelemetryStatus(Kind::approvalRequired, {});
    }
    static EnhancedTelemetryStatus ready() { return EnhancedTelemetryStatus(Kind::ready, {}); }

    Kind kind() const { return kind_; }
    // Empty except for `unavailable`.
    const std::string& reason() const { return reason_; }

    // The same case, and for `unavailable` the same reason.
    bool operator==(const EnhancedTelemetryStatus&) const = default;

private:
    EnhancedTelemetryStatus(Kind kind, std::string reason)
        : kind_(kind)
        , reason_(std::move(reason))
    { }
    Kind kind_;
    std::string reason_;
};

} // namespace jm
