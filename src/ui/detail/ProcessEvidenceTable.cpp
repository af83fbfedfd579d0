/*
 * Builds the widget that lists retained processes and keeps the table, the paging footer and the
 * detail panel in step. Data enters through show, which fills the model, puts the selection back
 * and refills the detail. A row picked in the view passes through userSelectionChanged to
 * selected_, the detail and onSelectProcess, while setSelectedProcessID brings a choice in from
 * outside. selected_ holds a key rather than a row number, so it survives a reordered list, and
 * applyingSelection_ marks selection changes made by the code itself so that they are not reported
 * as the user's.
 */
#include "ui/detail/ProcessEvidenceTable.h"

#include "ui/common/AccessibleControls.h"

#include "ui/common/DisplayFormatters.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/ProcessEvidenceDetail.h"
#include "ui/detail/ProcessEvidenceModel.h"
#include "ui/detail/ProcessEvidenceTexts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace jm {
namespace {

constexpr int blockHeight = 270;
// The narrow table gives up height for the hint below it: 270 for the block less 228 for the table
// and 4 of spacing leaves 38 points for the hint. Raising one of these heights means checking that
// sum, as the block does not grow.
constexpr int narrowTableHeight = 228;
constexpr int tableHeight = 250;
constexpr int narrowBelow = 650;
// Used both as the delegate's size hint and as the fixed section size of the vertical header; the
// two lines of a process cell are centred within it.
constexpr int rowHeight = 38;

// ideal is the starting width, while minimum and maximum bound what a drag of the header can do.
// For the process column, minimum is also the floor that layoutTable applies.
struct ColumnWidths {
    int minimum;
    int ideal;
    int maximum; // 0: none
};
// Indexed by column number, so the entries must stay in the order of ProcessEvidenceModel::Column.
// The first has no maximum because the process column takes up the spare width.
constexpr std::array<ColumnWidths, ProcessEvidenceModel::numberOfColumns> columnWidths {{
    {170, 210, 0},
    {85, 95, 120},
    {85, 95, 140},
    {80, 90, 180},
    {80, 100, 140},
}};

// Paints every cell itself, so a row costs two text draws and no widget: the process cell as the
// name (shortened in the middle) over its identity line, the figures in the callout style, the
// record status in the caption style.
class ProcessEvidenceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view's option already carries the selection and the alternating row; of the item's
        // style roles only the font is the model's.
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

