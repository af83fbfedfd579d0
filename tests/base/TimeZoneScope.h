#pragma once

// Runs a test in one time zone of the system's zone data and puts the previous setting back.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace jm::testing {

class TimeZoneScope {
public:
    explicit TimeZoneScope(const std::string& zone)
    {
        if (const char* previous = std::getenv("TZ"))
            previous_ = previous;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

    // Whether the machine has the zone's data; without it the C library silently uses UTC.
    static bool isInstalled(const std::string& zone)
    {
        return std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone);
    }

private:
    std::optional<std::string> previous_;
};

// Seconds since 1970 of a UTC time written as "YYYY-MM-DDTHH:MM:SS".
inline double utcSeconds(const std::string& text)
{
    std::tm fields {};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &fields))
        std::abort();
    return static_cast<double>(timegm(&fields));
}

} // namespace jm::testing
