/*
 * Folds battery readings, fed one at a time, into a net drop and the seconds over which it was
 * observed. add either extends the open segment or closes it, and closeSegment moves the open
 * segment's drop into completedDrop. The totals and texts add the open segment on the fly, so they
 * can be read between readings without closing anything. An observedSeconds above zero marks the
 * drop as known, even when it is 0.
 */
#include "measurement/BatteryDropSummary.h"

#include "base/LocaleFormat.h"

#include <algorithm>
#include <cmath>

namespace jm {

double BatteryDropSummary::openSegmentDrop() const
{
    return std::max(0.0, segmentStartPercent.value_or(0) - (previous ? previous->percent : 0));
}

void BatteryDropSummary::closeSegment()
{
    // The drop is taken before the resets, which bring it to 0, so closing twice in a row adds
    // nothing more.
    completedDrop += openSegmentDrop();
    segmentStartPercent.reset();
    previous.reset();
}

void BatteryDropSummary::add(
    Date timestamp, std::optional<double> percent, std::optional<bool> onBattery, double interval)
{
    if (!timestamp.isFinite()) {
        closeSegment();
        return;
    }
    sampleCount += 1;
    if (!onBattery) {
        closeSegment();
        return;
    }
    if (!*onBattery) {
        externalPowerSampleCount += 1;
        closeSegment();
        return;
    }
    batterySampleCount += 1;
    if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent > 1) {
        closeSegment();
        return;
    }
    if (previous) {
        double gap = timestamp - previous->timestamp;
        // The tolerance is 2 % of the interval but at least one second: 60 s accepts a gap up to
        // 61.2 s, 10 s up to 11 s. An interval of 0 never connects.
        bool connected = std::isfinite(interval) && interval > 0 && gap > 0
            && gap <= interval + std::max(1.0, 0.02 * interval);
        if (connected)
            observedSeconds += gap;
        else
            closeSegment();
    }
    // After a gap the reading that ended the old segment also starts the new one.
    if (!segmentStartPercent)
        segmentStartPercent = *percent;
    previous = Reading {timestamp, *percent};
}

std::optional<double> BatteryDropSummary::totalDrop() const
{
    if (!(observedSeconds > 0))
        return std::nullopt;
    return completedDrop + openSegmentDrop();
}

std::string BatteryDropSummary::explanation(UnitWidth width) const
{
    if (observedSeconds > 0) {
        return "Joulemarks observed " + formatAbbreviatedDuration(observedSeconds, 2, width)
            + " on battery. Charging periods and gaps are excluded, and small changes may not register on "
              "the battery gauge.";
    }
    if (batterySampleCount < 1)
        return "No on-battery period was recorded in this window.";
    return "Two connected battery readings are needed. Gaps and charging are excluded.";
}

std::string BatteryDropSummary::accessibilityLabel() const
{
    const std::string prefix = "Battery drop · whole Mac: ";
    if (observedSeconds > 0) {
        double total = completedDrop + openSegmentDrop();
        if (total < 0.000001)
            return prefix + "No drop recorded";
        // A total of 0.0005 reads "<0.1"; 0.034 is formatted as 3.4.
        std::string amount = total < 0.001 ? "<0.1" : formatDecimal(total * 100, 0, 1);
        return prefix + amount + " percentage points";
    }
    if (sampleCount > 0 && sampleCount == externalPowerSampleCount)
        return prefix + "On external power";
    return prefix + "Not enough on-battery readings";
}

} // namespace jm
