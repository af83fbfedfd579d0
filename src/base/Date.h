#pragma once

#include <chrono>
#include <cmath>
#include <compare>

namespace jm {

// A wall-clock instant: seconds since 2001-01-01 00:00:00 UTC as a double. A double because readings
// can be NaN or lie in years far from now, and both must survive a round trip untouched.
class Date {
public:
    // Seconds from 1970-01-01 to 2001-01-01.
    static constexpr double referenceDateInUnixSeconds = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds)
    {
        return Date(seconds - referenceDateInUnixSeconds);
    }
    static Date now()
    {
        using namespace std::chrono;
        auto sinceEpoch = duration<double>(system_clock::now().time_since_epoch()).count();
        return fromUnixSeconds(sinceEpoch);
    }

    constexpr double secondsSinceReference() const { return seconds_; }
    constexpr double secondsSince1970() const { return seconds_ + referenceDateInUnixSeconds; }
    bool isFinite() const { return std::isfinite(seconds_); }

    constexpr Date operator+(double seconds) const { return Date(seconds_ + seconds); }
    constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }

    // Ordered and compared as the underlying doubles, so NaN compares unordered.
    constexpr bool operator==(const Date& other) const { return seconds_ == other.seconds_; }
    constexpr std::partial_ordering operator<=>(const Date& other) const
    {
        return seconds_ <=> other.seconds_;
    }

private:
    constexpr explicit Date(double seconds)
        : seconds_(seconds)
    { }
    double seconds_ = 0;
};

} // namespace jm

namespace jm {

// A closed range of instants, both ends included.
struct DateRange {
    Date lowerBound;
    Date upperBound;
    bool operator==(const DateRange&) const = default;
};

} // namespace jm
