/*
 * Turns one published dashboard snapshot into the words of the overview: card titles, values,
 * statuses, help texts and what a screen reader says. The functions keep no state and don't read
 * the clock, so the same arguments give the same text, and callers pass the current time where it
 * matters. A few small predicates (recent reading, known power source, on battery) decide which
 * wording applies, and the cards test them in a fixed order before touching optional figures.
 * Visible and spoken versions are built side by side: a missing figure shows as a dash on a card
 * but is spoken in words.
 */
#include "ui/main/OverviewTexts.h"

#include "base/Text.h"

#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ShareFormatters.h"
#include "ui/common/WholeMacReadings.h"

#include <cmath>

namespace jm {
namespace {

// Both are compared with a reading's power source by exact text, so a source in other spelling or
// case counts as unknown.
constexpr std::string_view batteryPower = batteryPowerSource;
constexpr std::string_view acPower = acPowerSource;

// Swaps only the exact unavailable text for a dash; anything else passes through unchanged. It is
// applied last, because the code that builds spoken values still needs the words.
std::string shownValue(const std::string& text)
{
    return text == unavailableText ? std::string(emDash) : text;
}

// Changes the letters A to Z only. Bytes of multi-byte UTF-8 characters lie outside that range, so
// such text is not damaged: "High" becomes "high", "É" stays as it is.
std::string lowercased(std::string_view text)
{
    std::string lower(text);
    for (char& character : lower)
        if (character >= 'A' && character <= 'Z')
            character = char(character - 'A' + 'a');
    return lower;
}

// A count of minutes as plain digits, rounded half away from zero.
std::string wholeMinutesText(double minutes)
{
    // This check must come before the cast: converting a NaN, an infinity or a number too large
    // for the integer type is undefined. Below the limit, 12.5 gives "13" and -12.5 gives "-13".
    if (!std::isfinite(minutes) || std::fabs(minutes) >= 9.0e15)
        return std::string(emDash);
    return std::to_string(static_cast<long long>(std::round(minutes)));
}

// The time of a reading for a caption: with an abbreviated date unless it is from today.
std::string timeOfDayText(Date date, Date now)
{
    // Both dates are compared by local calendar day, not by elapsed hours, so a reading from 23:59
    // already carries its date two minutes later.
    auto dateStyle = isSameLocalDay(date, now) ? DateStyle::omitted : DateStyle::abbreviated;
    return dateText(date, dateStyle, TimeStyle::shortened).value_or(std::string(emDash));
}

// Shared by the allocation explanation and the caption's help, so the two stay word for word the
// same. It has no leading space; whoever appends it adds one. The string is built during start-up,
// so its users must not be called from another file's static initializers.
const std::string earlierEstimatesSentences
    = "Earlier app estimates keep their recorded shares and confidence levels. "
      "Their standard CPU timings cannot be verified. Standard CPU time and "
      "trends for an app need all of its readings in this window to come from "
      "this update or later. Enhanced readings keep their own availability.";

} // namespace

bool hasKnownPowerSource(const DashboardSnapshot& snapshot)
{
    return snapshot.battery.powerSource == acPower || snapshot.battery.powerSource == batteryPower;
}

bool isOnBattery(const DashboardSnapshot& snapshot)
{
    // The charging flag wins over the source: a reading that names the battery but is charging
    // doesn't count as on battery, and the time card then says "On power".
    return snapshot.battery.powerSource == batteryPower && !snapshot.battery.isCharging;
}

// A true result also promises that the forecast holds its remaining minutes, and the spoken time
// value dereferences them on the strength of that. Keep the last condition if the others change.
bool showsForecast(const DashboardSnapshot& snapshot)
{
    return isNearRangeEnd(snapshot) && hasKnownPowerSource(snapshot) && isOnBattery(snapshot)
        && snapshot.forecast.minutesRemaining.has_value();
}

std::string confidenceWord(double score)
{
    return std::string(displayName(confidenceLevel(score)));
}

std::string readingTimeText(const DashboardSnapshot& snapshot, Date now)
{
    if (!snapshot.latestSampleAt)
        return "No reading in this range";
    return "Read at " + timeOfDayText(*snapshot.latestSampleAt, now);
}

std::optional<std::string> readingTimeSpokenText(const DashboardSnapshot& snapshot)
{
    // None, rather than a sentence, lets the caller tell that there is no spoken form. With a
    // reading, the date is always spoken, even for today, unlike in the visible text.
    if (!snapshot.latestSampleAt)
        return std::nullopt;
    auto text = dateText(*snapshot.latestSampleAt, DateStyle::abbreviated, TimeStyle::standard);
    return "Latest reading " + text.value_or(std::string(unavailableText));
}

bool showsSections(const OverviewInput& input)
{
    // With no samples the sections still stay while a load runs, so the placeholder appears only
    // when nothing is loading and the window is empty.
    return input.dashboard.sampleCount != 0 || input.dashboardLoading;
}

PlaceholderText placeholderText(const CollectionState& state)
{
    if (state.kind == CollectionState::Kind::starting)
        return {"Your history starts here",
            "Keep Joulemarks open while you use your Mac. The first readings will show your battery use and "
            "which "
            "apps are most active."};
    return {"No readings in this window",
        "Choose a different time window to explore retained history. Joulemarks records while it is open and "
        "cannot reconstruct earlier usage."};
}

MetricCardText batteryCard(const OverviewInput& input)
{
    const auto& snapshot = input.dashboard;
    const auto& battery = snapshot.battery;
    MetricCardText card;
    card.title = "Battery";
    card.value = shownValue(batteryText(snapshot));
    card.detail = "This is the whole Mac's battery level near the end of the selected window.";
    card.symbol = battery.isCharging ? "bolt.fill" : "battery.75percent";
    // The order matters: an old reading is reported first, since its power state says nothing
    // about the range end, and charging comes before the source, so a charging reading never shows
    // as "On battery".
    if (!isNearRangeEnd(snapshot))
        card.status = "No recent reading near range end";
    else if (battery.isCharging)
        card.status = "Charging";
    else if (battery.powerSource == batteryPower)
        card.status = "On battery";
    else if (battery.powerSource == acPower)
        card.status = "On external power";
    else
        card.status = "No power-source reading";
    return card;
}

namespace {

// Value and status run the same checks in the same order, so that they agree: recent reading,
// known source, on battery, then minutes present. A change to one ladder needs the same change in
// the other.
std::string timeRemainingValue(const DashboardSnapshot& snapshot)
{
    if (!isNearRangeEnd(snapshot) || !hasKnownPowerSource(snapshot))
        return std::string(unavailableText);
    if (!isOnBattery(snapshot))
        return "On power";
    if (!snapshot.forecast.minutesRemaining)
        return "Learning";
    return "~" + minutesText(*snapshot.forecast.minutesRemaining);
}

std::string timeRemainingStatus(const DashboardSnapshot& snapshot)
{
    if (!isNearRangeEnd(snapshot))
        return "No recent reading";
    if (!hasKnownPowerSource(snapshot))
        return "No power-source reading";
    if (!isOnBattery(snapshot))
        return snapshot.battery.isCharging ? "Paused while charging" : "Paused on external power";
    if (!snapshot.forecast.minutesRemaining)
        return "Learning from battery use";
    std::string status = confidenceWord(snapshot.forecast.confidenceScore) + " confidence";
    return showsForecast(snapshot) ? "Forecast · " + status : status;
}

std::string timeRemainingDetail(const DashboardSnapshot& snapshot)
{
    const auto& forecast = snapshot.forecast;
    if (!isNearRangeEnd(snapshot))
        return "No recent reading is available near the end of this window.";
    if (!hasKnownPowerSource(snapshot))
        return "No power-source reading is available near the end of this window, so a remaining-battery "
               "forecast "
               "is unavailable.";
    // Also covers charging and external power when the forecast has no minutes; the text is then
    // the forecast's own explanation.
    if (!forecast.minutesRemaining)
        return forecast.explanation;
    std::string detail = forecast.explanation + " The forecast uses "
        + wholeMinutesText(forecast.observationMinutes) + " minutes of observed battery use and has "
        + lowercased(confidenceWord(forecast.confidenceScore)) + " confidence.";
    // The range needs both ends, while the discharge rate below stands by itself, so either
    // sentence can appear without the other.
    if (forecast.lowMinutes && forecast.highMinutes)
        detail += " The estimated range is " + minutesText(*forecast.lowMinutes) + " to "
            + minutesText(*forecast.highMinutes) + ".";
    if (forecast.percentPerHour)
        detail += " The observed discharge rate is " + percentPerHourText(*forecast.percentPerHour) + ".";
    return detail;
}

// Takes the value before its dash replacement, so without a forecast the reader hears words such
// as "On power" or the unavailable text.
std::string timeRemainingSpokenValue(const OverviewInput& input, const std::string& value)
{
    const auto& snapshot = input.dashboard;
    if (!showsForecast(snapshot))
        return value;
    double minutes = *snapshot.forecast.minutesRemaining;
    std::string spoken = spokenMinutesText(minutes);
    // Returned alone, so that the unavailable text is not announced as "about" some time.
    if (spoken == unavailableText)
        return spoken;
    std::string subject = input.window == AnalysisWindow::custom ? "Estimated remaining time at the range end"
                                                                 : "Estimated remaining time";
    // "About" is left out only for more than zero and less than one minute: 0.5 gives "Estimated
    // remaining time, " and the spoken minutes, 90 gives "Estimated remaining time, about " and
    // the spoken minutes.
    return subject + (minutes > 0 && minutes < 1 ? ", " : ", about ") + spoken;
}

} // namespace

MetricCardText timeRemainingCard(const OverviewInput& input)
{
    const auto& snapshot = input.dashboard;
    MetricCardText card;
    card.title = input.window == AnalysisWindow::custom ? "At range end" : "Time remaining";
    card.symbol = "hourglass";
    std::string value = timeRemainingValue(snapshot);
    card.value = shownValue(value);
    card.status = timeRemainingStatus(snapshot);
    card.detail = timeRemainingDetail(snapshot);
    card.spokenValue = timeRemainingSpokenValue(input, value);
    return card;
}

MetricCardText powerCard(const OverviewInput& input)
{
    const auto& snapshot = input.dashboard;
    // Whole-Mac discharge is tested before chip power for both title and detail, so with both
    // present the card describes the discharge. The title doesn't depend on how recent the reading
    // is; the detail does.
    auto discharge = snapshot.battery.watts();
    auto chip = chipPower(snapshot);
    MetricCardText card;
    card.title = discharge ? "Discharge rate" : chip ? "Chip power" : "Power reading";
    card.symbol = "gauge.with.dots.needle.67percent";
    card.value = shownValue(powerText(snapshot));
    card.status = powerScopeText(snapshot);
    if (!isNearRangeEnd(snapshot))
        card.detail = "No recent power reading is available near the end of this window.";
    else if (discharge)
        card.detail = "This is the whole Mac's discharge rate from the available battery readings, not power "
                      "measured for individual apps.";
    else if (chip)
        card.detail = "This estimate covers the CPU, GPU and Neural Engine. It excludes the screen and other "
                      "components, so it is not the whole Mac's power consumption.";
    else
        card.detail = "No current power reading is available from macOS.";
    return card;
}

std::string batteryDropText(const BatteryDropSummary& drop)
{
    if (auto total = drop.totalDrop()) {
        // Drops are fractions of a full charge. The negated comparison also sends NaN here, along
        // with zero, negative drops and tiny rounding remainders.
        if (!(*total > 0.000001))
            return "No drop recorded";
        // Under 0.001, a tenth of a percentage point, one decimal could round to zero: 0.0004 is
        // 0.04 points and shows as less than 0.1. From there on, 0.123 shows as 12.3.
        if (*total < 0.001)
            return "Drop: <" + decimalText(0.1, 0, 1) + " percentage points";
        return "Drop: " + decimalText(*total * 100, 0, 1) + " percentage points";
    }
    // Reached only without a total. Every sample must be on external power, and the count check
    // keeps an empty window, where 0 equals 0, from matching.
    if (drop.sampleCount > 0 && drop.sampleCount == drop.externalPowerSampleCount)
        return "On external power";
    return "More on-battery readings needed";
}

std::string processEvidenceText(const DashboardSnapshot& snapshot)
{
    if (snapshot.sampleCount < 1)
        return "No process observations";
    return "Process evidence: " + percentText(snapshot.completeness, 0) + " readable";
}

std::string processEvidenceExplanation(const DashboardSnapshot& snapshot)
{
    std::string text
        = "This is the share of detected processes for which macOS provided readable activity counters.";
    if (snapshot.enhancedSampleCount > 0)
        text += " This window includes " + std::to_string(snapshot.enhancedSampleCount) + " enhanced "
            + (snapshot.enhancedSampleCount == 1 ? "reading" : "readings") + ".";
    if (snapshot.gaps == 1)
        text += " There is one gap in the recorded data.";
    else if (snapshot.gaps > 1)
        text += " There are " + std::to_string(snapshot.gaps) + " gaps in the recorded data.";
    return text;
}

ForecastTrend forecastTrend(std::optional<double> rateTrend)
{
    // NaN fails both comparisons that follow and so falls through to steady.
    if (!rateTrend)
        return {"Battery forecast", "hourglass"};
    if (*rateTrend > 0.1)
        return {"Recent drain is faster", "arrow.up.right"};
    if (*rateTrend < -0.1)
        return {"Recent drain is slower", "arrow.down.right"};
    return {"Recent drain is steady", "arrow.right"};
}

std::string forecastObservedText(const BatteryForecast& forecast)
{
    // The duration formatter takes seconds, hence the factor: 45 minutes go in as 2700 and come
    // out as "45m".
    return "From " + compactDuration(forecast.observationMinutes * 60) + " observed";
}

std::string forecastObservedSpokenText(const BatteryForecast& forecast)
{
    return "From " + spokenDuration(forecast.observationMinutes * 60) + " of observed battery use";
}

namespace {

constexpr std::string_view workloadFallback = "This estimate assumes your recent workload continues.";
// Begins with its own comma because it is joined directly to the upper figure; the fallback above
// is a whole sentence used alone.
constexpr std::string_view workloadCondition = ", if the recent workload continues.";

} // namespace

std::string forecastRangeText(const BatteryForecast& forecast)
{
    if (!forecast.lowMinutes || !forecast.highMinutes)
        return std::string(workloadFallback);
    return "Estimated range " + minutesText(*forecast.lowMinutes) + "\u2013"
        + minutesText(*forecast.highMinutes) + std::string(workloadCondition);
}

std::string forecastRangeSpokenText(const BatteryForecast& forecast)
{
    if (!forecast.lowMinutes || !forecast.highMinutes)
        return std::string(workloadFallback);
    // Says "to" where the visible text has an en dash.
    return "Estimated range " + spokenMinutesText(*forecast.lowMinutes) + " to "
        + spokenMinutesText(*forecast.highMinutes) + std::string(workloadCondition);
}

std::string forecastCardSpokenText(const BatteryForecast& forecast)
{
    // The range text comes last because it ends with a full stop in both of its forms.
    return forecastTrend(forecast.rateTrend).title + ", " + forecastObservedSpokenText(forecast) + ", "
        + forecastRangeSpokenText(forecast);
}

// The result points into the snapshot's own list, so it is valid only while that snapshot lives
// and its apps are unchanged. Nothing is sorted here: the list's order decides which app counts as
// the top one.
const AppSummary* topApplication(const DashboardSnapshot& snapshot)
{
    for (const auto& app : snapshot.apps)
        if (app.impactScore > 0 && app.attributedShare > 0)
            return &app;
    return nullptr;
}

bool mixesEarlierEstimates(const DashboardSnapshot& snapshot)
{
    // One unverified app is enough; an empty list gives false and so the ordinary captions.
    for (const auto& app : snapshot.apps)
        if (!app.hasVerifiedCPUTime())
            return true;
    return false;
}

double allocationBarFraction(double attributedShare)
{
    // The finite check runs before the cap, so infinity gives an empty bar, not a full one; a
    // share of 1.4 gives 1.
    if (!std::isfinite(attributedShare) || attributedShare < 0)
        return 0;
    return std::min(attributedShare, 1.0);
}

std::string allocationExplanation(const DashboardSnapshot& snapshot)
{
    std::string text
        = "App shares and the unallocated system impact add up to 100% of our impact estimate, not "
          "measured battery use. The remainder may include display, memory and shared system work, plus "
          "app activity we cannot reliably assign. It does not tell us exactly what consumed that power.";
    if (mixesEarlierEstimates(snapshot))
        text += " " + earlierEstimatesSentences;
    return text;
}

std::string allocationCaption(const DashboardSnapshot& snapshot)
{
    return mixesEarlierEstimates(snapshot) ? "Earlier app estimates · not measured battery percentages."
                                           : "Relative estimates, not measured battery percentages.";
}

std::string allocationCaptionHelp(const DashboardSnapshot& snapshot)
{
    return mixesEarlierEstimates(snapshot)
        ? earlierEstimatesSentences
        : "App shares are relative estimates with an explicit unallocated remainder.";
}

std::string wholePercentText(double fraction)
{
    return percentText(fraction, 0);
}

InspectButtonText inspectButtonText(const AppSummary& app)
{
    std::string driver(rawValue(app.dominantDriver));
    std::string confidence(displayName(app.confidenceLevel()));
    // Converted once and used in all three texts that name the app, so it reads the same in each.
    std::string name = withVisibleDirectionalControls(app.name);
    InspectButtonText text;
    text.label = "Inspect " + name;
    // Driver and confidence are lowercased here because they stand mid-sentence ("high
    // confidence"); the spoken value keeps their capitals.
    text.help = "Highest estimated app impact: " + name + ", " + lowercased(driver) + ", "
        + lowercased(confidence) + " confidence. Opens the app's diagnosis.";
    text.spokenLabel = "Inspect the highest estimated app: " + name;
    text.spokenValue = confidence + " confidence; " + driver;
    return text;
}

std::optional<std::string> capturedText(std::optional<Date> timestamp, Date now)
{
    if (!timestamp)
        return std::nullopt;
    return "Captured " + timeOfDayText(*timestamp, now);
}

std::string milliwattsText(double milliwatts)
{
    // Returns before the unit is added, so a reading that is not finite shows a bare dash.
    if (!std::isfinite(milliwatts))
        return std::string(emDash);
    return decimalText(milliwatts, 0, 0) + " mW";
}

std::string inspectionHint(bool hasInspectedDate)
{
    return hasInspectedDate ? "No recorded reading at this time"
                            : "Whole Mac · select the chart to inspect a reading";
}

std::string recordedAtText(Date timestamp, Date rangeUpper)
{
    // Compared with the range end, not with today, so the caption of a past window doesn't change
    // from one day to the next.
    auto dateStyle = isSameLocalDay(timestamp, rangeUpper) ? DateStyle::omitted : DateStyle::abbreviated;
    return "recorded at " + dateText(timestamp, dateStyle, TimeStyle::standard).value_or(std::string(emDash));
}

std::string readingSpokenLabel(const BatteryPoint& point)
{
    auto text = dateText(point.timestamp, DateStyle::abbreviated, TimeStyle::standard);
    return "Recorded " + text.value_or(std::string(unavailableText));
}

std::string readingSpokenValue(const BatteryPoint& point)
{
    // The point's percent is passed on unscaled as a fraction: 0.87 is read as 87%.
    return "Whole-Mac battery " + wholePercentText(point.percent);
}

} // namespace jm
