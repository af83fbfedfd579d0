/*
 * Turns a vector of ProcessSummary into table cells for a Qt view and keeps the table steady
 * across refreshes. setProcesses alone changes rows_: it compares identities, made of pid and
 * start time, to choose between a full reset and an update in place with rows added at the end.
 * data turns away unanswered roles first, then hands the row to the helper for its column, and
 * most of the wording comes from ProcessEvidenceTexts. rowOf goes the other way, from an identity
 * key back to a row, so a selection can be found again after the rows have changed.
 */
#include "ui/detail/ProcessEvidenceModel.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/ProcessEvidenceTexts.h"

#include <algorithm>
#include <charconv>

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

// The counters' columns are figures read down the column, so their digits line up; the record's
// kind is a caption.
QFont cellFont(int column)
{
    if (column == ProcessEvidenceModel::record)
        return themeFont(TextStyle::caption);
    if (column == ProcessEvidenceModel::process)
        return themeFont(TextStyle::callout);
    return figureFont(TextStyle::callout);
}

// data asks this before it reads a row, so the other roles a view requests for each cell, such as
// decoration or alignment, cost a few comparisons. A role newly handled in a column helper must be
// added here too, or data returns an empty value before the helper is reached.
bool answersRole(int role)
{
    return role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole
        || role == Qt::FontRole || role == ProcessEvidenceModel::identityLineRole
        || role == ProcessEvidenceModel::identityKeyRole;
}

QVariant processData(const ProcessSummary& row, int role)
{
    QString name = displayedName(row.name);
    if (role == Qt::DisplayRole)
        return name;
    if (role == ProcessEvidenceModel::identityLineRole)
        return processIdentityLine(row);
    if (role == Qt::ToolTipRole)
        return plainToolTip(name + QLatin1Char('\n') + processIdentityLabel(row));
    if (role == Qt::AccessibleTextRole)
        return name + QStringLiteral(", ") + processIdentityLabel(row);
    return {};
}

QVariant cpuTimeData(const ProcessSummary& row, int role)
{
    if (role == Qt::DisplayRole)
        return processCpuTimeText(row);
    if (role == Qt::ToolTipRole)
        return plainToolTip(processCpuTimeCell(row).toolTip);
    if (role == Qt::AccessibleTextRole)
        return processCpuTimeCell(row).accessibleText;
    return {};
}

// Read and written bytes are shown as one sum. The tool tip role gets an empty value, so this
// column shows no tool tip.
QVariant diskTrafficData(const ProcessSummary& row, int role)
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    QString bytes = QString::fromStdString(byteCountLabel(diskTrafficBytes(row)));
    return role == Qt::DisplayRole ? bytes : QStringLiteral("Disk traffic: ") + bytes;
}

QVariant wakeupsData(const ProcessSummary& row, int role)
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    QString count = countText(row.wakeups);
    if (role == Qt::DisplayRole)
        return count;
    if (role == Qt::ToolTipRole)
        return plainToolTip(count);
    return QStringLiteral("Wakeups: ") + count;
}

QVariant recordData(const ProcessSummary& row, int role)
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    auto cell = processRecordCell(row);
    if (role == Qt::DisplayRole)
        return cell.text;
    if (role == Qt::ToolTipRole)
        return plainToolTip(cell.toolTip);
    // The spoken form is put together here because processRecordCell leaves its accessible text
    // empty.
    return QStringLiteral("Record: ") + cell.text;
}

} // namespace

ProcessEvidenceModel::Identity ProcessEvidenceModel::identityOf(const ProcessSummary& process)
{
    return {process.pid, process.startAbsoluteTime};
}

// True when the listed identities open the new list in the same order: listed A, B passes against
// A, B, C but not against B, A or A alone. The size test must come first, since this form of
// std::equal reads as many new rows as there are listed ones.
bool ProcessEvidenceModel::keepsListedRows(const std::vector<ProcessSummary>& processes) const
{
    return processes.size() >= rows_.size()
        && std::equal(rows_.begin(), rows_.end(), processes.begin(),
            [](const ProcessSummary& listed, const ProcessSummary& next) {
                return identityOf(listed) == identityOf(next);
            });
}

