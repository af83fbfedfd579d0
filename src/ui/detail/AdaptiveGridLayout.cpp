/*
 * Places items in a grid whose column count follows the width it is given. Measuring and placing
 * share arrange: heightForWidth runs it without moving anything, and setGeometry runs it to
 * position the items, so both reach the same height for a width. Items stay in insertion order,
 * and the layout owns them until takeAt hands one back to its caller.
 */
#include "ui/detail/AdaptiveGridLayout.h"

#include <QWidget>

#include <algorithm>

namespace jm {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent)
    , minimumColumnWidth_(minimumColumnWidth)
    , gap_(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    // QLayout leaves its items to the subclass. Deleting a QWidgetItem does not delete the widget
    // it holds.
    for (auto* item : items_)
        delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem* item)
{
    items_.push_back(item);
    invalidate();
}

QLayoutItem* AdaptiveGridLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> AdaptiveGridLayout::visibleItems() const
{
    std::vector<QLayoutItem*> visible;
    for (auto* item : items_) {
        if (!item->isEmpty())
            visible.push_back(item);
    }
    return visible;
}

int AdaptiveGridLayout::columnsFor(int width) const
{
    // n columns need n minimum widths and n - 1 gaps, so one gap is added before dividing. With
    // 180 and 12, a width of 372 gives 384 / 192 = 2, while 371 gives 1.
    return std::max(1, (width + gap_) / (minimumColumnWidth_ + gap_));
}

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const
{
    auto items = visibleItems();
    if (items.empty())
        return 0;
    int fullColumns = columnsFor(rect.width());
    // Integer division can leave a few pixels unused at the right edge.
    int columnWidth = std::max(1, (rect.width() - (fullColumns - 1) * gap_) / fullColumns);
    int y = rect.top();
    for (std::size_t first = 0; first < items.size(); first += std::size_t(fullColumns)) {
        int rowHeight = 0;
        std::size_t last = std::min(items.size(), first + std::size_t(fullColumns));
        for (std::size_t index = first; index < last; ++index) {
            auto* item = items[index];
            int height
                = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, height);
        }
        if (apply) {
            for (std::size_t index = first; index < last; ++index) {
                int x = rect.left() + int(index - first) * (columnWidth + gap_);
                items[index]->setGeometry(QRect(x, y, columnWidth, rowHeight));
            }
        }
        y += rowHeight + gap_;
    }
    // The loop adds a gap after the last row too, so one is taken off.
    return y - gap_ - rect.top();
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize AdaptiveGridLayout::sizeHint() const
{
    int width = 2 * minimumColumnWidth_ + gap_;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const
{
    return {minimumColumnWidth_, heightForWidth(minimumColumnWidth_)};
}

void AdaptiveGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace jm
