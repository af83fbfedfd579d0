#include "ui/common/ShareFormatters.h"

#include "base/LocaleFormat.h"
#include "ui/common/DisplayFormatters.h"

#include <cmath>

namespace jm {
namespace {

// 2^63 / 60: from here on the seconds of a number of minutes no longer fit a signed 64-bit count.
constexpr double firstOverflowingMinutes = 9223372036854775808.0 / 60.0;

bool isShowableMinutes(double minutes)
{
    return std::isfinite(minutes) && minutes >= 0 && minutes < firstOverflowingMinutes;
}

} // namespace

std::string formattedShare(double share)
{
    if (!std::isfinite(share) || share < 0 || share > 1)
        return std::string(unavailableText);
    // The thresholds lie where the whole-percent text would round to 1% or 100%, so a share that is
    // not zero never reads 0% and one that is not whole never reads 100%.
    if (share > 0 && share < 0.01)
        return "<" + formatPercent(0.01, 0);
    if (share >= 0.995 && share < 1)
        return ">" + formatPercent(0.99, 0);
    return formatPercent(share == 0 ? 0.0 : share, 0);
}

std::string formattedPreciseShare(double share)
{
    if (!std::isfinite(share) || share < 0)
        return std::string(emDash);
    if (share > 0 && share < 0.0005)
        return "<" + formatPercent(0.001, 1);
    return formatPercent(share, 1);
}

std::string minutesText(double minutes)
{
    if (!isShowableMinutes(minutes))
        return std::string(unavailableText);
    if (minutes > 0 && minutes < 1)
        return "<1m";
    // The minutes are the last unit, rounded half to even; a carry shows as a whole hour.
    auto total = static_cast<std::int64_t>(std::nearbyint(minutes));
    std::vector<DurationAmount> amounts;
    if (total / 60 > 0)
        amounts.push_back({DurationUnit::hour, total / 60});
    if (total % 60 > 0 || amounts.empty())
        amounts.push_back({DurationUnit::minute, total % 60});
    return formatDurationAmounts(amounts, UnitWidth::narrow);
}

std::string spokenMinutesText(double minutes)
{
    if (!isShowableMinutes(minutes))
        return std::string(unavailableText);
    if (minutes > 0 && minutes < 1)
        return "less than one minute";
    if (minutes == 0)
        return "zero minutes";
    double whole = std::nearbyint(minutes);
    std::string spoken = spokenDuration(whole * 60);
    if (spoken == unavailableText || whole < 1440)
        return spoken;
    // From one day up the spoken duration names days and hours only; the minutes of the last hour
    // are added back here.
    double leftover = std::fmod(whole, 60);
    return leftover > 0 ? spoken + ", " + spokenDuration(leftover * 60) : spoken;
}

std::string wattsText(double watts)
{
    return formatDecimal(watts, 1, 1) + " W";
}

std::string percentPerHourText(double fractionPerHour)
{
    return formatPercent(fractionPerHour, 1) + "/h";
}

} // namespace jm
