#include "ui/main/SidebarAccessible.h"

#include "ui/main/SidebarList.h"
#include "ui/main/SidebarListModel.h"
#include "ui/main/SidebarSection.h"
#include "ui/main/SidebarView.h"

#include <QAccessibleWidget>
#include <QListView>
#include <QPointer>

#include <vector>

namespace jm {
namespace {

// A list tells a screen reader of its rows alone, so the section the list places between its rows
// (the count, the search field, the sort menu) would be out of reach. The sidebar therefore lists
// the section as its own child, just before the list, and the section names the sidebar its parent.
class SidebarAccessible : public QAccessibleWidget {
public:
    explicit SidebarAccessible(SidebarView* sidebar)
        : QAccessibleWidget(sidebar)
    { }

    int childCount() const override { return QAccessibleWidget::childCount() + (section() ? 1 : 0); }

    QAccessibleInterface* child(int index) const override
    {
        if (!section())
            return QAccessibleWidget::child(index);
        int at = sectionIndex();
        if (index == at)
            return QAccessible::queryAccessibleInterface(section());
        return QAccessibleWidget::child(index < at ? index : index - 1);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !section())
            return QAccessibleWidget::indexOfChild(child);
        if (child->object() == section())
            return sectionIndex();
        int index = QAccessibleWidget::indexOfChild(child);
        return index < 0 || index < sectionIndex() ? index : index + 1;
    }

private:
    SidebarView* sidebar() const { return static_cast<SidebarView*>(widget()); }
    QWidget* section() const { return sidebar()->sectionWidget(); }

    int sectionIndex() const
    {
        QWidget* list = sidebar()->list();
        int index = list ? QAccessibleWidget::indexOfChild(QAccessible::queryAccessibleInterface(list)) : -1;
        return index < 0 ? QAccessibleWidget::childCount() : index;
    }
};

class SidebarSectionAccessible : public QAccessibleWidget {
public:
    SidebarSectionAccessible(QWidget* section, QWidget* sidebar)
        : QAccessibleWidget(section)
        , sidebar_(sidebar)
    { }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(sidebar_); }

private:
    QWidget* sidebar_;
};

