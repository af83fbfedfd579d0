#pragma once

// The CSV application summary: a fixed 37-column header, one row per application and one row for
// the unallocated remainder. UTF-8 without a byte-order mark; every line ends with a line feed.

#include "measurement/DashboardRecords.h"

#include <string>
#include <string_view>
#include <vector>

namespace jm {

inline constexpr std::string_view csvExportHeader
    = "name,bundle_identifier,attributed_share,confidence,dominant_driver,energy_counter_delta_nj,cpu_"
      "seconds,"
      "wakeups,disk_read_bytes,disk_written_bytes,running_in_window_seconds,foreground_use_seconds,"
      "presence_observation_seconds,detected_activity_seconds,peak_process_count,prevents_sleep,"
      "apple_energy_impact,powermetrics_cpu_seconds,gpu_seconds,network_received_bytes,network_sent_bytes,"
      "qos_background_ns,qos_utility_ns,qos_user_initiated_ns,qos_user_interactive_ns,peak_enhanced_records,"
      "record_type,app_key,range_start,range_end,latest_sample,observed_interval_seconds,time_coverage,"
      "confidence_score,attribution_model_version,source,measurement_notice";

// A text field as written to the CSV: always quoted, inner quotes doubled, and an apostrophe put in
// front when the text would otherwise start a spreadsheet formula: its first character, or its
// first after leading Unicode white space and control characters (U+00A0 and U+200B included), is
// one of = + - @ tab, carriage return or line feed. Invalid UTF-8 becomes U+FFFD.
std::string csvField(std::string_view text);

// The five columns every row repeats, already formatted: range start, range end, latest sample,
// observed seconds and time coverage.
struct CsvWindowColumns {
    std::string rangeStart;
    std::string rangeEnd;
    std::string latestSample;
    std::string observedSeconds;
    std::string timeCoverage;
};

CsvWindowColumns csvWindowColumns(const DashboardSnapshot& snapshot, double coverage);

// One application's line, without its line feed. `notice` closes the line; a row whose CPU time is
// not verified adds a space and `unavailableCPUText` to it and leaves cpu_seconds empty.
std::string exportApplicationCSVRows(const AppSummary& app, const CsvWindowColumns& window,
    std::string_view notice, std::string_view unavailableCPUText);

// The whole summary, from the snapshot and the values the JSON report shares with it.
std::string exportReportCSV(
    const DashboardSnapshot& snapshot, const std::vector<int>& historicalVersions, double coverage);

} // namespace jm