        // On a selected row both text colours become the highlight's own text colour, since the
        // usual label colours are not chosen for that background.
        bool selected = option.state & QStyle::State_Selected;
        QColor primary
            = selected ? option.palette.color(QPalette::HighlightedText) : themeColour(ThemeColour::label);
        QColor secondary = selected ? option.palette.color(QPalette::HighlightedText)
                                    : themeColour(ThemeColour::secondaryLabel);
        QRect area = option.rect.adjusted(8, 0, -8, 0);
        QString text = index.data(Qt::DisplayRole).toString();
        // The view paints its other cells with this same painter, so the font and pen set below
        // must be undone before returning.
        painter->save();
        if (index.column() == ProcessEvidenceModel::process) {
            QFont nameFont = themeFont(TextStyle::callout);
            QFont lineFont = themeFont(TextStyle::caption2);
            QFontMetrics nameMetrics(nameFont);
            QFontMetrics lineMetrics(lineFont);
            int top = area.top() + (area.height() - nameMetrics.height() - 2 - lineMetrics.height()) / 2;
            painter->setFont(nameFont);
            painter->setPen(primary);
            painter->drawText(QRect(area.left(), top, area.width(), nameMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                nameMetrics.elidedText(text, Qt::ElideMiddle, area.width()));
            painter->setFont(lineFont);
            painter->setPen(secondary);
            QString line = index.data(ProcessEvidenceModel::identityLineRole).toString();
            painter->drawText(
                QRect(area.left(), top + nameMetrics.height() + 2, area.width(), lineMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                lineMetrics.elidedText(line, Qt::ElideRight, area.width()));
        } else {
            bool isRecord = index.column() == ProcessEvidenceModel::record;
            // The model chooses the font by column here. The process cell does without that role
            // because it needs two fonts for its two lines.
            QFont font = qvariant_cast<QFont>(index.data(Qt::FontRole));
            painter->setFont(font);
            painter->setPen(isRecord ? secondary : primary);
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(font).elidedText(text, Qt::ElideRight, area.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {100, rowHeight};
    }
};

// A table of fixed height whose alternating row backgrounds run on below the last row, so that a
// few rows read as the top of the table rather than as rows over empty space.
class StripedTableView : public QTableView {
protected:
    // The base class paints the real rows first, then this fills the space under them. The parity
    // carries on from the last row: with three unscrolled rows of 38, the fill starts at 114,
    // stripes row 3, skips row 4 and stripes row 5 at 190.
    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        int rows = model() ? model()->rowCount() : 0;
        int step = verticalHeader()->defaultSectionSize();
        // rowHeight here is QTableView's method, which hides the constant of the same name inside
        // this class. The position is relative to the viewport, so it already allows for
        // scrolling.
        int top = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0;
        // A step of zero would never move top forward and the loop below would not end.
        if (!alternatingRowColors() || step <= 0 || top >= viewport()->height())
            return;
        QPainter painter(viewport());
        const QBrush& alternate = palette().brush(QPalette::AlternateBase);
        for (int row = rows; top < viewport()->height(); ++row, top += step) {
            if (row % 2 == 1)
                painter.fillRect(QRect(0, top, viewport()->width(), step), alternate);
        }
    }
};

QString integer(std::int64_t value)
{
    return QString::fromStdString(integerText(value));
}

} // namespace

ProcessEvidenceTable::ProcessEvidenceTable(QWidget* parent)
    : QWidget(parent)
    , empty_(new QWidget)
    , emptyText_(new TextLabel({}, TextStyle::callout, ThemeColour::secondaryLabel))
    , rows_(new QWidget)
    , block_(new QWidget)
    , view_(new StripedTableView)
    , model_(new ProcessEvidenceModel(this))
    , narrowHint_(new TextLabel(QStringLiteral("Scroll sideways to see all columns"), TextStyle::caption,
          ThemeColour::secondaryLabel))
    , recordCount_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , loadMore_(new QPushButton)
    , loadingMore_(new QProgressBar)
    , loadMoreText_(new QLabel)
    , detail_(new ProcessEvidenceDetail)
    , caption_(
          new TextLabel(QStringLiteral("CPU, disk and wakeups cover retained standard intervals. Relative "
                                       "impact, GPU and network details in the selected row come from brief "
                                       "enhanced captures."),
              TextStyle::caption, ThemeColour::secondaryLabel))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);

    auto* emptyRow = new QHBoxLayout(empty_);
    emptyRow->setContentsMargins(0, 18, 0, 18);
    emptyRow->setSpacing(6);
    emptyRow->addWidget(new SymbolView("square.3.layers.3d", ThemeColour::secondaryLabel, 14));
    emptyText_->setWrapping(true);
    emptyRow->addWidget(emptyText_, 1);
    column->addWidget(empty_);

    auto* rowsColumn = new QVBoxLayout(rows_);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(10);
    auto* intro
        = new TextLabel(QStringLiteral("Select a row for its identity and full measurements. Supporting "
                                       "processes and retained work from ended processes stay grouped with "
                                       "this app."),
            TextStyle::callout, ThemeColour::secondaryLabel);
    intro->setWrapping(true);
    rowsColumn->addWidget(intro);

    // This has to run before the connection to selectionModel below, because setModel is what
    // gives the view the selection model for these rows. Setting a model again later would replace
    // it and lose the connection.
    buildTableBlock();
    rowsColumn->addWidget(block_);
    block_->installEventFilter(this);
    view_->installEventFilter(this);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &ProcessEvidenceTable::userSelectionChanged);

    rowsColumn->addLayout(buildPagingFooter());

    detail_->hide();
    // The callback is looked up when the signal arrives, so an owner may assign it after
    // construction or leave it empty. The load button and the selection follow the same pattern.
    connect(detail_, &ProcessEvidenceDetail::showsMoreCountersChanged, this, [this](bool shows) {
        if (onShowsFullProcessCountersChanged)
            onShowsFullProcessCountersChanged(shows);
    });
    rowsColumn->addWidget(detail_);
    caption_->setWrapping(true);
    rowsColumn->addWidget(caption_);
    column->addWidget(rows_);
    column->addStretch(1);

    // Puts the widgets into the empty state before any data arrives. It must stay last, since it
    // touches the view, footer, detail and caption built above.
    show(Input {});
}

