/*
 * Works out which applications the sidebar lists, in which order, and the wording of its count and
 * System Energy figures, keeping no state between calls. `nowScore` alone decides whether a
 * reading counts, so the sort and the check for recent scores agree. The Now order is spelled out
 * twice, in `precedesInNowOrder` for a single pair and in the comparator of `rankedApps`, which
 * uses values fetched beforehand; a change to one belongs in the other too. `moveTarget` steps
 * through a ranked list such as `rankedApps` returns.
 */
#include "ui/main/SidebarRanking.h"

#include "base/CanonicalText.h"
#include "base/LocaleSearch.h"
#include "ui/common/DisplayFormatters.h"
#include "ui/common/WholeMacReadings.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace jm {
namespace {

// A share as a sort key: a share that is not a number ranks below every number.
double shareRank(double share)
{
    // NaN is neither greater than, less than nor equal to anything, so compared directly it would
    // give std::sort contradictory answers. As negative infinity, two such shares tie and the key
    // decides.
    return std::isnan(share) ? -HUGE_VAL : share;
}

int compareNowScores(std::optional<double> lhs, std::optional<double> rhs)
{
    // A negative result means `lhs` is listed first, which here is the higher score. A reading of
    // 0 still beats a missing one, and two missing ones tie.
    if (lhs.has_value() != rhs.has_value())
        return lhs ? -1 : 1;
    if (lhs && *lhs != *rhs)
        return *lhs > *rhs ? -1 : 1;
    return 0;
}

int compareShares(double lhs, double rhs)
{
    double a = shareRank(lhs);
    double b = shareRank(rhs);
    if (a != b)
        return a > b ? -1 : 1;
    return 0;
}

} // namespace

std::string trimmedSearch(const std::string& appSearch)
{
    return QString::fromStdString(appSearch).trimmed().toStdString();
}

bool matchesSearch(const std::string& name, const std::string& trimmedText)
{
    return trimmedText.empty() || localizedStandardContains(name, trimmedText);
}

std::optional<double> nowScore(
    const AppSummary& app, const EvidenceByKey& evidence, bool enhancedReady, double now)
{
    // Evidence may still be in the map while enhanced detail is not ready; this check keeps it out
    // of the ranking.
    if (!enhancedReady)
        return std::nullopt;
    auto found = evidence.find(app.key);
    if (found == evidence.end())
        return std::nullopt;
    return found->second.energyImpactAt(now);
}

bool precedesInNowOrder(const AppSummary& lhs, const AppSummary& rhs, double now,
    const EvidenceByKey& evidence, bool enhancedReady)
{
    // A nonzero result settles the order; zero falls through to the next criterion.
    if (int order = compareNowScores(
            nowScore(lhs, evidence, enhancedReady, now), nowScore(rhs, evidence, enhancedReady, now)))
        return order < 0;
    if (int order = compareShares(lhs.attributedShare, rhs.attributedShare))
        return order < 0;
    // Equal keys must not precede each other. Answering here also avoids building two decomposed
    // strings.
    if (lhs.key == rhs.key)
        return false;
    return canonicalDecomposition(lhs.key) < canonicalDecomposition(rhs.key);
}

std::vector<const AppSummary*> rankedApps(const std::vector<AppSummary>& apps, const std::string& appSearch,
    const std::string& rankingOrder, const EvidenceByKey& evidence, bool enhancedReady, double now)
{
    std::string text = trimmedSearch(appSearch);
    std::vector<const AppSummary*> kept;
    kept.reserve(apps.size());
    for (const auto& app : apps)
        if (matchesSearch(app.name, text))
            kept.push_back(&app);
    // Any other value of `rankingOrder` leaves the filtered applications in the order of `apps`.
    if (rankingOrder != "Now")
        return kept;

    // Each row's reading and canonical key once, not once per comparison.
    struct Ranked {
        const AppSummary* app;
        std::optional<double> score;
        std::string canonicalKey;
    };
    std::vector<Ranked> rows;
    rows.reserve(kept.size());
    for (const auto* app : kept)
        rows.push_back({app, nowScore(*app, evidence, enhancedReady, now), canonicalDecomposition(app->key)});
    // std::sort is not stable, so the key as last criterion is what keeps tied rows from trading
    // places between refreshes. Scores of 5, none and none with shares 0.1, 0.2 and 0.4 give the
    // order 0.1, 0.4, 0.2 by share: the reading wins first, then the larger share.
    std::sort(rows.begin(), rows.end(), [](const Ranked& a, const Ranked& b) {
        if (int order = compareNowScores(a.score, b.score))
            return order < 0;
        if (int order = compareShares(a.app->attributedShare, b.app->attributedShare))
            return order < 0;
        return a.canonicalKey < b.canonicalKey;
    });
    for (std::size_t index = 0; index < rows.size(); ++index)
        kept[index] = rows[index].app;
    return kept;
}

bool hasRecentNowScores(
    const std::vector<AppSummary>& apps, const EvidenceByKey& evidence, bool enhancedReady, double now)
{
    if (!enhancedReady)
        return false;
    return std::any_of(apps.begin(), apps.end(),
        [&](const AppSummary& app) { return nowScore(app, evidence, enhancedReady, now).has_value(); });
}

bool hasEarlierAppEstimates(const std::vector<AppSummary>& apps, bool dashboardFailed)
{
    if (dashboardFailed)
        return false;
    return std::any_of(
        apps.begin(), apps.end(), [](const AppSummary& app) { return !app.hasVerifiedCPUTime(); });
}

std::string sectionCountText(
    bool dashboardFailed, const std::string& appSearch, std::size_t rankedCount, std::size_t totalCount)
{
    if (dashboardFailed)
        return std::string(emDash);
    // Tests the trimmed text, as the ranking does, so a search of spaces shows the total alone.
    if (trimmedSearch(appSearch).empty())
        return integerText(std::int64_t(totalCount));
    return integerText(std::int64_t(rankedCount)) + " of " + integerText(std::int64_t(totalCount));
}

SystemEnergyValues systemEnergyValues(const DashboardSnapshot& snapshot, bool dashboardFailed)
{
    if (dashboardFailed)
        return {std::string(emDash), std::string(emDash), "Selected window unavailable"};
    return {batteryText(snapshot), powerText(snapshot), powerScopeText(snapshot)};
}

SidebarItem moveTarget(MoveDirection direction, const std::optional<SidebarItem>& focused,
    const std::optional<std::string>& selectedAppKey, const std::vector<const AppSummary*>& ranked)
{
    SidebarItem current = focused ? *focused
        : selectedAppKey          ? SidebarItem::application(*selectedAppKey)
                                  : SidebarItem::system();
    // Position 0 is System Energy; application i sits at i + 1.
    std::size_t position = 0;
    // A key that is not in `ranked` leaves `position` at 0, so Down goes to the first application
    // and Up stays on System Energy.
    if (current.appKey) {
        for (std::size_t index = 0; index < ranked.size(); ++index) {
            if (ranked[index]->key == *current.appKey) {
                position = index + 1;
                break;
            }
        }
    }
    std::size_t last = ranked.size();
    // With three applications `last` is 3, and Down from 3 gives min(4, 3) = 3. Positions are
    // unsigned, so Up has to test for 0 before subtracting or it would wrap round. With no
    // applications both directions give System Energy.
    std::size_t target = direction == MoveDirection::down ? std::min(position + 1, last)
                                                          : (position == 0 ? 0 : position - 1);
    return target == 0 ? SidebarItem::system() : SidebarItem::application(ranked[target - 1]->key);
}

} // namespace jm
