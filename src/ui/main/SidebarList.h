#pragma once

#include "ui/main/SidebarRanking.h"

#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace jm {

class SidebarListModel;

// Draws the rows and gives each part of a row its own tooltip.
class SidebarDelegate : public QStyledItemDelegate {
public:
    // The space around the list's rows and between them; the section between the rows keeps to it.
    static constexpr int listPadding = 10;
    static constexpr int rowSpacing = 7;

    SidebarDelegate(SidebarListModel& model, std::function<int(int)> sectionHeight, QObject* parent);

    // The row's own rectangle inside the item: the list's padding at the sides and the spacing
    // below it (and the padding above the first).
    static QRect rowRect(const QRect& item, int row);

    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // Measures the application rows' common height afresh at the next layout: fonts may have
    // changed. A layout asks for every row's size, so the height is measured once, not per row.
    void forgetRowHeight() { appRowHeight_.reset(); }

private:
    int appRowHeight() const;

    SidebarListModel& model_;
    std::function<int(int)> sectionHeight_;
    mutable std::optional<int> appRowHeight_;
};

// The list: Up and Down move the selection along the rows (the sidebar decides where), Page Up and
// Page Down by a page of rows, Home and End to the first and last row; Return and Space choose the
// focused row; Escape goes to `onEscape`; other keys scroll.
class SidebarList : public QListView {
public:
    explicit SidebarList(QWidget* parent)
        : QListView(parent)
    { }

    // The direction and the number of rows to move by.
    std::function<void(MoveDirection, int)> onMove;
    std::function<void(int)> onActivate;
    // Escape; true when it was used.
    std::function<bool()> onEscape;

    void relayout() { scheduleDelayedItemsLayout(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace jm
