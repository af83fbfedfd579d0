// The custom window: the battery timeline its sheet draws, and the interval the user applies.

#include "model/JoulemarksModel.h"

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

constexpr std::string_view historyUnavailableMessage
    = "Private history is unavailable. Try again to reopen it.";
constexpr std::string_view noReadingsMessage = "No battery readings are available on this scale yet.";
constexpr std::string_view timelineFailedMessage
    = "Battery history could not be prepared. Your saved data is unchanged.";
constexpr std::string_view invalidRangeMessage = "Choose valid start and end times for the custom window.";

constexpr double longestLookBack = 2'592'000; // 30 days: the history keeps no more
// Seconds. A shorter or reversed interval is widened to this by moving its start back.
constexpr double shortestInterval = 60;
// Seconds a refresh waits before it reads, so that another change within that time cancels it
// before it reaches the store.
constexpr double rangeChangeDelay = 0.08;

Date earlier(Date first, Date second)
{
    return second < first ? second : first;
}
Date later(Date first, Date second)
{
    return second > first ? second : first;
}

// Columns can be present without a reading in them, so an empty list and a list of blanks both
// count as having no level.
bool hasBatteryLevel(const std::vector<BatteryTimelineColumn>& columns)
{
    return std::any_of(columns.begin(), columns.end(),
        [](const BatteryTimelineColumn& column) { return column.percent.has_value(); });
}

} // namespace

QCoro::Task<> JoulemarksModel::loadCustomTimeline(CustomTimelineScale scale, std::stop_token token)
{
    // A new identifier makes the ticket of an earlier load stale, so that load can no longer
    // publish its columns, its message or the end of loading.
    customTimelineRequestID_ = QUuid::createUuid();
    RequestTicket ticket(this, &JoulemarksModel::customTimelineRequestID_);
    // Columns of another scale are never shown under this one.
    if (published_.customTimelineScale != scale)
        publish().customTimeline.clear();
    auto& state = publish();
    state.customTimelineScale = scale;
    state.customTimelineMessage.reset();
    state.customTimelineLoading = true;

    // Published only while this load is the newest and its scale is still the one asked for.
    auto isCurrent = [&] {
        return !token.stop_requested() && ticket.isCurrent() && published_.customTimelineScale == scale;
    };
    bool failed = false;
    std::optional<std::vector<BatteryTimelineColumn>> columns;
    std::shared_ptr<Actor<TelemetryStore>> store = store_;

    // With collection stopped this load does not open the history itself: it reports the history
    // as unavailable at once.
    if (!store && !collectionIsRunning_) {
        auto& unavailable = publish();
        unavailable.customTimeline.clear();
        unavailable.customTimelineMessage = std::string(historyUnavailableMessage);
    } else {
        if (!store) {
            // The sampling loop keeps the store it opens; this load only borrows it.
            try {
                store = co_await openStore();
            } catch (...) {
                failed = true;
            }
            // The model may have been destroyed during the wait. Its members, which isCurrent also
            // reads, may be touched only after this test.
            if (!ticket.owner())
                co_return;
            // Dropping the store skips the read when another load took over or collection stopped
            // while the history was opening.
            if (!failed && (!isCurrent() || !collectionIsRunning_))
                store.reset();
        }
        if (store) {
            Date now = Date::now();
            // A cancelled read sets neither the columns nor the failure, so neither result is
            // published for it below.
            try {
                columns = co_await store->run(
                    token, [=](TelemetryStore& history) { return history.batteryTimeline(scale, now); });
            } catch (const CancellationError&) {
            } catch (...) {
                failed = true;
            }
            if (!ticket.owner())
                co_return;
        }
        if (columns && isCurrent()) {
            auto& loaded = publish();
            loaded.customTimeline = std::move(*columns);
            if (!hasBatteryLevel(loaded.customTimeline))
                loaded.customTimelineMessage = std::string(noReadingsMessage);
        } else if (failed && isCurrent()) {
            auto& failure = publish();
            failure.customTimeline.clear();
            failure.customTimelineMessage = std::string(timelineFailedMessage);
        }
    }
    // Asks the ticket alone, not isCurrent: a load that was cancelled but is still the newest must
    // end the loading state too, since no other load will.
    if (ticket.isCurrent())
        publish().customTimelineLoading = false;
}

// Fits the interval into the last 30 days and makes it at least a minute long. Only a date that is
// not finite gives no range. Reversed times are repaired, not refused: a start of 12:00 with an
// end of 11:00 becomes 10:59 to 11:00.
std::optional<DateRange> JoulemarksModel::validatedCustomRange(Date start, Date end, Date now)
{
    for (Date date : {start, end, now}) {
        if (!std::isfinite(date.secondsSince1970()))
            return std::nullopt;
    }
    Date earliest = now - longestLookBack;
    // The end is settled first because the start is measured from it. Keeping it a minute above
    // the earliest date leaves room for the shortest interval: an end 40 days ago moves to one
    // minute after the 30-day limit, and the start lands on the limit.
    Date clampedEnd = later(earlier(end, now), earliest + shortestInterval);
    Date clampedStart = later(earlier(start, clampedEnd - shortestInterval), earliest);
    return DateRange {clampedStart, clampedEnd};
}

void JoulemarksModel::applyCustomRange(Date start, Date end)
{
    auto range = validatedCustomRange(start, end, Date::now());
    if (!range) {
        publish().bannerMessage = std::string(invalidRangeMessage);
        return;
    }
    clearBannerMessage(std::string(invalidRangeMessage));
    // Compares the clamped range. An end in the future is clamped to the present, so applying it
    // again later is a new range and refreshes.
    if (published_.window == AnalysisWindow::custom && published_.customRange == *range)
        return;
    // Published before the refresh, which compares the chosen window and range with the accepted
    // ones to decide whether to show a loading state.
    auto& state = publish();
    state.customRange = *range;
    state.window = AnalysisWindow::custom;
    clearSelectedDetails(true);
    refreshDashboard(rangeChangeDelay);
}

} // namespace jm
