#pragma once

#include "ui/main/AppRankingRow.h"
#include "ui/main/SystemEnergyRow.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace jm {

// The list's rows: System Energy, the section (header, controls and notes, shown by a widget of its
// own), then the applications. Rows are updated in place by key, so a refresh keeps the view's
// selection, focus and scroll position.
class SidebarListModel : public QAbstractListModel {
public:
    static constexpr int systemRow = 0;
    static constexpr int sectionRow = 1;
    static constexpr int firstAppRow = 2;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const SystemEnergyRow& system() const { return system_; }
    const AppRankingRow* appAt(int row) const;
    double now() const { return now_; }
    bool systemEnabled() const { return systemEnabled_; }
    // Whether the row is the one chosen. System Energy can be chosen while it is disabled (the
    // window failed to load), which a selection model cannot hold, so the rows keep it themselves.
    bool isChosen(int row) const;

    std::optional<int> rowOfKey(const std::string& key) const;

    // Brings the rows to `apps` in this order: rows that left are removed, new ones inserted, a new
    // order is a layout change that carries persistent indexes (selection, focus) along, and only
    // the rows whose contents changed are told so, so that the list redraws those alone. A row with
    // a current reading counts as changed when the uptime it is judged at moved. Returns whether any
    // row's height may have changed.
    bool update(SystemEnergyRow system, bool systemEnabled, std::vector<AppRankingRow> apps, double now);

private:
    void reindex();
    bool removeLeaving(const std::vector<AppRankingRow>& next);
    bool insertArriving(const std::vector<AppRankingRow>& next);
    // Takes the new order of the same rows, when it differs, as one layout change that redraws
    // the whole list; false when the order stayed.
    bool reorder(std::vector<AppRankingRow>& next);
    // Takes the rows, in the order shown, and then tells of each run of rows that changed.
    void emitChangedRows(std::vector<AppRankingRow> next, bool nowChanged);

    SystemEnergyRow system_;
    bool systemEnabled_ = true;
    std::vector<AppRankingRow> apps_;
    std::unordered_map<std::string, int> rowByKey_;
    double now_ = 0;
};

} // namespace jm
