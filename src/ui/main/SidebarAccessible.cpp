#include "ui/main/SidebarAccessible.h"

#include "ui/main/SidebarSection.h"
#include "ui/main/SidebarView.h"

#include <QAccessibleWidget>
#include <QListView>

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

} // namespace jm
