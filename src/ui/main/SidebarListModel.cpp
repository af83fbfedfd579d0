/*
 * Holds the sidebar's rows and turns each fresh set of readings into as few Qt model signals as it
 * can. `update` works in a fixed sequence: it drops rows whose keys left, appends rows whose keys
 * are new, then either takes the new order as one layout change or reports the runs of rows that
 * differ. The last step relies on the first two, after which `apps_` and the incoming rows hold
 * the same keys. `rowByKey_` mirrors the positions in `apps_` and is rebuilt whenever they shift.
 */
#include "ui/main/SidebarListModel.h"

#include "ui/common/TextLabel.h"

#include <unordered_set>

namespace jm {

int SidebarListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent gives 0. Rows 0 and 1 exist even with no
    // applications; three applications make 2 + 3 = 5 rows.
    return parent.isValid() ? 0 : firstAppRow + int(apps_.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const
{
    int row = index.row();
    if (role == Qt::AccessibleTextRole) {
        if (row == systemRow)
            return qs(system_.accessibilityText());
        if (const auto* app = appAt(row))
            return qs(app->accessibilityText(now_));
    } else if (role == Qt::AccessibleDescriptionRole) {
        if (row == systemRow)
            return QStringLiteral("Shows whole-Mac battery, power, forecast, and evidence");
        if (appAt(row))
            return QStringLiteral("Shows this application's process evidence");
    } else if (role == Qt::DisplayRole) {
        // What type-ahead and accessibility fall back on: the row's name.
        if (row == systemRow)
            return QStringLiteral("System Energy");
        if (const auto* app = appAt(row))
            return displayedName(app->app.name);
    }
    // The section row, a row out of range and any role not handled above end here with an invalid
    // QVariant.
    return {};
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const
{
    int row = index.row();
    if (row == systemRow)
        return systemEnabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsSelectable;
    if (row == sectionRow)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

const AppRankingRow* SidebarListModel::appAt(int row) const
{
    // Rows 0 and 1 give -2 and -1, so the lower bound is what makes the two fixed rows come back
    // as null. The pointer goes into `apps_` and must not be kept across an `update`.
    int index = row - firstAppRow;
    return index >= 0 && index < int(apps_.size()) ? &apps_[std::size_t(index)] : nullptr;
}

bool SidebarListModel::isChosen(int row) const
{
    if (row == systemRow)
        return system_.isSelected;
    const auto* app = appAt(row);
    return app && app->isSelected;
}

std::optional<int> SidebarListModel::rowOfKey(const std::string& key) const
{
    auto found = rowByKey_.find(key);
    if (found == rowByKey_.end())
        return std::nullopt;
    return found->second;
}

bool SidebarListModel::update(
    SystemEnergyRow system, bool systemEnabled, std::vector<AppRankingRow> apps, double now)
{
    // Compared before `system_` is overwritten. Only the scope text counts towards a new height; a
    // changed battery or power figure just redraws the row.
    bool systemHeightChanged = system.powerScope != system_.powerScope;
    bool systemChanged = system != system_ || systemEnabled != systemEnabled_;
    system_ = std::move(system);
    systemEnabled_ = systemEnabled;
    bool nowChanged = now != now_;
    now_ = now;
    bool membershipChanged = removeLeaving(apps);
    // `insertArriving` stands to the left of `||` so that it runs even when rows were removed. The
    // other way round, short-circuiting would skip the insertion.
    membershipChanged = insertArriving(apps) || membershipChanged;
    if (systemChanged)
        emit dataChanged(index(systemRow), index(systemRow));
    // `reorder` moves out of `apps` only when it returns true, so on false the rows are still
    // whole for `emitChangedRows`.
    if (!reorder(apps))
        emitChangedRows(std::move(apps), nowChanged);
    return systemHeightChanged || membershipChanged;
}

void SidebarListModel::reindex()
{
    rowByKey_.clear();
    for (std::size_t index = 0; index < apps_.size(); ++index)
        rowByKey_.emplace(apps_[index].app.key, firstAppRow + int(index));
}

bool SidebarListModel::removeLeaving(const std::vector<AppRankingRow>& next)
{
    std::unordered_set<std::string> staying;
    for (const auto& row : next)
        staying.insert(row.app.key);
    bool removed = false;
    // From the end, one contiguous run at a time.
    int index = int(apps_.size()) - 1;
    // Going backwards keeps the lower indexes valid while rows are erased. With A B C D where only
    // A and D stay, `last` becomes 2 and `first` 1, so B and C go in one removal of rows 3 to 4.
    while (index >= 0) {
        if (staying.count(apps_[std::size_t(index)].app.key)) {
            --index;
            continue;
        }
        int last = index;
        while (index >= 0 && !staying.count(apps_[std::size_t(index)].app.key))
            --index;
        int first = index + 1;
        beginRemoveRows({}, firstAppRow + first, firstAppRow + last);
        apps_.erase(apps_.begin() + first, apps_.begin() + last + 1);
        endRemoveRows();
        removed = true;
    }
    if (removed)
        reindex();
    return removed;
}

bool SidebarListModel::insertArriving(const std::vector<AppRankingRow>& next)
{
    std::vector<AppRankingRow> arriving;
    for (const auto& row : next)
        if (!rowByKey_.count(row.app.key))
            arriving.push_back(row);
    if (arriving.empty())
        return false;
    // New rows go to the end whatever their rank, and `reorder` moves them into place afterwards.
    // With 5 rows and 2 arriving, the inserted range is 5 to 6.
    int first = rowCount();
    beginInsertRows({}, first, first + int(arriving.size()) - 1);
    for (auto& row : arriving)
        apps_.push_back(std::move(row));
    endInsertRows();
    reindex();
    return true;
}

bool SidebarListModel::reorder(std::vector<AppRankingRow>& next)
{
    bool sameOrder = next.size() == apps_.size();
    for (std::size_t index = 0; sameOrder && index < next.size(); ++index)
        sameOrder = next[index].app.key == apps_[index].app.key;
    if (sameOrder)
        return false;
    emit layoutAboutToBeChanged();
    // The indexes and the keys behind them have to be read while `apps_` still holds the old
    // order. Fixed rows have no application, so they get a filler that keeps `keys` parallel to
    // `before`.
    QModelIndexList before = persistentIndexList();
    std::vector<std::string> keys;
    keys.reserve(before.size());
    for (const auto& index : before) {
        const auto* row = appAt(index.row());
        keys.push_back(row ? row->app.key : std::string());
    }
    apps_ = std::move(next);
    reindex();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        // The fixed rows never move, so their indexes carry over. For the others `at` finds a key
        // because rows that left were removed before this step.
        if (before[i].row() < firstAppRow)
            after.push_back(before[i]);
        else
            after.push_back(index(rowByKey_.at(keys[std::size_t(i)])));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
    // Screen readers hear of the rows' new contents too.
    emit dataChanged(index(firstAppRow), index(rowCount() - 1));
    return true;
}

void SidebarListModel::emitChangedRows(std::vector<AppRankingRow> next, bool nowChanged)
{
    // Needs `next` in the same order and size as `apps_`, which a false result from `reorder`
    // establishes. Changes at positions 0, 1 and 3 become the runs (2, 3) and (5, 5), so two
    // signals instead of three.
    std::vector<std::pair<int, int>> runs; // first and last row
    for (std::size_t at = 0; at < next.size(); ++at) {
        if (!(nowChanged && next[at].current) && next[at] == apps_[at])
            continue;
        int row = firstAppRow + int(at);
        if (!runs.empty() && runs.back().second == row - 1)
            runs.back().second = row;
        else
            runs.emplace_back(row, row);
    }
    // Stored before the first signal, because a view may read the rows again from inside it.
    apps_ = std::move(next);
    for (auto [first, last] : runs)
        emit dataChanged(index(first), index(last));
}

} // namespace jm