// The table and the hint below it, in a block of fixed height.
void ProcessEvidenceTable::buildTableBlock()
{
    block_->setFixedHeight(blockHeight);
    block_->setAccessibleName(QStringLiteral("Retained processes and helpers"));
    block_->setAccessibleDescription(QStringLiteral(
        "Select a process to inspect all of its measurements and identity. Arrow keys move between rows."));
    auto* blockColumn = new QVBoxLayout(block_);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(4);
    // The header has no sections until a model with columns is set, so this comes before the loop
    // that sizes them.
    view_->setModel(model_);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    view_->setItemDelegate(new ProcessEvidenceDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSortingEnabled(false);
    view_->setAlternatingRowColors(true);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    // Lets Tab leave the table for the next control instead of stepping from cell to cell.
    view_->setTabKeyNavigation(false);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A scroll bar that is always present keeps the usable width the same for few rows and many,
    // and layoutTable subtracts its width without asking whether it shows.
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(columnWidths[0].minimum / 2);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFont(themeFont(TextStyle::caption, Weight::medium));
    for (int section = 0; section < ProcessEvidenceModel::numberOfColumns; ++section) {
        header->setSectionResizeMode(section, QHeaderView::Interactive);
        header->resizeSection(section, columnWidths[std::size_t(section)].ideal);
    }
    // Columns resize by hand within their limits.
    connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
        const auto& limits = columnWidths[std::size_t(section)];
        int bounded = std::max(size, limits.minimum);
        if (limits.maximum > 0)
            bounded = std::min(bounded, limits.maximum);
        if (bounded != size)
            header->resizeSection(section, bounded);
    });
    view_->setAccessibleName(QStringLiteral("Retained processes and helpers"));
    view_->setAccessibleDescription(block_->accessibleDescription());
    blockColumn->addWidget(view_);
    narrowHint_->setWrapping(true);
    blockColumn->addWidget(narrowHint_);
    blockColumn->addStretch(1);
}

// The count of retained records and the button that loads more.
QHBoxLayout* ProcessEvidenceTable::buildPagingFooter()
{
    auto* footer = new QHBoxLayout;
    recordCount_->setFigureStyle(TextStyle::caption);
    footer->addWidget(recordCount_);
    footer->addStretch(1);
    footer->addSpacing(8);
    // The button has no text of its own: a progress bar and a label sit in a layout inside it, so
    // its caption, width and accessible name are all set separately in show.
    auto* buttonRow = new QHBoxLayout(loadMore_);
    buttonRow->setContentsMargins(12, 4, 12, 4);
    buttonRow->setSpacing(6);
    // An equal minimum and maximum of zero makes Qt show a busy bar with no percentage.
    loadingMore_->setRange(0, 0);
    loadingMore_->setTextVisible(false);
    loadingMore_->setFixedSize(28, 6);
    buttonRow->addWidget(loadingMore_, 0, Qt::AlignVCenter);
    loadMoreText_->setTextFormat(Qt::PlainText);
    loadMoreText_->setFont(themeFont(TextStyle::body));
    // Without this the label would be the widget under the pointer, in place of the button around
    // it.
    loadMoreText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(loadMoreText_, 0, Qt::AlignVCenter);
    loadMore_->setMinimumHeight(32);
    setButtonStyle(loadMore_, ButtonStyle::glass);
    connect(loadMore_, &QPushButton::clicked, this, [this] {
        if (onLoadMore)
            onLoadMore();
    });
    footer->addWidget(loadMore_);
    return footer;
}