void ProcessEvidenceModel::setProcesses(std::vector<ProcessSummary> processes)
{
    // No rows are a prefix of any list, so without the empty test a first fill would be announced
    // as an append rather than a reset.
    if (rows_.empty() || !keepsListedRows(processes)) {
        beginResetModel();
        rows_ = std::move(processes);
        endResetModel();
        return;
    }
    // The listed rows stay in place: report the span whose values changed, then add the new page.
    std::size_t kept = rows_.size();
    // The optional tells "nothing changed" from "row 0 changed". If rows 3 and 7 differ, a single
    // dataChanged covers 3 to 7, unchanged rows between them included.
    std::optional<std::size_t> firstChanged;
    std::size_t lastChanged = 0;
    for (std::size_t row = 0; row < kept; ++row) {
        if (rows_[row] == processes[row])
            continue;
        // Moving single elements out leaves the size of the new list alone and touches only rows
        // below kept, so the tail to be appended is still whole.
        rows_[row] = std::move(processes[row]);
        if (!firstChanged)
            firstChanged = row;
        lastChanged = row;
    }
    if (firstChanged)
        emit dataChanged(index(int(*firstChanged), 0), index(int(lastChanged), numberOfColumns - 1));
    if (processes.size() > kept) {
        // Qt takes the last row as inclusive: 50 kept rows in a list of 80 announce rows 50 to 79.
        // The announcement has to come before rows_ grows and endInsertRows after it, or views
        // would work with a wrong row count.
        beginInsertRows({}, int(kept), int(processes.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(processes.begin() + std::ptrdiff_t(kept)),
            std::make_move_iterator(processes.end()));
        endInsertRows();
    }
}

std::optional<int> ProcessEvidenceModel::rowOf(const std::string& identityKey) const
{
    // The key is "pid:start"; a text that reads as the same numbers in another spelling is not it.
    Identity identity {};
    const char* first = identityKey.data();
    const char* last = first + identityKey.size();
    // from_chars accepts neither leading spaces nor a plus sign and reports a number too large for
    // the field as an error, so an empty key or an overflowing pid is refused. A bare "412" stops
    // at the end with no separator and is refused too.
    auto [colon, pidError] = std::from_chars(first, last, identity.pid);
    if (pidError != std::errc {} || colon == last || *colon != ':')
        return std::nullopt;
    auto [end, startError] = std::from_chars(colon + 1, last, identity.start);
    if (startError != std::errc {} || end != last)
        return std::nullopt;
    // A scan of two numbers a row costs microseconds for thousands of rows, less than keeping an
    // index up to date on every refresh. Should two rows share a key, the first one keeps it.
    auto found = std::find_if(
        rows_.begin(), rows_.end(), [&](const ProcessSummary& row) { return identityOf(row) == identity; });
    // "0412:9000" parses to the same numbers as "412:9000" and finds the same row; comparing the
    // row's own id text lets only the second through.
    if (found == rows_.end() || found->id() != identityKey)
        return std::nullopt;
    return int(found - rows_.begin());
}

// A valid parent is a cell, and the cells of a table have no children, so it reports zero rows;
// columnCount follows the same rule.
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
    if (!index.isValid() || index.row() >= int(rows_.size()) || !answersRole(role))
        return {};
    const ProcessSummary& row = rows_[std::size_t(index.row())];
    if (role == identityKeyRole)
        return QString::fromStdString(row.id());
    if (role == Qt::FontRole)
        return cellFont(index.column());

    switch (index.column()) {
    case process:
        return processData(row, role);
    case cpuTime:
        return cpuTimeData(row, role);
    case diskTraffic:
        return diskTrafficData(row, role);
    case wakeups:
        return wakeupsData(row, role);
    case record:
        return recordData(row, role);
    default:
        return {};
    }
}

} // namespace jm
