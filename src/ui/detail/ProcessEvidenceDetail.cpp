/*
 * Shows one process's retained readings in a fixed set of widgets that is refilled for each
 * process. The constructor creates two grids of empty cells, the second inside a collapsible group
 * together with the executable path. Setting a process turns its summary into lists of cell
 * contents and hands them out by position, so the order of those lists decides which cell shows
 * what. The group's open state is left alone by that update and is passed to and from the owner
 * separately.
 */
#include "ui/detail/ProcessEvidenceDetail.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/TextLabel.h"
#include "ui/detail/AdaptiveGridLayout.h"
#include "ui/detail/DisclosureGroup.h"
#include "ui/detail/DividerLines.h"
#include "ui/detail/EvidenceCell.h"
#include "ui/detail/ProcessEvidenceTexts.h"

#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int gridColumnWidth = 175;
// Both counts must match the lists from processEnhancedCells() and processCounterCells().
// setProcess() indexes those lists by the number of widgets, so a count that is too high reads
// past the end, and one that is too low silently drops readings.
constexpr std::size_t enhancedCellCount = 3;
constexpr std::size_t counterCellCount = 11;

// Appends the new cells to the caller's vector in the order they enter the layout. The vector
// holds plain pointers for later updates; the widgets are owned through the returned grid once it
// is placed in a layout.
QWidget* cellGrid(std::vector<EvidenceCell*>& cells, std::size_t count)
{
    auto* grid = new QWidget;
    auto* layout = new AdaptiveGridLayout(gridColumnWidth, 12, grid);
    for (std::size_t index = 0; index < count; ++index) {
        cells.push_back(new EvidenceCell);
        // Done for each cell up front, because whether a cell has an explanation is known only
        // when its content arrives and can differ between neighbours.
        cells.back()->reserveExplanationHeight(true);
        layout->addWidget(cells.back());
    }
    return grid;
}

void selectable(TextLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace

ProcessEvidenceDetail::ProcessEvidenceDetail(QWidget* parent)
    : QWidget(parent)
    , name_(new TextLabel({}, TextStyle::headline))
    , identity_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , pathTitle_(
          new TextLabel(QStringLiteral("Executable path"), TextStyle::caption, ThemeColour::secondaryLabel))
    , path_(new TextLabel({}, TextStyle::caption))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    (new DividerLines(this))->add(column);

    markAsHeading(name_);
    name_->setWrapping(true);
    selectable(name_);
    column->addWidget(name_);
    // Applies the figure style on top of the caption style already given in the constructor's
    // initializer.
    identity_->setFigureStyle(TextStyle::caption);
    identity_->setWrapping(true);
    selectable(identity_);
    column->addWidget(identity_);
    auto* note
        = new TextLabel(QStringLiteral("Brief enhanced captures · a dash means no positive reading was "
                                       "retained; macOS may have reported zero or omitted the field."),
            TextStyle::caption, ThemeColour::secondaryLabel);
    note->setWrapping(true);
    column->addWidget(note);
    column->addWidget(cellGrid(enhanced_, enhancedCellCount));

    // Padded like the diagnosis's other group headers, so it does not sit tight under the cells.
    auto* label = new TextLabel(QStringLiteral("Full counters and identity"), TextStyle::callout);
    label->setContentsMargins(0, 8, 0, 8);
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 10, 0, 0);
    contentColumn->setSpacing(10);
    contentColumn->addWidget(cellGrid(counters_, counterCellCount));
    pathTitle_->setTextStyle(TextStyle::caption, Weight::medium);
    contentColumn->addWidget(pathTitle_);
    path_->setWrapping(true);
    selectable(path_);
    contentColumn->addWidget(path_);
    moreCounters_ = new DisclosureGroup(label, content);
    // The visible title is a separate label inside the header, so the header gets the same words
    // as its own accessible name.
    moreCounters_->header()->setAccessibleName(QStringLiteral("Full counters and identity"));
    // Passes the group's signal straight on, so the owner can remember the state and restore it
    // through setShowsMoreCounters().
    connect(moreCounters_, &DisclosureGroup::expandedChanged, this,
        &ProcessEvidenceDetail::showsMoreCountersChanged);
    column->addWidget(moreCounters_);
}

// The identity text comes ready-made from the caller, while the name goes through displayedName()
// and is used both on screen and as the accessible name.
void ProcessEvidenceDetail::setProcess(const ProcessSummary& process, const QString& identity)
{
    QString name = displayedName(process.name);
    name_->setTextIfChanged(name);
    name_->setAccessibleName(name);
    identity_->setTextIfChanged(identity);
    auto enhanced = processEnhancedCells(process);
    // Runs over the widgets, not the contents. Each cell ignores content equal to what it already
    // shows, so refreshing the same process touches only the cells that changed.
    for (std::size_t index = 0; index < enhanced_.size(); ++index)
        enhanced_[index]->setContent(enhanced[index]);
    auto counters = processCounterCells(process);
    for (std::size_t index = 0; index < counters_.size(); ++index)
        counters_[index]->setContent(counters[index]);
    // Without a path both the caption and the value are hidden, which leaves no empty row. The
    // text is cleared as well, so the previous process's path does not linger in the label, and
    // the optional is dereferenced only when it holds a value.
    bool hasPath = process.executablePath.has_value();
    pathTitle_->setVisible(hasPath);
    path_->setVisible(hasPath);
    path_->setTextIfChanged(hasPath ? QString::fromStdString(*process.executablePath) : QString());
}

void ProcessEvidenceDetail::setShowsMoreCounters(bool shows)
{
    moreCounters_->setExpanded(shows);
}

bool ProcessEvidenceDetail::showsMoreCounters() const
{
    return moreCounters_->isExpanded();
}

} // namespace jm
