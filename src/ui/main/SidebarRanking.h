#pragma once

#include "measurement/DashboardRecords.h"
#include "ui/main/ContentViewState.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

// What the sidebar's ranking computes from the model, as plain functions: which applications it
// lists and in which order, the notes it shows, the System Energy row's figures and where a move of
// the keyboard selection lands. Nothing here reads a clock: each caller passes the uptime once.

using EvidenceByKey = std::unordered_map<std::string, AppCurrentEvidence>;

// The search text without white space and line ends at either end. A text of spaces is empty.
std::string trimmedSearch(const std::string& appSearch);

// Whether an application's name matches a trimmed search text: locale-aware containment that
// ignores letter case and accents. Every name matches an empty text.
bool matchesSearch(const std::string& name, const std::string& trimmedText);

// An application's current Energy Impact reading at `now` for the Now order: none unless enhanced
// detail is ready and its evidence holds a reading at most 300 s old, not stamped after `now`.
std::optional<double> nowScore(
    const AppSummary& app, const EvidenceByKey& evidence, bool enhancedReady, double now);

// The Now order: a present reading before a missing one, the higher reading first; then the greater
// window share; then the key by canonical code-point order (upper case before lower case). A share
// that is not a number sorts after every number, so the order stays a strict ordering.
bool precedesInNowOrder(const AppSummary& lhs, const AppSummary& rhs, double now,
    const EvidenceByKey& evidence, bool enhancedReady);

// The applications the list shows: those of `apps` whose name matches the trimmed search, in the
// snapshot's own order, or, when `rankingOrder` is exactly "Now", sorted by the Now order at `now`.
// The pointers point into `apps`.
std::vector<const AppSummary*> rankedApps(const std::vector<AppSummary>& apps, const std::string& appSearch,
    const std::string& rankingOrder, const EvidenceByKey& evidence, bool enhancedReady, double now);

// Whether any application of the window (searched or not) has a current reading at `now`.
bool hasRecentNowScores(
    const std::vector<AppSummary>& apps, const EvidenceByKey& evidence, bool enhancedReady, double now);

// Whether the window holds an application estimated by an earlier attribution model (one whose CPU
// timings cannot be verified). False while the dashboard failed to load.
bool hasEarlierAppEstimates(const std::vector<AppSummary>& apps, bool dashboardFailed);

// The count at the right of the section header: "—" while the dashboard failed, "3 of 40" while a
// search is typed, else "40"; counts in the locale's integer format.
std::string sectionCountText(
    bool dashboardFailed, const std::string& appSearch, std::size_t rankedCount, std::size_t totalCount);

// The System Energy row's texts: "—", "—" and "Selected window unavailable" while the dashboard
// failed, else the snapshot's battery level, power and what the power covers.
struct SystemEnergyValues {
    std::string battery;
    std::string power;
    std::string powerScope;
    bool operator==(const SystemEnergyValues&) const = default;
};
SystemEnergyValues systemEnergyValues(const DashboardSnapshot& snapshot, bool dashboardFailed);

// Where an Up or Down key moves the list's selection: from the focused item (or, with no focused
// item, the selected application or the System Energy row) one step along System Energy followed by
// the ranked applications, stopping at either end. An item not in the list counts as the first.
enum class MoveDirection { up, down };
using SidebarItem = ContentViewState::SidebarItem;
SidebarItem moveTarget(MoveDirection direction, const std::optional<SidebarItem>& focused,
    const std::optional<std::string>& selectedAppKey, const std::vector<const AppSummary*>& ranked);

} // namespace jm
