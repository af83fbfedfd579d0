#pragma once

// What the application detail view drills into over the selected range: the retained evidence of
// each process instance (a PID with its start time, so a reused PID stays apart), in pages with
// the total number of instances, and the application's activity in 120 equal time buckets. Work
// is weighted by how much of each saved interval lies inside the range, and every statement is
// driven from the range's samples, so a short drill-down never scans a long history.
//
// Failures raise `TelemetryStoreError::operationFailed` with the phrases given below; a cancelled
// task raises the cancellation error.

#include "base/Date.h"
#include "measurement/DashboardRecords.h"
#include "store/Database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jm {

// A page never holds more rows than this; larger requests are fetched page by page.
inline constexpr std::int64_t largestProcessEvidencePage = 5000;
inline constexpr int activityBucketCount = 120;

// One detail request: the wanted process rows, the application's instance count over the range,
// and its activity history, all from one state of the history.
struct ProcessEvidenceDetails {
    std::vector<ProcessSummary> items;
    std::int64_t totalCount = 0;
    std::vector<AppActivityPoint> activity;
    bool operator==(const ProcessEvidenceDetails&) const = default;
};

// One page of the application's process instances in start...end, the weightiest evidence first,
// with the total count of instances. A limit below 1 counts as 1 and above 5000 as 5000; a negative
// offset as 0. CPU time decides the order only where it is verified. Raises "read a valid history
// range" before any statement, then "count process evidence", "read process evidence", "validate
// process history identifiers" and "validate private history values". Joins the caller's read
// transaction, else runs in its own.
ProcessSummaryPage processEvidence(Database& database, const std::string& appKey, Date start, Date end,
    std::int64_t limit, std::int64_t offset);

// The page's read, assuming a valid range and an open read transaction.
ProcessSummaryPage readProcessEvidence(Database& database, const std::string& appKey, Date start, Date end,
    std::int64_t limit, std::int64_t offset);

// Up to `limit` rows (at least 1) from `offset` on, gathered in pages of at most 5000 when more are
// wanted, and the activity history of the same application and range. Callers run it inside one
// read transaction so that every part sees the same history.
ProcessEvidenceDetails processEvidencePage(Database& database, const std::string& appKey, Date start,
    Date end, std::int64_t limit, std::int64_t offset);

// The application's CPU, disk and wakeup rates in 120 equal buckets of start...end, in time order.
// Buckets without any saved interval make no point: an unobserved stretch is never shown as idle.
// CPU percent is absent where a contributing sample's CPU time is not verified. Empty for a range
// of zero length. Raises "read a valid history range" before any statement, then "read application
// activity history", "validate private history values", "validate application history timing"
// and "validate application activity totals".
std::vector<AppActivityPoint> appActivityHistory(
    Database& database, const std::string& appKey, Date start, Date end);

// The activity read, assuming a valid range of positive length and an open read transaction.
std::vector<AppActivityPoint> readAppActivityHistory(
    Database& database, const std::string& appKey, Date start, Date end);

} // namespace jm
