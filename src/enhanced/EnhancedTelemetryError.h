#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace jm {

// Why an enhanced capture failed. The cases carry no text: the model words them for people.
class EnhancedTelemetryError : public std::exception {
public:
    enum class Kind {
        helperMissing, // verifying the helper or connecting to it failed
        connectionFailed, // the connection failed, timed out, was interrupted or invalidated
        captureFailed, // the helper reported a failure, or replied without usable data
        invalidPayload, // the reply is no usable capture
        busy, // the helper was already taking another reading
    };

    explicit EnhancedTelemetryError(Kind kind)
        : kind_(kind)
    { }
    static EnhancedTelemetryError helperMissing() { return EnhancedTelemetryError(Kind::helperMissing); }
    static EnhancedTelemetryError connectionFailed()
    {
        return EnhancedTelemetryError(Kind::connectionFailed);
    }
    static EnhancedTelemetryError captureFailed() { return EnhancedTelemetryError(Kind::captureFailed); }
    static EnhancedTelemetryError invalidPayload() { return EnhancedTelemetryError(Kind::invalidPayload); }
    static EnhancedTelemetryError busy() { return EnhancedTelemetryError(Kind::busy); }

    Kind kind() const { return kind_; }
    // The case's name, for logs and test output; never shown to people.
    const char* what() const noexcept override;

    bool operator==(const EnhancedTelemetryError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

} // namespace jm

template <> struct std::hash<jm::EnhancedTelemetryError> {
    std::size_t operator()(const jm::EnhancedTelemetryError& error) const
    {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
