/*
 * Builds a panel that shows component power figures as a wrapping grid of name and value cells.
 * Each content update fills cells by position, creating those still lacking and hiding the
 * surplus, so the same widgets serve update after update. A private layout measures and places the
 * cells with one routine, leaving hidden ones out. The column count comes from the width alone,
 * and the same calculation answers the panel's own query for it.
 */
#include "ui/main/RawPowerPanel.h"

#include "ui/common/AccessibleControls.h"
#include "ui/common/ExplanationHelp.h"
#include "ui/common/Symbols.h"
#include "ui/common/TextLabel.h"
#include "ui/main/OverviewAccessibility.h"
#include "ui/main/OverviewTexts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QVBoxLayout>

namespace jm {
namespace {

constexpr int minimumColumnWidth = 130;
constexpr int columnSpacing = 12;
constexpr int rowSpacing = 10;

// Cells in rows of as many columns of at least the minimum width as the width holds, filled left
// to right; every column equally wide, every row as tall as its tallest cell.
class ColumnGridLayout : public QLayout {
public:
    explicit ColumnGridLayout(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // The base class does not delete layout items, so they go here, while this class's takeAt can
    // still be called. The cell widgets belong to their parent widget and are not deleted by this.
    ~ColumnGridLayout() override
    {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    static int columnsFor(int width)
    {
        // Adding one spacing to the width makes up for the last column, which has none after it. A
        // width of 414 gives 426 / 142 = 3 columns, while 413 gives 2. A width too small for one
        // column still gives 1, so arrange never divides by zero.
        return std::max(1, (width + columnSpacing) / (minimumColumnWidth + columnSpacing));
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override
    {
        // The null result past the end is what stops the destructor's loop. An item that is
        // returned belongs to the caller.
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = items_[std::size_t(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // This is 414, the narrowest width that holds three columns.
        int width = 3 * minimumColumnWidth + 2 * columnSpacing;
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override { return {minimumColumnWidth, heightForWidth(minimumColumnWidth)}; }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Lays the shown cells out in `rect` (or only measures) and returns the height they take.
    int arrange(const QRect& rect, bool place) const
    {
        int columns = columnsFor(rect.width());
        // Integer division may leave a few pixels unused at the right: a width of 500 gives three
        // columns of (500 - 24) / 3 = 158, with 2 left over.
        int columnWidth = std::max(1, (rect.width() - (columns - 1) * columnSpacing) / columns);
        int top = rect.top();
        int rowHeight = 0;
        int column = 0;
        bool any = false;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            // The row breaks only when another cell needs room, so a last row that is exactly full
            // adds no spacing or empty row to the height.
            if (column == columns) {
                top += rowHeight + rowSpacing;
                rowHeight = 0;
                column = 0;
            }
            int height
                = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            // The cell gets its own height, since the row's is not known until its last cell is
            // measured. Shorter cells therefore stand at the top of their row.
            if (place)
                item->setGeometry(
                    QRect(rect.left() + column * (columnWidth + columnSpacing), top, columnWidth, height));
            rowHeight = std::max(rowHeight, height);
            ++column;
            any = true;
        }
        return any ? top + rowHeight - rect.top() : 0;
    }

    std::vector<QLayoutItem*> items_;
};

} // namespace

RawPowerPanel::RawPowerPanel(QWidget* parent)
    : Panel(ThemeColour::thinMaterial, 13, parent)
    , help_(new ExplanationHelp(QStringLiteral("Component power"),
          QStringLiteral(
              "These Apple powermetrics estimates are shown in their original milliwatts. They are not "
              "per-app measurements or a complete breakdown of the Mac's power use, and should not be "
              "compared across devices."),
          40))
    , captured_(new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel))
    , grid_(new QWidget)
{
    setAccessibleName(QStringLiteral("Estimated component power"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    auto* symbol = new SymbolView("waveform.path.ecg", ThemeColour::label, 15);
    header->addWidget(symbol);
    header->addWidget(new TextLabel(QStringLiteral("Estimated component power"), TextStyle::headline));
    header->addWidget(help_);
    header->addStretch(1);
    header->addWidget(captured_);
    column->addLayout(header);

    new ColumnGridLayout(grid_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    grid_->setSizePolicy(policy);
    column->addWidget(grid_);

    auto* footnote = new TextLabel(
        QStringLiteral("Apple estimates in mW · components only · excludes display and other system power"),
        TextStyle::caption2, ThemeColour::secondaryLabel);
    footnote->setWrapping(true);
    column->addWidget(footnote);
}

// Grows the grid up to the index asked for and never shrinks it. The reference points into a
// vector, so a later call that adds a cell may invalidate it.
RawPowerPanel::Cell& RawPowerPanel::cellAt(std::size_t index)
{
    while (cells_.size() <= index) {
        auto* widget = new QWidget;
        auto* stack = new QVBoxLayout(widget);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(3);
        auto* name = new TextLabel({}, TextStyle::caption, ThemeColour::secondaryLabel);
        name->setWrapping(true);
        auto* value = new TextLabel({}, TextStyle::callout);
        value->setTextStyle(TextStyle::callout, Weight::semibold);
        value->setWrapping(true);
        stack->addWidget(name);
        stack->addWidget(value);
        stack->addStretch(1);
        // Adding the widget makes it a child of the grid, and the layout keeps the same order as
        // the vector.
        grid_->layout()->addWidget(widget);
        cells_.push_back({widget, name, value});
    }
    return cells_[index];
}

void RawPowerPanel::setContent(const std::vector<RawPowerMetric>& metrics,
    const std::optional<std::string>& thermalPressure, std::optional<Date> timestamp, Date now)
{
    auto captured = capturedText(timestamp, now);
    captured_->setVisible(captured.has_value());
    captured_->setTextIfChanged(qs(captured.value_or(std::string())));

    std::size_t used = 0;
    // Takes the next position and writes the whole cell, because it may hold another metric's text
    // or be hidden from an earlier update. If thermal pressure drops out, the first metric moves
    // into cell 0.
    auto fill = [&](const QString& name, const QString& value) {
        Cell& cell = cellAt(used++);
        cell.name->setTextIfChanged(name);
        cell.value->setTextIfChanged(value);
        setAccessibleNameIfChanged(cell.widget, name + QStringLiteral(": ") + value);
        cell.widget->setVisible(true);
    };
    if (thermalPressure)
        fill(QStringLiteral("Thermal pressure"), qs(*thermalPressure));
    for (const auto& metric : metrics)
        fill(qs(metric.name), qs(milliwattsText(metric.milliwatts)));
    // After four figures, an update with three hides cell 3 but keeps it for later use.
    for (std::size_t index = used; index < cells_.size(); ++index)
        cells_[index].widget->setVisible(false);
    grid_->setVisible(used > 0);
}

QStringList RawPowerPanel::cellTexts() const
{
    QStringList texts;
    // Tests whether the cell itself was hidden, not whether it is on screen, so the texts can be
    // read even while the panel is not shown.
    for (const auto& cell : cells_)
        if (!cell.widget->isHidden())
            texts << cell.name->text() + QStringLiteral(": ") + cell.value->text();
    return texts;
}

int RawPowerPanel::columnCount() const
{
    // Counts the columns that fit, not those filled: two cells in a grid 414 wide still give 3.
    return ColumnGridLayout::columnsFor(grid_->width());
}

} // namespace jm
