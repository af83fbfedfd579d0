#pragma once

#include "measurement/DashboardRecords.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jm {

// The retained process lifetimes as table rows, in the order the history delivered them; nothing
// here sorts. A refresh that keeps the listed rows and appends a page inserts only the new rows, and
// one that keeps the same rows only reports the span of rows that changed, so the view keeps its
// scroll position, selection and current row; any other list resets the table. A cell's texts are
// made only when the view asks for that very role, since the view draws thousands of rows by
// scrolling and the spoken forms cost a locale format each.
class ProcessEvidenceModel : public QAbstractTableModel {
public:
    enum Column { process, cpuTime, diskTraffic, wakeups, record, numberOfColumns };
    enum Role {
        identityLineRole = Qt::UserRole + 1, // the process cell's second line
        identityKeyRole, // "pid:start"
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setProcesses(std::vector<ProcessSummary> processes);
    const std::vector<ProcessSummary>& processes() const { return rows_; }
    // The row of an identity key, if it is listed.
    std::optional<int> rowOf(const std::string& identityKey) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // A row's identity as numbers: comparing these costs no text per row.
    struct Identity {
        std::int32_t pid;
        std::uint64_t start;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const ProcessSummary& process);
    bool keepsListedRows(const std::vector<ProcessSummary>& processes) const;

    std::vector<ProcessSummary> rows_;
};

} // namespace jm
