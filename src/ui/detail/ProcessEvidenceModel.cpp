#include "ui/detail/ProcessEvidenceModel.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/ProcessEvidenceTexts.h"

namespace jm {
namespace {

QString headingOf(int column)
{
    switch (column) {
    case ProcessEvidenceModel::process:
        return QStringLiteral("Process");
    case ProcessEvidenceModel::cpuTime:
        return QStringLiteral("CPU time");
    case ProcessEvidenceModel::diskTraffic:
        return QStringLiteral("Disk traffic");
    case ProcessEvidenceModel::wakeups:
        return QStringLiteral("Wakeups");
    case ProcessEvidenceModel::record:
        return QStringLiteral("Record");
    default:
        return {};
    }
}

bool sameKeysAtStart(const std::vector<std::string>& longer, const std::vector<std::string>& shorter)
{
    return longer.size() >= shorter.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

} // namespace

void ProcessEvidenceModel::setProcesses(std::vector<ProcessSummary> processes)
{
    std::vector<std::string> keys;
    keys.reserve(processes.size());
    for (const auto& row : processes)
        keys.push_back(row.id());

    if (!sameKeysAtStart(keys, keys_)) {
        beginResetModel();
        rows_ = std::move(processes);
        keys_ = std::move(keys);
        rebuildIndex();
        endResetModel();
        return;
    }
    // The listed rows stay in place: report the ones whose values changed, then add the new page.
    std::size_t kept = rows_.size();
    for (std::size_t row = 0; row < kept; ++row) {
        if (rows_[row] == processes[row])
            continue;
        rows_[row] = processes[row];
        emit dataChanged(index(int(row), 0), index(int(row), numberOfColumns - 1));
    }
    if (processes.size() > kept) {
        beginInsertRows({}, int(kept), int(processes.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(processes.begin() + std::ptrdiff_t(kept)),
            std::make_move_iterator(processes.end()));
        keys_ = std::move(keys);
        rebuildIndex();
        endInsertRows();
    }
}

std::optional<int> ProcessEvidenceModel::rowOf(const std::string& identityKey) const
{
    auto found = rowOfKey_.find(identityKey);
    return found == rowOfKey_.end() ? std::nullopt : std::optional(found->second);
}

void ProcessEvidenceModel::rebuildIndex()
{
    rowOfKey_.clear();
    rowOfKey_.reserve(keys_.size());
    // Should two rows share a key, the first one keeps it.
    for (std::size_t row = 0; row < keys_.size(); ++row)
        rowOfKey_.emplace(keys_[row], int(row));
}

int ProcessEvidenceModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int ProcessEvidenceModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(numberOfColumns);
}

Qt::ItemFlags ProcessEvidenceModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant ProcessEvidenceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return headingOf(section);
    return {};
}

QVariant ProcessEvidenceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const ProcessSummary& row = rows_[std::size_t(index.row())];
    if (role == identityKeyRole)
        return QString::fromStdString(keys_[std::size_t(index.row())]);

    switch (index.column()) {
    case process: {
        QString name = QString::fromStdString(row.name);
        if (role == Qt::DisplayRole)
            return name;
        if (role == identityLineRole)
            return processIdentityLine(row);
        if (role == Qt::ToolTipRole)
            return plainToolTip(name + QLatin1Char('\n') + processIdentityLabel(row));
        if (role == Qt::AccessibleTextRole)
            return name + QStringLiteral(", ") + processIdentityLabel(row);
        return {};
    }
    case cpuTime: {
        auto cell = processCpuTimeCell(row);
        if (role == Qt::DisplayRole)
            return cell.text;
        if (role == Qt::ToolTipRole)
            return plainToolTip(cell.toolTip);
        if (role == Qt::AccessibleTextRole)
            return cell.accessibleText;
        return {};
    }
    case diskTraffic: {
        QString bytes = QString::fromStdString(byteCountLabel(diskTrafficBytes(row)));
        if (role == Qt::DisplayRole)
            return bytes;
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("Disk traffic: ") + bytes;
        return {};
    }
    case wakeups: {
        QString count = countText(row.wakeups);
        if (role == Qt::DisplayRole)
            return count;
        if (role == Qt::ToolTipRole)
            return plainToolTip(count);
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("Wakeups: ") + count;
        return {};
    }
    case record: {
        auto cell = processRecordCell(row);
        if (role == Qt::DisplayRole)
            return cell.text;
        if (role == Qt::ToolTipRole)
            return plainToolTip(cell.toolTip);
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("Record: ") + cell.text;
        return {};
    }
    default:
        return {};
    }
}

} // namespace jm
