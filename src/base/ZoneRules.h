#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jm {

// The offsets of one time zone from UTC, read from the system's zone data (the compiled zone files
// under TZDIR, else /usr/share/zoneinfo), the same data the C library uses for the local zone. ICU's
// own zone table lags behind it, so named zones are never taken from there.
class ZoneRules {
public:
    // The zone with that identifier ("Europe/Berlin", "Etc/GMT"). None when the identifier is not a
    // plain relative name of the zone folder, or its file is missing or not a valid zone file.
    static std::shared_ptr<const ZoneRules> named(std::string_view identifier);

    // The rules of one zone file's bytes; none when they are not a valid zone file.
    static std::shared_ptr<const ZoneRules> fromZoneFile(std::string_view bytes);

    // A zone that is always `utcOffsetSeconds` east of UTC.
    static std::shared_ptr<const ZoneRules> fixed(long utcOffsetSeconds);

    // Seconds east of UTC at the instant (whole seconds since 1970). Instants after the file's
    // last transition follow its POSIX rule, so years beyond the listed ones stay right.
    long offsetAt(std::int64_t unixSeconds) const;

    // A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3".
    struct PosixRule {
        struct Transition {
            enum class Kind { julianNoLeap, zeroBasedDay, monthWeekDay } kind = Kind::monthWeekDay;
            int day = 0; // Jn: 1 to 365; n: 0 to 365; Mm.w.d: the weekday d, 0 is Sunday
            int month = 0; // Mm.w.d only
            int week = 0; // Mm.w.d only, 5 is the last
            long time = 7200; // local seconds after midnight; may be negative or beyond a day
        };
        long standardOffset = 0; // east of UTC
        std::optional<long> daylightOffset; // east of UTC; none when the zone keeps no daylight time
        Transition start;
        Transition end;
    };
    static std::optional<PosixRule> parsePosixRule(std::string_view text);

private:
    struct Transition {
        std::int64_t at = 0;
        long offset = 0;
    };
    long initialOffset_ = 0;
    std::vector<Transition> transitions_;
    std::optional<PosixRule> rule_;
};

} // namespace jm
