#pragma once

#include <stdexcept>
#include <string>

namespace jm {

// Every failure the history store raises itself. SQLite's own codes and messages are never shown:
// the sentence says what could not be done and that the history is unchanged.
class TelemetryStoreError : public std::exception {
public:
    enum class Kind {
        operationFailed,
        unavailable,
        // SQLite found the file damaged: the store writes nothing more into it.
        damaged,
    };

    static TelemetryStoreError operationFailed(std::string action)
    {
        return {Kind::operationFailed, std::move(action)};
    }
    static TelemetryStoreError unavailable() { return {Kind::unavailable, {}}; }
    static TelemetryStoreError damaged() { return {Kind::damaged, {}}; }

    Kind kind() const { return kind_; }
    // The lower-case phrase of what failed; empty for `unavailable` and `damaged`.
    const std::string& action() const { return action_; }
    // The sentence shown to people.
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    // Which file, and what is wrong with it, in one or two plain sentences; empty when nothing
    // more is known. Not part of what makes two errors equal.
    const std::string& detail() const { return detail_; }
    TelemetryStoreError withDetail(std::string detail) const
    {
        TelemetryStoreError copy = *this;
        copy.detail_ = std::move(detail);
        return copy;
    }

    bool operator==(const TelemetryStoreError& other) const
    {
        return kind_ == other.kind_ && action_ == other.action_;
    }

private:
    TelemetryStoreError(Kind kind, std::string action);

    Kind kind_;
    std::string action_;
    std::string description_;
    std::string detail_;
};

} // namespace jm