void ProcessEvidenceTable::show(Input input)
{
    // Counted before the rows are moved into the model, because input.processes can't be relied on
    // after that.
    auto listed = std::int64_t(input.processes.size());
    bool hasRows = listed > 0;
    empty_->setVisible(!hasRows);
    rows_->setVisible(hasRows);
    // Loading wins over failure, so a retry after a failed load reads as loading. The text is kept
    // up to date even while rows are listed and the empty state is hidden.
    if (input.detailsLoading)
        emptyText_->setTextIfChanged(QStringLiteral("Loading process evidence…"));
    else if (!input.detailsFailed)
        emptyText_->setTextIfChanged(QStringLiteral("No retained process work in this window"));
    else
        emptyText_->setTextIfChanged(QStringLiteral("Process evidence could not be loaded."));

    // A reset or a removed row can drop the view's selection. With the flag set,
    // userSelectionChanged ignores that, and selected_ keeps its key for refreshSelection to look
    // up in the new rows.
    applyingSelection_ = true;
    model_->setProcesses(std::move(input.processes));
    applyingSelection_ = false;
    refreshSelection();

    // With 50 rows listed out of 120 this reads "50 of 120 retained records" and the load button
    // shows; at 120 of 120 the button goes away. While a page is loading the button stays visible
    // but disabled, so a second click cannot ask for it twice.
    recordCount_->setTextIfChanged(integer(listed) + QStringLiteral(" of ") + integer(input.totalProcessCount)
        + QStringLiteral(" retained records"));
    bool more = listed < input.totalProcessCount;
    loadMore_->setVisible(more);
    loadMore_->setEnabled(!input.isLoadingMore);
    loadingMore_->setVisible(input.isLoadingMore);
    loadMoreText_->setText(input.isLoadingMore ? QStringLiteral("Loading…") : QStringLiteral("Load more"));
    loadMore_->setAccessibleName(input.isLoadingMore ? QStringLiteral("Loading more process evidence")
                                                     : QStringLiteral("Load more process evidence"));
    // The button's own size hint knows nothing of the layout inside it, so the width is taken from
    // that layout once the text and the bar's visibility are settled.
    loadMore_->setMinimumWidth(loadMore_->layout()->sizeHint().width());
    // Needed even if the selected row has not moved, as its counters may have changed with the
    // refresh.
    refreshDetail();
}

void ProcessEvidenceTable::setSelectedProcessID(const std::optional<std::string>& identityKey)
{
    // An owner that answers onSelectProcess by passing the same key back stops here, since
    // userSelectionChanged stores the key before it calls out.
    if (identityKey == selected_)
        return;
    selected_ = identityKey;
    refreshSelection();
    refreshDetail();
}

void ProcessEvidenceTable::setShowsFullProcessCounters(bool shows)
{
    detail_->setShowsMoreCounters(shows);
}

// Makes the view match selected_, without altering selected_ itself: a key that is not listed
// clears the view but is kept, so the row is selected again if a later list brings it back.
void ProcessEvidenceTable::refreshSelection()
{
    auto row = selected_ ? model_->rowOf(*selected_) : std::nullopt;
    QItemSelectionModel* selection = view_->selectionModel();
    auto current = selection->selectedRows();
    // Setting the current index can scroll the view to it, so a refresh that finds the right row
    // already selected leaves the view alone.
    if (row && current.size() == 1 && current.front().row() == *row)
        return;
    applyingSelection_ = true;
    if (row) {
        QModelIndex index = model_->index(*row, 0);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clearSelection();
    }
    applyingSelection_ = false;
}

