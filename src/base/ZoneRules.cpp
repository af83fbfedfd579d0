/*
 * Turns a compiled zone file into a sorted list of offset changes plus an optional POSIX rule, and
 * tells which offset holds at an instant. `named` checks the identifier and loads the file,
 * `fromZoneFile` walks the bytes in the order the format lays them down, and `parsePosixRule`
 * reads the footer's text. `offsetAt` then chooses between the initial offset, a listed transition
 * and the rule, whose dates are worked out with day arithmetic. Zones are filled before they are
 * handed out as const, so a lookup changes nothing. Malformed input gives a null pointer or no
 * value.
 */
#include "base/ZoneRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace jm {
namespace {

using Seconds = std::int64_t;

// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t largestZoneFile = 1 << 20;

// Reads big-endian integers from a zone file, failing once the bytes run out.
class Reader {
public:
    explicit Reader(std::string_view bytes)
        : bytes_(bytes)
    { }

    // The position never passes the end, so this subtraction cannot wrap, whereas adding a huge
    // count to the position could.
    bool has(std::size_t count) const { return bytes_.size() - position_ >= count; }
    // Takes the next `width` bytes, 1 to 8, and leaves the position alone on failure. The result
    // is signed at each width: FF FF F1 F0 read as four bytes is -3600.
    std::optional<std::int64_t> integer(std::size_t width)
    {
        if (!has(width))
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes_[position_ + i]);
        position_ += width;
        // Sign-extend the two's-complement value of the given width.
        if (width < 8 && (value >> (width * 8 - 1)) != 0)
            value |= ~std::uint64_t(0) << (width * 8);
        return static_cast<std::int64_t>(value);
    }
    bool skip(std::size_t count)
    {
        if (!has(count))
            return false;
        position_ += count;
        return true;
    }
    std::string_view rest() const { return bytes_.substr(position_); }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

struct Header {
    char version = 0;
    std::int64_t isUtCount = 0, isStdCount = 0, leapCount = 0, timeCount = 0, typeCount = 0, charCount = 0;
};

std::optional<Header> readHeader(Reader& reader)
{
    // The fixed part is 20 bytes: the four-byte magic, the version character and 15 reserved
    // bytes. The six counts follow.
    if (!reader.has(20) || reader.rest().substr(0, 4) != "TZif")
        return std::nullopt;
    Header header;
    header.version = reader.rest()[4];
    reader.skip(20);
    // The order of the pointers is the order of the counts in the file, so it must not be
    // rearranged.
    std::int64_t* counts[] = {&header.isUtCount, &header.isStdCount, &header.leapCount, &header.timeCount,
        &header.typeCount, &header.charCount};
    for (auto* count : counts) {
        auto value = reader.integer(4);
        // Besides refusing nonsense, the upper limit keeps the products and sums in `dataLength`
        // far from overflowing.
        if (!value || *value < 0 || *value > std::int64_t(largestZoneFile))
            return std::nullopt;
        *count = *value;
    }
    // `fromZoneFile` takes the first type as the initial offset, so there must be one.
    if (header.typeCount < 1)
        return std::nullopt;
    return header;
}

// Size of the block after a header. A transition takes its time plus a one-byte type index, a type
// six bytes, and a leap second its time plus a four-byte correction; the other three tables have
// one byte per entry.
std::size_t dataLength(const Header& header, std::size_t timeWidth)
{
    return std::size_t(header.timeCount) * (timeWidth + 1) + std::size_t(header.typeCount) * 6
        + std::size_t(header.charCount) + std::size_t(header.leapCount) * (timeWidth + 4)
        + std::size_t(header.isStdCount) + std::size_t(header.isUtCount);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
Seconds daysFromCivil(Seconds year, int month, int day)
{
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February therefore belong to the year before.
    year -= month <= 2;
    // Division rounds toward zero, so negative years are shifted first to land in the era below.
    Seconds era = (year >= 0 ? year : year - 399) / 400;
    Seconds yearOfEra = year - era * 400;
    // With March as month 0, this gives the days before the month. For 1970-01-01 the year is 1969
    // and the month 10, so the day of the year is 306, the day of the era 135080, and 4 * 146097 +
    // 135080 - 719468 is 0.
    Seconds dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    Seconds dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The reverse of `daysFromCivil`, kept to the year because `ruleOffsetAt` needs no more.
Seconds civilYear(Seconds days)
{
    days += 719468;
    Seconds era = (days >= 0 ? days : days - 146096) / 146097;
    Seconds dayOfEra = days - era * 146097;
    // Takes out the leap days passed so far in the era, so that dividing by 365 gives the right
    // year on its last day too.
    Seconds yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    Seconds dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    Seconds monthIndex = (5 * dayOfYear + 2) / 153;
    // Months 10 and 11 counted from March are January and February, which belong to the next civil
    // year.
    return yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
}

bool isLeapYear(Seconds year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; the rule parser refuses other months.
int daysInMonth(Seconds year, int month)
{
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// The day (days since 1970) on which a rule's transition falls in the year.
Seconds transitionDay(const ZoneRules::PosixRule::Transition& transition, Seconds year)
{
    using Kind = ZoneRules::PosixRule::Transition::Kind;
    Seconds january1 = daysFromCivil(year, 1, 1);
    switch (transition.kind) {
    case Kind::julianNoLeap:
        // Day 60 is always March 1: February 29 is never counted.
        return january1 + transition.day - 1 + (isLeapYear(year) && transition.day >= 60 ? 1 : 0);
    case Kind::zeroBasedDay:
        // February 29 does count here, and day 0 is January 1.
        return january1 + transition.day;
    case Kind::monthWeekDay: {
        Seconds first = daysFromCivil(year, transition.month, 1);
        // The second remainder keeps the weekday from 0 to 6 for dates before 1970, where the
        // first can be negative.
        int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7); // 1970-01-01 was a Thursday
        // Finds the first such weekday of the month, then adds whole weeks. Week 5 can overshoot
        // and is brought back below: October 2024 starts on a Tuesday, so M10.5.0 gives 1 + 5 + 28
        // = 34 and then 27, the last Sunday.
        int day = 1 + (transition.day - firstWeekday + 7) % 7 + (transition.week - 1) * 7;
        while (day > daysInMonth(year, transition.month))
            day -= 7;
        return first + day - 1;
    }
    }
    return january1;
}

long ruleOffsetAt(const ZoneRules::PosixRule& rule, Seconds unixSeconds)
{
    if (!rule.daylightOffset)
        return rule.standardOffset;
    // Rounds down to the local day in standard time. Plain division would put one second before
    // 1970 on day 0, while this gives day -1 and so the year 1969.
    Seconds localDays
        = (unixSeconds + rule.standardOffset) / 86400 - ((unixSeconds + rule.standardOffset) % 86400 < 0);
    Seconds year = civilYear(localDays);
    // The start is given in standard time, the end in daylight time.
    Seconds start = transitionDay(rule.start, year) * 86400 + rule.start.time - rule.standardOffset;
    Seconds end = transitionDay(rule.end, year) * 86400 + rule.end.time - *rule.daylightOffset;
    // When the start comes after the end within the year, as in the southern hemisphere, daylight
    // time runs across New Year and is off only from the end to the start.
    bool daylight = start < end ? (unixSeconds >= start && unixSeconds < end)
                                : !(unixSeconds >= end && unixSeconds < start);
    return daylight ? *rule.daylightOffset : rule.standardOffset;
}

// The parts of a POSIX TZ text, consumed from the front.
class PosixText {
public:
    explicit PosixText(std::string_view text)
        : text_(text)
    { }

    bool atEnd() const { return text_.empty(); }
    // Consumes the character only on a match, so callers can test for an optional part and go on
    // from the same place.
    bool take(char c)
    {
        if (text_.empty() || text_.front() != c)
            return false;
        text_.remove_prefix(1);
        return true;
    }
    bool peekIsOffset() const
    {
        return !text_.empty()
            && (std::isdigit(static_cast<unsigned char>(text_.front())) || text_.front() == '+'
                || text_.front() == '-');
    }

    // "CET", or "<+03>" for names that are not all letters.
    bool name()
    {
        if (take('<')) {
            auto close = text_.find('>');
            // The opening bracket is already gone, so this position is the length of the name,
            // which must be at least three: "<+03>" gives exactly 3.
            if (close == std::string_view::npos || close < 3)
                return false;
            text_.remove_prefix(close + 1);
            return true;
        }
        std::size_t length = 0;
        while (length < text_.size() && std::isalpha(static_cast<unsigned char>(text_[length])))
            ++length;
        if (length < 3)
            return false;
        text_.remove_prefix(length);
        return true;
    }

    // Reads up to four digits, which strtol cannot overflow on; a fifth stays in the text. A
    // number above `largest` is refused after its digits are consumed, so the caller has to give
    // up and not try another form.
    std::optional<long> number(long largest)
    {
        std::size_t length = 0;
        while (length < text_.size() && length < 4 && std::isdigit(static_cast<unsigned char>(text_[length])))
            ++length;
        if (length == 0)
            return std::nullopt;
        long value = std::strtol(std::string(text_.substr(0, length)).c_str(), nullptr, 10);
        text_.remove_prefix(length);
        if (value > largest)
            return std::nullopt;
        return value;
    }

    // [+-]hh[:mm[:ss]] in seconds, signed as written.
    std::optional<long> clock(long largestHours)
    {
        long sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        auto hours = number(largestHours);
        if (!hours)
            return std::nullopt;
        long seconds = *hours * 3600;
        if (take(':')) {
            auto minutes = number(59);
            if (!minutes)
                return std::nullopt;
            seconds += *minutes * 60;
            if (take(':')) {
                auto rest = number(59);
                if (!rest)
                    return std::nullopt;
                seconds += *rest;
            }
        }
        // The sign is applied last so that it covers minutes and seconds too: "-1:30" is -5400,
        // not -1800.
        return sign * seconds;
    }

    // Reads one date of a rule in any of its three forms, Mm.w.d, Jn or n, and then an optional
    // "/time". Without a time the default of 7200 stays, which is 02:00 local.
    std::optional<ZoneRules::PosixRule::Transition> transition()
    {
        using Kind = ZoneRules::PosixRule::Transition::Kind;
        ZoneRules::PosixRule::Transition result;
        if (take('M')) {
            auto month = number(12);
            auto week = take('.') ? number(5) : std::nullopt;
            auto weekday = take('.') ? number(6) : std::nullopt;
            if (!month || *month < 1 || !week || *week < 1 || !weekday)
                return std::nullopt;
            // The weekday is written last in the text but goes into `day`, the second field.
            result = {Kind::monthWeekDay, int(*weekday), int(*month), int(*week)};
        } else if (take('J')) {
            auto day = number(365);
            if (!day || *day < 1)
                return std::nullopt;
            result = {Kind::julianNoLeap, int(*day)};
        } else {
            auto day = number(365);
            if (!day)
                return std::nullopt;
            result = {Kind::zeroBasedDay, int(*day)};
        }
        if (take('/')) {
            // The time may be negative or run over several days, so a change can fall on another
            // date than the one named.
            auto time = clock(167);
            if (!time)
                return std::nullopt;
            result.time = *time;
        }
        return result;
    }

private:
    std::string_view text_;
};

// `named` joins the identifier to a folder path, so it has to stay a relative path of ordinary
// parts: "/etc", "../x" and "Europe//Berlin" are refused, "America/Argentina/Ushuaia" passes.
bool isPlainZoneIdentifier(std::string_view identifier)
{
    if (identifier.empty() || identifier.front() == '/' || identifier.size() > 255)
        return false;
    std::size_t start = 0;
    // After a trailing slash `start` equals the size; the loop has to run once more to meet the
    // empty part and refuse "Europe/".
    while (start <= identifier.size()) {
        auto slash = identifier.find('/', start);
        auto part = identifier.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '+')
                return false;
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

} // namespace

std::optional<ZoneRules::PosixRule> ZoneRules::parsePosixRule(std::string_view text)
{
    PosixText parts(text);
    PosixRule rule;
    // POSIX writes offsets west of UTC; ours are east.
    auto standard = parts.name() ? parts.clock(24) : std::nullopt;
    if (!standard)
        return std::nullopt;
    // "CET-1" is read as -3600 and becomes 3600, east of UTC.
    rule.standardOffset = -*standard;
    if (parts.atEnd())
        return rule;
    if (!parts.name())
        return std::nullopt;
    // Daylight time is one hour ahead of standard time unless the text gives its own offset.
    rule.daylightOffset = rule.standardOffset + 3600;
    if (parts.peekIsOffset()) {
        auto daylight = parts.clock(24);
        if (!daylight)
            return std::nullopt;
        rule.daylightOffset = -*daylight;
    }
    if (parts.atEnd()) {
        // POSIX leaves the default rule to the implementation; the C library uses the US one.
        rule.start = {PosixRule::Transition::Kind::monthWeekDay, 0, 3, 2};
        rule.end = {PosixRule::Transition::Kind::monthWeekDay, 0, 11, 1};
        return rule;
    }
    auto start = parts.take(',') ? parts.transition() : std::nullopt;
    auto end = parts.take(',') ? parts.transition() : std::nullopt;
    // Both dates are required once anything follows the daylight part, and text left over makes
    // the whole rule invalid.
    if (!start || !end || !parts.atEnd())
        return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
}

std::shared_ptr<const ZoneRules> ZoneRules::fromZoneFile(std::string_view bytes)
{
    Reader reader(bytes);
    auto header = readHeader(reader);
    if (!header)
        return nullptr;
    std::size_t timeWidth = 4;
    if (header->version >= '2') {
        // The first block is the 32-bit form for old readers; the second has 64-bit times.
        if (!reader.skip(dataLength(*header, 4)))
            return nullptr;
        // The second block has a header with counts of its own, which replace those of the first.
        header = readHeader(reader);
        if (!header)
            return nullptr;
        timeWidth = 8;
    }
    // With the whole block known to be present, the reads below cannot run out of bytes, so their
    // results are used without a test.
    if (!reader.has(dataLength(*header, timeWidth)))
        return nullptr;

    auto zone = std::make_shared<ZoneRules>();
    std::vector<Seconds> times;
    for (std::int64_t i = 0; i < header->timeCount; ++i)
        times.push_back(*reader.integer(timeWidth));
    std::vector<std::size_t> typeIndices;
    // `integer` sign-extends even a single byte; the mask turns -56 back into index 200.
    for (std::int64_t i = 0; i < header->timeCount; ++i)
        typeIndices.push_back(static_cast<std::size_t>(*reader.integer(1) & 0xff));
    std::vector<long> typeOffsets;
    for (std::int64_t i = 0; i < header->typeCount; ++i) {
        typeOffsets.push_back(static_cast<long>(*reader.integer(4)));
        reader.skip(2); // the daylight flag and the abbreviation's index
    }
    // Passes over the abbreviations, leap seconds and flags, leaving the reader at the footer.
    reader.skip(dataLength(*header, timeWidth) - std::size_t(header->timeCount) * (timeWidth + 1)
        - std::size_t(header->typeCount) * 6);

    // The first type holds for instants before the first transition.
    zone->initialOffset_ = typeOffsets.front();
    for (std::size_t i = 0; i < times.size(); ++i) {
        // `offsetAt` searches the list by halves, so the times must strictly ascend; a type index
        // outside the table makes the file invalid.
        if (typeIndices[i] >= typeOffsets.size() || (i > 0 && times[i] <= times[i - 1]))
            return nullptr;
        zone->transitions_.push_back({times[i], typeOffsets[typeIndices[i]]});
    }
    if (timeWidth == 8) {
        // The footer: a line feed, the POSIX rule for later instants, a line feed.
        auto footer = reader.rest();
        if (footer.size() < 2 || footer.front() != '\n')
            return nullptr;
        auto close = footer.find('\n', 1);
        if (close == std::string_view::npos)
            return nullptr;
        auto text = footer.substr(1, close - 1);
        // An empty rule is allowed: the last listed offset then goes on without end.
        if (!text.empty()) {
            zone->rule_ = parsePosixRule(text);
            if (!zone->rule_)
                return nullptr;
        }
    }
    return zone;
}

std::shared_ptr<const ZoneRules> ZoneRules::named(std::string_view identifier)
{
    if (!isPlainZoneIdentifier(identifier))
        return nullptr;
    // An empty TZDIR counts as unset.
    const char* folder = std::getenv("TZDIR");
    std::string path
        = std::string(folder && *folder ? folder : "/usr/share/zoneinfo") + "/" + std::string(identifier);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return nullptr;
    std::string bytes;
    // Asks for one byte more than the limit, so that a file that is too large shows itself in the
    // count read.
    bytes.resize(largestZoneFile + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto length = static_cast<std::size_t>(file.gcount());
    if (length > largestZoneFile)
        return nullptr;
    bytes.resize(length);
    return fromZoneFile(bytes);
}

std::shared_ptr<const ZoneRules> ZoneRules::fixed(long utcOffsetSeconds)
{
    // With no transitions and no rule, `offsetAt` falls through to the initial offset for any
    // instant.
    auto zone = std::make_shared<ZoneRules>();
    zone->initialOffset_ = utcOffsetSeconds;
    return zone;
}

long ZoneRules::offsetAt(std::int64_t unixSeconds) const
{
    // A file may list no transitions and still have a rule, which then covers all instants.
    if (transitions_.empty() || unixSeconds < transitions_.front().at)
        return transitions_.empty() && rule_ ? ruleOffsetAt(*rule_, unixSeconds) : initialOffset_;
    // The rule takes over at the very instant of the last transition, not just after it.
    if (unixSeconds >= transitions_.back().at && rule_)
        return ruleOffsetAt(*rule_, unixSeconds);
    // Finds the first transition later than the instant; the one before it is in force, and it
    // exists because instants before the first were answered above. An instant equal to a
    // transition already has the new offset.
    auto after = std::upper_bound(transitions_.begin(), transitions_.end(), unixSeconds,
        [](Seconds value, const Transition& transition) { return value < transition.at; });
    return std::prev(after)->offset;
}

} // namespace jm
