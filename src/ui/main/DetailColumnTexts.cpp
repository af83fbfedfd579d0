/*
 * Turns what the model published into the wording, symbols and tints of the detail column, and
 * keeps no state between calls. Where several messages could apply, the conditions are tested one
 * after another and the first match returns, so the order of the tests is the order of importance.
 * Coverage comes from windowSpan and the observed seconds, which are checked before they are
 * divided. `input.dashboard` is dereferenced directly, so it has to point at a snapshot.
 */
#include "ui/main/DetailColumnTexts.h"

#include "ui/common/DateText.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/ShareFormatters.h"
#include "ui/common/WholeMacReadings.h"

#include <cmath>

namespace jm {
namespace {

std::string plural(std::int64_t count, const char* one, const char* many)
{
    return count == 1 ? one : many;
}

// Whether a date lies on a whole minute, to a millisecond.
bool onWholeMinute(Date date)
{
    // The remainder takes the sign of the time, so fabs lets dates before 1970 pass as well:
    // 120.0004 leaves 0.0004 and counts as whole, 90 leaves 30 and does not.
    return std::fabs(std::fmod(date.secondsSince1970(), 60.0)) <= 0.001;
}

} // namespace

double windowSpan(const DashboardSnapshot& dashboard)
{
    // Nothing here rules out a zero, negative or non-finite span; the callers test for that before
    // they divide by it.
    return dashboard.rangeEnd - dashboard.rangeStart;
}

std::optional<Notice> firstBanner(const DetailColumnInput& input)
{
    // While both messages are set the export outcome stays hidden behind this one.
    if (input.bannerMessage)
        return Notice {*input.bannerMessage, "exclamationmark.triangle.fill", ThemeColour::orange};
    if (input.exportMessage)
        return Notice {*input.exportMessage, "checkmark.circle.fill", ThemeColour::green};
    return std::nullopt;
}

std::optional<Notice> enhancedBanner(const DetailColumnInput& input)
{
    if (!input.enhancedMessage)
        return std::nullopt;
    return Notice {*input.enhancedMessage, "waveform.path.ecg.rectangle", ThemeColour::blue};
}

std::optional<Notice> selectionBanner(const DetailColumnInput& input)
{
    if (!input.selectionNotice)
        return std::nullopt;
    return Notice {*input.selectionNotice, "info.circle", ThemeColour::blue};
}

std::optional<Notice> windowNotice(const DetailColumnInput& input)
{
    const DashboardSnapshot& dashboard = *input.dashboard;
    const CollectionState& state = input.collectionState;
    if (input.dashboardLoading)
        return std::nullopt;
    if (state.kind == CollectionState::Kind::paused)
        return Notice {
            state.reason + ". Retained results remain available.", "pause.circle", ThemeColour::orange};
    // When a banner message is set this notice is passed over but the checks below still run, so a
    // recording gap, for instance, can be told instead.
    if (state.kind == CollectionState::Kind::unavailable && !input.bannerMessage)
        return Notice {state.reason + ". Retained results may be incomplete.", "exclamationmark.triangle",
            ThemeColour::orange};
    if (state.kind == CollectionState::Kind::starting && dashboard.sampleCount == 0)
        return Notice {"Collecting the first private readings. History appears as it is recorded.", "clock",
            ThemeColour::blue};
    if (dashboard.sampleCount < 1)
        return std::nullopt;
    if (!isNearRangeEnd(dashboard))
        return Notice {
            "No recent reading near this window's end. Results cover the retained observations only.",
            "clock.badge.exclamationmark", ThemeColour::orange};
    if (dashboard.gaps >= 1) {
        std::string count
            = dashboard.gaps == 1 ? "One recording gap" : integerText(dashboard.gaps) + " recording gaps";
        return Notice {count + " in this window. Missing periods are excluded from the results.",
            "chart.xyaxis.line", ThemeColour::orange};
    }
    double span = windowSpan(dashboard);
    double observed = dashboard.observedSeconds;
    // In a window of 900 seconds, 720 observed gives 0.8 and no notice, while 600 gives about 0.67
    // and goes on to the notice below. A span or observed time that cannot be used also goes on to
    // it.
    if (std::isfinite(span) && span > 0 && std::isfinite(observed) && observed >= 0 && observed / span >= 0.8)
        return std::nullopt;
    // Taking the formatter as an argument keeps the shown and the spoken sentence the same but for
    // the duration.
    auto recorded = [observed](std::string (*duration)(double)) {
        return "Recorded " + duration(observed) + " of this window. Earlier usage cannot be reconstructed.";
    };
    return Notice {recorded(compactDuration), "clock", ThemeColour::blue, recorded(spokenDuration)};
}

std::string failureDescription(const DetailColumnInput& input)
{
    if (!input.dashboardMessage)
        return {};
    // Only an identical text counts as already said; any other dashboard message is shown in full.
    if (input.bannerMessage && *input.bannerMessage == *input.dashboardMessage)
        return "Try again to load the selected window.";
    return *input.dashboardMessage;
}

std::string windowRangeText(const DashboardSnapshot& dashboard, AnalysisWindow window)
{
    Date start = dashboard.rangeStart;
    Date end = dashboard.rangeEnd;
    // One bound off the minute is enough to give both bounds seconds: a custom 10:00:00 to
    // 10:15:30 shows them, a preset window with the same bounds does not.
    bool wholeMinutes = onWholeMinute(start) && onWholeMinute(end);
    TimeStyle time
        = window == AnalysisWindow::custom && !wholeMinutes ? TimeStyle::standard : TimeStyle::shortened;
    DateStyle date = isSameLocalDay(start, end) ? DateStyle::omitted : DateStyle::abbreviated;
    return dateText(start, date, time).value_or("—") + "–" + dateText(end, date, time).value_or("—");
}

std::string observationCoverageText(const DetailColumnInput& input)
{
    if (input.dashboardMessage)
        return "Unavailable";
    const DashboardSnapshot& dashboard = *input.dashboard;
    if (dashboard.sampleCount < 1)
        return "No observations";
    double span = windowSpan(dashboard);
    double observed = dashboard.observedSeconds;
    // Stays 0 when the numbers cannot be used. The cap keeps an observed time longer than the
    // window, such as 950 seconds of 900, at a full share.
    double ratio = 0;
    if (std::isfinite(span) && span > 0 && std::isfinite(observed) && observed >= 0)
        ratio = std::min(observed / span, 1.0);
    return "Observed " + formattedShare(ratio);
}

std::string coverageExplanation(const DetailColumnInput& input, std::string (*duration)(double))
{
    if (input.dashboardMessage)
        return "The selected window couldn't load. Use Try again to read its retained history.";
    const DashboardSnapshot& dashboard = *input.dashboard;
    std::string text = "Joulemarks observed " + duration(dashboard.observedSeconds)
        + " of this window and retained " + std::to_string(dashboard.sampleCount) + " "
        + plural(dashboard.sampleCount, "reading", "readings") + ". ";
    if (dashboard.enhancedSampleCount < 1)
        text += "Only standard activity was recorded; GPU and network details require enhanced captures. ";
    else
        text += "These include " + std::to_string(dashboard.enhancedSampleCount) + " brief enhanced "
            + plural(dashboard.enhancedSampleCount, "capture", "captures") + ". ";
    return text
        + "Periods without reliable readings are excluded, and earlier usage cannot be reconstructed.";
}

} // namespace jm
