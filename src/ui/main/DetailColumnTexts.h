#pragma once

#include "measurement/DashboardRecords.h"
#include "model/JoulemarksModel.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/Theme.h"

#include <optional>
#include <string>

namespace jm {

// The texts of the detail column's header and notices, as plain functions of what the model
// published, so that they are tested without a window.

// What the column reads of the model. The snapshot is the model's own, read while the column is
// shown and never kept.
struct DetailColumnInput {
    const DashboardSnapshot* dashboard = &DashboardSnapshot::empty();
    bool dashboardLoading = false;
    std::optional<std::string> dashboardMessage;
    std::optional<std::string> bannerMessage;
    std::optional<std::string> exportMessage;
    std::optional<std::string> enhancedMessage;
    std::optional<std::string> selectionNotice;
    CollectionState collectionState;
    AnalysisWindow window = AnalysisWindow::fifteenMinutes;
};

// One tinted notice: its sentence, symbol and tint.
struct Notice {
    std::string message;
    std::string symbol;
    ThemeColour tint = ThemeColour::blue;
    // What a screen reader hears, where it differs from the message: durations in words.
    std::string spoken = {};
    bool operator==(const Notice&) const = default;
};

// The banners above the content, in their fixed order: the collection banner (orange) or else the
// export outcome (green); the enhanced-detail message (blue); the selection notice (blue).
std::optional<Notice> firstBanner(const DetailColumnInput& input);
std::optional<Notice> enhancedBanner(const DetailColumnInput& input);
std::optional<Notice> selectionBanner(const DetailColumnInput& input);

// At most one notice about the window itself: collection paused or unavailable, the first
// readings, no recent reading, recording gaps, or little of the window observed.
std::optional<Notice> windowNotice(const DetailColumnInput& input);

// The failure view's description: the dashboard's message, unless the banner already says it.
std::string failureDescription(const DetailColumnInput& input);

// The shown range, "10:00–10:15" or "Mar 3, 10:00 PM–Mar 4, 10:00 AM": seconds only for a custom
// window whose bounds are not on whole minutes, dates only when the bounds fall on different days.
std::string windowRangeText(const DashboardSnapshot& dashboard, AnalysisWindow window);

// The observation coverage label, "Observed 42%", and its explanation.
std::string observationCoverageText(const DetailColumnInput& input);
// `duration` writes the observed time: compactly for the eye, in words for a screen reader.
std::string coverageExplanation(
    const DetailColumnInput& input, std::string (*duration)(double) = compactDuration);

// The window's span in seconds: range end minus range start.
double windowSpan(const DashboardSnapshot& dashboard);

} // namespace jm