// One row of the list, by its position: whichever row stands there now. Its state comes from the
// rows themselves, because an item view reports neither a disabled row nor a chosen one that its
// selection model cannot hold (System Energy, drawn disabled and chosen while the window failed to
// load). Pressing it does what a click does.
class SidebarRowAccessible : public QAccessibleInterface,
                             public QAccessibleActionInterface,
                             public QAccessibleTableCellInterface {
public:
    SidebarRowAccessible(SidebarList* list, int row)
        : list_(list)
        , row_(row)
    { }

    bool isValid() const override { return existing(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(list_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        SidebarList* list = existing();
        if (!list)
            return {};
        QModelIndex at = index(list);
        if (kind == QAccessible::Name) {
            QString spoken = at.data(Qt::AccessibleTextRole).toString();
            return spoken.isEmpty() ? at.data(Qt::DisplayRole).toString() : spoken;
        }
        if (kind == QAccessible::Description)
            return at.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        SidebarList* list = existing();
        if (!list)
            return {};
        QRect row = SidebarDelegate::rowRect(list->visualRect(index(list)), row_);
        return QRect(list->viewport()->mapToGlobal(row.topLeft()), row.size());
    }

    // The section's place is no row of the list: a screen reader that counts the rows skips it.
    QAccessible::Role role() const override
    {
        return row_ == SidebarListModel::sectionRow ? QAccessible::Separator : QAccessible::ListItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        SidebarList* list = existing();
        if (!list) {
            state.invalid = true;
            return state;
        }
        QModelIndex at = index(list);
        Qt::ItemFlags flags = at.flags();
        // The section's place among the rows holds a widget that is read on its own.
        state.invisible = row_ == SidebarListModel::sectionRow
            || !list->viewport()->rect().intersects(list->visualRect(at));
        state.disabled = !(flags & Qt::ItemIsEnabled);
        state.selectable = bool(flags & Qt::ItemIsSelectable);
        state.focusable = state.selectable;
        state.selected = model(list).isChosen(row_);
        state.focused = list->hasFocus() && list->currentIndex() == at;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        if (!choosable())
            return {};
        return {pressAction()};
    }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            choose();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    bool isSelected() const override
    {
        SidebarList* list = existing();
        return list && model(list).isChosen(row_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // What a click on the row does; nothing for a row a click cannot choose.
    bool choose() const
    {
        SidebarList* list = choosable();
        if (!list)
            return false;
        list->onActivate(row_);
        return true;
    }

private:
    static const SidebarListModel& model(SidebarList* list)
    {
        return *static_cast<const SidebarListModel*>(list->model());
    }
    QModelIndex index(SidebarList* list) const { return list->model()->index(row_, 0); }

    // The list while a row stands at this position, else null.
    SidebarList* existing() const
    {
        SidebarList* list = list_.data();
        return list && list->model() && row_ < list->model()->rowCount() ? list : nullptr;
    }
    SidebarList* choosable() const
    {
        SidebarList* list = existing();
        return list && (index(list).flags() & Qt::ItemIsEnabled) && list->onActivate ? list : nullptr;
    }

    QPointer<SidebarList> list_;
    int row_;
};

// The list of rows, numbered as the list view numbers them in its focus and selection events (by
// model row, the section's place included). A row's interface is made when first asked for and
// kept, one per position, until the list goes: dropping one while the list lives would leave a
// screen reader holding a path that no longer answers, which stalls it until its calls time out.
class SidebarListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit SidebarListAccessible(SidebarList* list)
        : QAccessibleWidget(list, QAccessible::List)
    { }

    ~SidebarListAccessible() override
    {
        for (QAccessible::Id id : ids_)
            QAccessible::deleteAccessibleInterface(id);
    }

    SidebarListAccessible(const SidebarListAccessible&) = delete;
    SidebarListAccessible& operator=(const SidebarListAccessible&) = delete;

    int childCount() const override { return rows(); }
    QAccessibleInterface* child(int index) const override { return row(index); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (std::size_t at = 0; at < ids_.size() && int(at) < rows(); ++at)
            if (QAccessible::accessibleInterface(ids_[at]) == child)
                return int(at);
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        QPoint point = list()->viewport()->mapFromGlobal(QPoint(x, y));
        QModelIndex at = list()->indexAt(point);
        return at.isValid() ? row(at.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? row(current.row()) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int rowIndex, int column) const override
    {
        return column == 0 ? row(rowIndex) : nullptr;
    }
    int selectedCellCount() const override { return int(chosenRows().size()); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (int chosen : chosenRows())
            cells.push_back(row(chosen));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(chosenRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return rows(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return chosenRows(); }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int rowIndex) const override
    {
        return rowIndex >= 0 && rowIndex < rows() && model()->isChosen(rowIndex);
    }
    // Choosing a row through the table chooses it as a click does; one row is always chosen, so
    // none can be unchosen.
    bool selectRow(int rowIndex) override
    {
        auto* chosen = static_cast<SidebarRowAccessible*>(row(rowIndex));
        return chosen && chosen->choose();
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Interfaces stand for positions, so a change of rows leaves them standing.
    void modelChange(QAccessibleTableModelChangeEvent*) override { }

private:
    SidebarList* list() const { return static_cast<SidebarList*>(widget()); }
    const SidebarListModel* model() const { return static_cast<const SidebarListModel*>(list()->model()); }
    int rows() const { return list()->model() ? list()->model()->rowCount() : 0; }

    QList<int> chosenRows() const
    {
        QList<int> chosen;
        for (int at = 0; at < rows(); ++at)
            if (model()->isChosen(at))
                chosen.push_back(at);
        return chosen;
    }

    QAccessibleInterface* row(int index) const
    {
        if (index < 0 || index >= rows())
            return nullptr;
        while (ids_.size() <= std::size_t(index))
            ids_.push_back(
                QAccessible::registerAccessibleInterface(new SidebarRowAccessible(list(), int(ids_.size()))));
        return QAccessible::accessibleInterface(ids_[std::size_t(index)]);
    }

    mutable std::vector<QAccessible::Id> ids_;
};

SidebarView* sidebarAbove(QObject* object)
{
    for (QObject* above = object->parent(); above; above = above->parent())
        if (auto* sidebar = qobject_cast<SidebarView*>(above))
            return sidebar;
    return nullptr;
}

QAccessibleInterface* sidebarAccessibleFactory(const QString&, QObject* object)
{
    if (auto* sidebar = qobject_cast<SidebarView*>(object))
        return new SidebarAccessible(sidebar);
    if (auto* list = dynamic_cast<SidebarList*>(object))
        return new SidebarListAccessible(list);
    if (auto* section = dynamic_cast<SidebarSection*>(object))
        if (auto* sidebar = sidebarAbove(section))
            return new SidebarSectionAccessible(section, sidebar);
    return nullptr;
}

} // namespace

void installSidebarAccessibleFactory()
{
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(sidebarAccessibleFactory);
        installed = true;
    }
}

void announceSidebarRowState(QListView* list, int row)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    QAccessibleInterface* changed = rows ? rows->child(row) : nullptr;
    if (!changed)
        return;
    QAccessible::State changes;
    changes.disabled = true;
    changes.selected = true;
    QAccessibleStateChangeEvent event(changed, changes);
    QAccessible::updateAccessibility(&event);
}

} // namespace jm