// Handles a selection change that came from the view. Clearing the selection counts as a choice
// too and is reported as an empty optional.
void ProcessEvidenceTable::userSelectionChanged()
{
    if (applyingSelection_)
        return;
    auto rows = view_->selectionModel()->selectedRows();
    std::optional<std::string> chosen;
    if (!rows.isEmpty())
        chosen = rows.front().data(ProcessEvidenceModel::identityKeyRole).toString().toStdString();
    if (chosen == selected_)
        return;
    selected_ = chosen;
    refreshDetail();
    // The detail below changes away from the keyboard, which stays on the row: the reader hears
    // whose detail now shows.
    if (auto row = selected_ ? model_->rowOf(*selected_) : std::nullopt) {
        const ProcessSummary& process = model_->processes()[std::size_t(*row)];
        announceToReader(this,
            QString::fromStdString(process.name) + QStringLiteral(", ") + processIdentityLabel(process));
    }
    // Called last, with the state already settled, because the owner may respond by calling show
    // or setSelectedProcessID, which replace the rows or the selection. Passing the local copy
    // keeps the reported key independent of that.
    if (onSelectProcess)
        onSelectProcess(chosen);
}

// The detail and the caption share one place, and exactly one of them is set visible. A selected
// key that is not listed counts as no selection here.
void ProcessEvidenceTable::refreshDetail()
{
    auto row = selected_ ? model_->rowOf(*selected_) : std::nullopt;
    if (row) {
        const ProcessSummary& process = model_->processes()[std::size_t(*row)];
        detail_->setProcess(process, processIdentityLabel(process));
    }
    detail_->setVisible(row.has_value());
    caption_->setVisible(!row.has_value());
}

// Runs on a resize of the block, so a width dragged by hand lasts until the next one. Changing the
// table's height here does not resize the block, whose height is fixed.
void ProcessEvidenceTable::layoutTable()
{
    int offered = block_->width();
    bool narrow = offered < narrowBelow;
    view_->setFixedHeight(narrow ? narrowTableHeight : tableHeight);
    narrowHint_->setVisible(narrow);
    // The table is at least 650 points wide; the process column takes what the others leave.
    int others = 0;
    QHeaderView* header = view_->horizontalHeader();
    for (int section = 1; section < ProcessEvidenceModel::numberOfColumns; ++section)
        others += header->sectionSize(section);
    int frame = view_->frameWidth() * 2 + view_->verticalScrollBar()->sizeHint().width();
    int tableWidth = std::max(offered, narrowBelow);
    // Offered 600, the table is laid out for 650: if the frame and scroll bar take 18 and the
    // other columns 380, the process column gets 252 and the view scrolls sideways. With the
    // others at their widest, 580 together, 52 would be left, so the minimum of 170 applies.
    header->resizeSection(0, std::max(columnWidths[0].minimum, tableWidth - frame - others));
}

bool ProcessEvidenceTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == block_ && event->type() == QEvent::Resize)
        layoutTable();
    // The table takes the keyboard on its first row without choosing it; the first arrow chooses
    // that row rather than moving past it.
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
        if (arrow && key->modifiers() == Qt::NoModifier && !view_->selectionModel()->hasSelection()
            && model_->rowCount() > 0) {
            // Clearing a selection leaves the current index in place, so the keyboard resumes from
            // that row if there is one and from the first row otherwise.
            QModelIndex first = view_->currentIndex().isValid() ? view_->currentIndex() : model_->index(0, 0);
            view_->selectionModel()->setCurrentIndex(
                first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Ends the key press here; passed on, it would make the view move one row further.
            // applyingSelection_ is not set, so the row is reported as the user's choice.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace jm
