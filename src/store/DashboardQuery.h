#pragma once

// The read side the main window needs for one selected window: the concrete range of an analysis
// window, and the dashboard snapshot assembled from several range reads in one read transaction,
// so that every figure sees the same state of the history. Also the smaller reads the snapshot and
// the model use on their own.
//
// Every read raises `TelemetryStoreError::operationFailed` with its own phrase (given below) and
// the cancellation error when the task is cancelled; none writes to the history.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "measurement/EnhancedRecords.h"
#include "measurement/Records.h"
#include "store/Database.h"

#include <cstdint>
#include <optional>

namespace jm {

// The whole machine over a range, from the saved intervals that overlap it.
struct SystemSummary {
    // Selected intervals with a positive share of their duration inside the range.
    std::int64_t sampleCount = 0;
    // Overlap-weighted means of the stored share and of the readable-process ratio, within 0...1.
    double attributedShare = 0;
    double unallocatedShare = 1;
    double completeness = 0;
    // The newest battery state stored in the range.
    BatterySnapshot battery;
    std::int64_t gaps = 0;
    // The end of the newest selected interval that ends no later than the range end.
    std::optional<Date> latestSampleAt;
    // Seconds of the range covered by saved intervals, never more than its length.
    double observedSeconds = 0;

    // No samples, an unavailable battery with the Low Power Mode setting of its first use; built
    // once per process.
    static const SystemSummary& empty();
};

// The capture count of a range and its newest enhanced capture, decoded.
struct EnhancedHistory {
    std::int64_t count = 0;
    std::optional<EnhancedTelemetrySnapshot> latest;
};

// The concrete range of a window at `now`. A fixed window ends at now and has its own length
// (custom without a range: 30 minutes). A custom range is cut to the last 30 days and at now, and
// widened backwards to at least 60 s. The battery session starts at the most recently recorded
// boundary event not after now, else at the beginning of the earliest retained interval, else at
// now. Raises "read the current battery session" and "read the earliest retained sample".
DateRange analysisRange(
    Database& database, AnalysisWindow window, const std::optional<DateRange>& customRange, Date now);

// Raises "read system history", and the phrases of the battery and gap reads.
SystemSummary systemSummary(Database& database, Date start, Date end);

// The newest stored battery state with a timestamp in start...end; an unavailable state (with the
// current Low Power Mode setting) when there is none. Raises "read the latest battery state".
BatterySnapshot latestBatteryState(Database& database, Date start, Date end);

// Recording gaps in start...end: the distinct samples that first follow a gap event of the range.
// Several events before one sample are one gap; an event after the newest sample is none.
// Raises "count history gaps".
std::int64_t countHistoryGaps(Database& database, Date start, Date end);

// Only the newest payload is decoded. Raises "count enhanced history", "validate enhanced
// history" and "read enhanced history".
EnhancedHistory enhancedHistory(Database& database, Date start, Date end);

// The newest saved reading, when it was stamped with the monotonic clock and its time is usable;
// the sampling engine resumes from it. Raises "read the latest saved reading".
std::optional<RecordedState> latestSavedReading(Database& database);

// The snapshot of a window, assuming valid dates and an open read transaction.
DashboardSnapshot buildDashboardSnapshot(
    Database& database, AnalysisWindow window, const std::optional<DateRange>& customRange, Date now);

} // namespace jm
